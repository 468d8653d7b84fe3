// What the page asks before it asks for the unlock secret: recorded failures, tries left before
// the throttle imposes waits, and the wait. Answered alike with the vault open or closed.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/env/env.h"
#include "core/vault/error.h"
#include "core/vault/throttle.h"
#include "core/vault/vault.h"

namespace velmora::vault {

struct UnlockStatusView {
    uint32_t failures = 0;
    uint8_t attempts_left = kFreeAttempts;
    uint64_t retry_after_s = 0;  // the wait rounded up to whole seconds
    bool operator==(const UnlockStatusView&) const = default;
};

UnlockStatusView unlock_status_view(const ThrottleState& t);
// Over the open vault's store.
VaultResult<UnlockStatusView> open_unlock_status(VaultHandle& v, env::Env& env);
// The closed vault of `folder`, read under its lock file; a folder without a vault file, or a
// vault without a header, answers 0 failures, 5 tries left and no wait. Nothing is created for
// a folder without a vault file.
VaultResult<UnlockStatusView> peek_unlock_status(const std::filesystem::path& folder,
                                                 env::Env& env);

}  // namespace velmora::vault
