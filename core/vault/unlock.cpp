#include "core/vault/unlock.h"

#include <cerrno>

#include "base/try.h"
#include "core/vault/lock_file.h"
#include "core/vault/stretch.h"
#include "core/vault/throttle.h"
#include "platform/crypto/aead.h"

namespace velmora::vault {
namespace {

// Whether the stretched secret opens the duress verifier in the slot.
bool is_duress(StoreTxn& txn, const Secret<32>& stretched,
               const std::optional<Secret<32>>& device_secret) {
    auto slot = txn.get(Table::Meta, meta_key(kMetaSlot2));
    if (!slot || !*slot || (*slot)->size() != kDuressSlotSize) return false;
    auto key = derive_kek(kDuressLabel, stretched, device_secret);
    if (!key) return false;
    const ByteView s(**slot);
    return crypto::aead_open(crypto::Aead::XChaCha20Poly1305, key->view(), s.first(24),
                             meta_key(kDuressLabel), s.subspan(24))
        .has_value();
}

VaultResult<std::optional<VaultHeader>> read_unbind_header(const std::filesystem::path& db) {
    auto copy = db;
    copy += kUnbindSuffix;
    if (!vault_db_present_no_link(copy)) return std::optional<VaultHeader>();
    // Only read: the copy is left exactly as it lies.
    auto store = open_sqlite_store_read_only(copy);
    if (!store) return std::optional<VaultHeader>();
    auto h = read_vault_header(**store);
    if (!h || !*h || (*h)->version != 1 || is_bound((*h)->binding)) {
        return std::optional<VaultHeader>();
    }
    return h;
}

}  // namespace

VaultError no_vault_error() {
    auto e = env::IoError::make(env::IoKind::Other, std::string(kNoVault));
    e.os_code = ENOENT;
    return VaultError{verr::Io{std::move(e)}};
}

VaultResult<Unlocked> try_vault_secret(const Trial& t) {
    auto gate = trial_gate(t.db_path);
    std::lock_guard hold(*gate);
    Store& store = *t.store;
    VELMORA_TRY_VOID(unlock_throttle_check(store, *t.env));
    std::optional<Secret<32>> device_secret;
    if (!t.unbind) {
        auto ds = read_device_secret(t.device_key_folder, t.header.binding);
        if (!ds) return std::unexpected(std::move(ds.error()));
        device_secret = std::move(*ds);
    }
    if (t.header.version != 1 && t.header.version != 2) return corrupt();
    auto stretched = stretch_passphrase_alt(view(t.secret), t.header.salt, t.stretch);
    if (!stretched) return std::unexpected(std::move(stretched.error()));
    auto key = open_dek(t.header, t.header.version == 2, *stretched, device_secret);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key && t.unbind) {
        auto fits = check_first_row_opens(store, **key);
        if (!fits) return std::unexpected(std::move(fits.error()));
        if (!*fits) return vault_fail(verr::DeviceKeyUnavailable{});
    }
    if (*key) {
        if (auto r = reset_failures(store, t.env->env_rng()); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return Unlocked{std::move(device_secret), std::move(**key), std::move(*stretched)};
    }
    if (!t.unbind) {
        auto txn = store.begin_read();
        if (!txn) return db_fail(std::move(txn.error()));
        if (is_duress(**txn, *stretched, device_secret)) return vault_fail(verr::Duress{});
    }
    auto wrong = next_failure_count(store, *t.env);
    if (!wrong) return std::unexpected(std::move(wrong.error()));
    return vault_fail(*wrong);
}

asio::awaitable<VaultResult<VaultHandlePtr>> open_vault(std::filesystem::path folder,
                                                        SecretBytes secret, VaultAccess access) {
    const auto db = folder / kVaultDbName;
    // A link in place of the file could point the vault's writes anywhere.
    if (!vault_db_present_no_link(db)) co_return std::unexpected(no_vault_error());
    auto lock = lock_vault_file(folder);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    auto store = open_sqlite_store(db, false, access.faults);
    if (!store) co_return db_fail(std::move(store.error()));
    auto header = read_vault_header(**store);
    if (!header) co_return std::unexpected(std::move(header.error()));
    if (!*header) co_return std::unexpected(no_vault_error());
    bool unbind = false;
    if (std::holds_alternative<binding::KeyStore>((*header)->binding)) {
        // No device-key store is registered here: only the unbind copy can open this vault.
        auto copy = read_unbind_header(db);
        if (!copy) co_return std::unexpected(std::move(copy.error()));
        if (!*copy) co_return vault_fail(verr::DeviceKeyUnavailable{});
        *header = std::move(*copy);
        unbind = true;
    }
    Trial t{store->get(),
            db,
            std::move(**header),
            std::move(secret),
            access.device_key_folder,
            access.stretch,
            access.env.get(),
            unbind};
    // The job owns the store while it runs, so an abandoned unlock cannot close it underneath.
    struct Done {
        VaultResult<Unlocked> result;
        std::unique_ptr<Store> store;
    };
    auto job = [t = std::move(t), s = std::move(*store), keep_env = access.env]() mutable {
        auto r = try_vault_secret(t);
        return std::make_shared<Done>(Done{std::move(r), std::move(s)});
    };
    auto stopped = [] {
        return std::make_shared<Done>(Done{std::unexpected(stretch_stopped_error()), nullptr});
    };
    auto done = co_await blocking_or_stopped(access.env, std::move(job), stopped);
    if (!done->result) co_return std::unexpected(std::move(done->result.error()));
    co_return finish_vault_open(std::move(done->store), folder, done->result->key,
                                access.env->env_rng(), std::move(*lock));
}

asio::awaitable<VaultResult<Unlocked>> check_unlock_secret(VaultHandle& v, SecretBytes secret,
                                                           VaultAccess access) {
    VaultResult<std::optional<VaultHeader>> header;
    {
        StoreGuard g(v);
        if (!v.database) co_return std::unexpected(closed_database_error());
        header = read_vault_header(*v.database);
    }
    if (!header) co_return std::unexpected(std::move(header.error()));
    if (!*header) co_return corrupt();
    Trial t{nullptr,
            v.db_path(),
            std::move(**header),
            std::move(secret),
            access.device_key_folder,
            access.stretch,
            access.env.get(),
            false};
    // The job may wait in the pool while the vault is compacted (its store replaced) or locked
    // (the handle dropped): it finds both when it runs, never through what was seen here.
    auto job = [t = std::move(t), anchor = v.anchor, keep_env = access.env]() mutable {
        auto out = [](VaultResult<Unlocked> r) {
            return std::make_shared<VaultResult<Unlocked>>(std::move(r));
        };
        HeldHandle held(anchor);
        if (!held) return out(vault_fail(verr::Locked{}));
        StoreGuard g(*held);
        if (!held->database) return out(std::unexpected(closed_database_error()));
        t.store = held->database.get();
        return out(try_vault_secret(t));
    };
    auto stopped = [] {
        return std::make_shared<VaultResult<Unlocked>>(std::unexpected(stretch_stopped_error()));
    };
    auto done = co_await blocking_or_stopped(access.env, std::move(job), stopped);
    co_return std::move(*done);
}

asio::awaitable<VaultResult<void>> confirm_vault_secret(VaultHandle& v, SecretBytes secret,
                                                        VaultAccess access) {
    auto r = co_await check_unlock_secret(v, std::move(secret), std::move(access));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return VaultResult<void>{};
}

}  // namespace velmora::vault
