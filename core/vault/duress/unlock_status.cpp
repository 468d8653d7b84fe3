#include "core/vault/duress/unlock_status.h"

#include "core/vault/header.h"
#include "core/vault/lock_file.h"

namespace velmora::vault {

UnlockStatusView unlock_status_view(const ThrottleState& t) {
    UnlockStatusView out;
    out.failures = t.failures;
    out.attempts_left =
        t.failures >= kFreeAttempts ? 0 : static_cast<uint8_t>(kFreeAttempts - t.failures);
    out.retry_after_s = t.wait_ms / 1000 + (t.wait_ms % 1000 != 0 ? 1 : 0);
    return out;
}

VaultResult<UnlockStatusView> open_unlock_status(VaultHandle& v, env::Env& env) {
    StoreGuard g(v);
    if (!v.database) return std::unexpected(closed_database_error());
    auto t = unlock_throttle(*v.database, env);
    if (!t) return std::unexpected(std::move(t.error()));
    return unlock_status_view(*t);
}

VaultResult<UnlockStatusView> peek_unlock_status(const std::filesystem::path& folder,
                                                 env::Env& env) {
    const auto db = folder / kVaultDbName;
    if (!vault_db_present_no_link(db)) return UnlockStatusView{};
    auto lock = lock_vault_file(folder);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto store = open_sqlite_store(db, false);
    if (!store) return db_fail(std::move(store.error()));
    auto header = read_vault_header(**store);
    if (!header) return std::unexpected(std::move(header.error()));
    if (!*header) return UnlockStatusView{};
    auto t = unlock_throttle(**store, env);
    if (!t) return std::unexpected(std::move(t.error()));
    return unlock_status_view(*t);
}

}  // namespace velmora::vault
