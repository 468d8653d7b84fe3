#include "core/vault/secret_change.h"

#include "core/vault/secret_rules.h"
#include "core/vault/stretch.h"
#include "core/vault/throttle.h"

namespace velmora::vault {
namespace {

VaultResult<void> store_new_header(VaultHandle& v, const VaultHeader& was, const VaultHeader& h) {
    StoreGuard g(v);
    if (!v.database) return std::unexpected(closed_database_error());
    auto txn = v.database->begin_write(v.durable);
    if (!txn) return db_fail(std::move(txn.error()));
    auto now = header_in_txn(**txn);
    if (!now) return std::unexpected(std::move(now.error()));
    if (!*now || **now != was) {
        return io_fail(env::IoError::make(env::IoKind::Other, std::string(kChangedMeanwhile)));
    }
    if (auto p = (*txn)->put(Table::Meta, meta_key(kMetaHeader), encode_vault_header(h)); !p) {
        return db_fail(std::move(p.error()));
    }
    if (auto p = (*txn)->put(Table::Meta, meta_key(kMetaFailures), encode_unlock_failures({}));
        !p) {
        return db_fail(std::move(p.error()));
    }
    if (auto c = (*txn)->commit(); !c) return db_fail(std::move(c.error()));
    return {};
}

}  // namespace

asio::awaitable<VaultResult<void>> change_vault_secret(VaultHandle& v, SecretBytes current,
                                                       SecretBytes next, VaultAccess access) {
    // The handle may be dropped (the vault locked) while this waits for the stretches: after
    // each wait it is taken again through its anchor, never through `v`.
    const HandleAnchorPtr anchor = v.anchor;
    VaultResult<std::optional<VaultHeader>> read;
    {
        StoreGuard g(v);
        if (!v.database) co_return std::unexpected(closed_database_error());
        read = read_vault_header(*v.database);
    }
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) co_return corrupt();
    const VaultHeader header = std::move(**read);
    if (header.version == 2) {
        co_return io_fail(
            env::IoError::make(env::IoKind::Unsupported, std::string(kTwoKeyChangeRefused)));
    }
    if (header.version != 1) co_return corrupt();
    const std::string_view text(reinterpret_cast<const char*>(next.data()), next.size());
    if (!secret_strong_enough(text, is_bound(header.binding)))
        co_return vault_fail(verr::WeakPin{});
    auto opened = co_await check_unlock_secret(v, std::move(current), access);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto stretched =
        co_await run_key_stretch(access.env, std::move(next), header.salt, access.stretch);
    if (!stretched) co_return std::unexpected(std::move(stretched.error()));
    auto kek = derive_kek(kKekLabel, *stretched, opened->device_secret);
    if (!kek) co_return std::unexpected(std::move(kek.error()));
    const Secret<32> data_key(opened->key.view().first(32));
    HeldHandle held(anchor);
    if (!held) co_return vault_fail(verr::Locked{});
    auto fresh = wrap_dek(held->rng, header.salt, header.binding, *kek, data_key);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (auto w = store_new_header(*held, header, *fresh); !w) co_return std::unexpected(w.error());
    if (auto s = scrub_replaced_records(*held); !s) co_return std::unexpected(s.error());
    // Only now: until the commit the old header, and so the copy, may still be needed.
    std::error_code ec;
    auto copy = held->db_path();
    copy += kUnbindSuffix;
    std::filesystem::remove(copy, ec);
    if (ec) co_return io_fail(env::IoError::os(ec.value()));
    co_return VaultResult<void>{};
}

}  // namespace velmora::vault
