// The wrong-secret counter under "meta"/"failures" and the growing lock-out it imposes. The
// lock-out runs on the system uptime clock, so restarting the program does not reset it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/env/env.h"
#include "core/vault/error.h"
#include "core/vault/store.h"

namespace velmora::vault {

inline constexpr uint32_t kFreeAttempts = 5;

struct UnlockFailures {
    uint32_t failures = 0;
    uint64_t lock_s = 0;
    uint64_t last_failure_ms = 0;
    bool operator==(const UnlockFailures&) const = default;
};

struct ThrottleState {
    uint64_t lock_s = 0;
    uint64_t last_failure_ms = 0;
    uint32_t failures = 0;
    uint64_t wait_ms = 0;
};

Bytes encode_unlock_failures(const UnlockFailures& f);
// None unless the three varints decode exactly and obey the validity rule.
std::optional<UnlockFailures> decode_unlock_failures(ByteView in);
// lock(n) for n >= 5: 30 s doubling per failure, at most an hour.
uint64_t lockout_seconds(uint32_t failures);

VaultResult<std::optional<UnlockFailures>> read_meta_failures(Store& store);
VaultResult<void> write_meta_failures(Store& store, const UnlockFailures& f, bool durable = true);
VaultResult<ThrottleState> unlock_throttle(Store& store, env::Env& env);
// `UnlockDelayed` while a lock-out runs.
VaultResult<void> unlock_throttle_check(Store& store, env::Env& env);
// Records one more wrong secret; the `WrongPin` to report, or the error of the update.
VaultResult<verr::WrongPin> next_failure_count(Store& store, env::Env& env);
// After a right secret, in one write transaction: writes the all-zero record unless it is
// already there, and refills a missing duress slot with random bytes.
VaultResult<void> reset_failures(Store& store, const env::EnvRng& rng);

// Secret trials of one vault file (keyed by its path) run one at a time in this process, from
// the throttle check to the write of the failure record: parallel wrong secrets all count, and
// none is tried during a lock-out another one just started.
std::shared_ptr<std::mutex> trial_gate(const std::filesystem::path& db_path);

}  // namespace velmora::vault
