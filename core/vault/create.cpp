#include "core/vault/create.h"

#include <cerrno>

#include "base/codec.h"
#include "core/vault/lock_file.h"
#include "core/vault/secret_rules.h"
#include "core/vault/stretch.h"
#include "core/vault/throttle.h"

namespace velmora::vault {
namespace {

VaultError exists_error() {
    auto e = env::IoError::make(env::IoKind::Other, std::string(kVaultExists));
    e.os_code = EEXIST;
    return VaultError{verr::Io{std::move(e)}};
}

// An existing database file: a vault (refused), a leftover of an interrupted creation that
// provably holds nothing (removed), or a damaged vault (refused): one that holds any entry or any
// page beyond the empty schema, through its journal or in the file alone, is never deleted.
VaultResult<void> clear_leftover(const std::filesystem::path& db) {
    {
        // Only read: opening it to write could fold a journal from another moment into it.
        auto store = open_sqlite_store_read_only(db);
        if (!store) return db_fail(std::move(store.error()));
        auto nothing = (*store)->holds_nothing();
        if (!nothing) return db_fail(std::move(nothing.error()));
        if (!*nothing) {
            auto h = read_vault_header(**store);
            if (h && *h) return std::unexpected(exists_error());
            return corrupt();
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        auto p = db;
        p += suffix;
        std::filesystem::remove(p, ec);
        if (ec) return io_fail(env::IoError::os(ec.value()));
    }
    return {};
}

VaultResult<std::unique_ptr<Store>> write_new_vault(const std::filesystem::path& db,
                                                    const VaultHeader& h, ByteView slot,
                                                    const FaultSeamPtr& faults) {
    auto store = open_sqlite_store(db, true, faults);
    if (!store) return db_fail(std::move(store.error()));
    auto txn = (*store)->begin_write(true);
    if (!txn) return db_fail(std::move(txn.error()));
    auto there = (*txn)->get(Table::Meta, meta_key(kMetaHeader));
    if (!there) return db_fail(std::move(there.error()));
    if (*there) return std::unexpected(exists_error());
    for (auto [k, v] : {std::pair<std::string_view, Bytes>{kMetaHeader, encode_vault_header(h)},
                        {kMetaFailures, encode_unlock_failures({})},
                        {kMetaSlot2, to_bytes(slot)}}) {
        if (auto p = (*txn)->put(Table::Meta, meta_key(k), v); !p) {
            return db_fail(std::move(p.error()));
        }
    }
    if (auto c = (*txn)->commit(); !c) return db_fail(std::move(c.error()));
    return std::move(*store);
}

}  // namespace

asio::awaitable<VaultResult<VaultHandlePtr>> create_vault(std::filesystem::path folder,
                                                          SecretBytes secret, VaultAccess access) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) co_return io_fail(env::IoError::os(ec.value()));
    auto lock = lock_vault_file(folder);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const auto db = folder / kVaultDbName;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(db, ec))) {
        co_return io_fail(
            env::IoError::make(env::IoKind::InvalidInput, "the vault file is a symbolic link"));
    }
    if (vault_db_present(db)) {
        if (auto r = clear_leftover(db); !r) co_return std::unexpected(r.error());
    }
    const env::EnvRng rng = access.env->env_rng();
    auto device = protect_device_secret(access.device_key_folder, rng);
    const std::string_view text(reinterpret_cast<const char*>(secret.data()), secret.size());
    if (!secret_strong_enough(text, device.has_value())) co_return vault_fail(verr::WeakPin{});
    Secret<32> data_key;
    rng.fill_env_random(data_key.mut());
    const auto salt = random_bytes16(rng);
    auto stretched = co_await run_key_stretch(access.env, std::move(secret), salt, access.stretch);
    if (!stretched) co_return std::unexpected(std::move(stretched.error()));
    std::optional<Secret<32>> device_secret;
    DeviceBinding bind = binding::None{};
    if (device) {
        device_secret = std::move(device->secret);
        bind = binding::Protected{std::move(device->blob)};
    }
    auto kek = derive_kek(kKekLabel, *stretched, device_secret);
    if (!kek) co_return std::unexpected(std::move(kek.error()));
    auto header = wrap_dek(rng, salt, std::move(bind), *kek, data_key);
    if (!header) co_return std::unexpected(std::move(header.error()));
    ByteArray<kDuressSlotSize> slot{};
    rng.fill_env_random(slot);
    std::filesystem::create_directories(folder / "blobs" / "staged", ec);
    if (ec) co_return io_fail(env::IoError::os(ec.value()));
    auto store = write_new_vault(db, *header, slot, access.faults);
    if (!store) co_return std::unexpected(std::move(store.error()));
    KeyMaterial key;
    std::copy_n(data_key.data(), 32, key.data());
    std::copy_n(data_key.data(), 32, key.data() + 32);
    co_return finish_vault_open(std::move(*store), folder, key, rng, std::move(*lock));
}

}  // namespace velmora::vault
