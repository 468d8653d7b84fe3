// Giving an open vault a new secret: the data key, salt and binding stay, so every row stays
// readable; only the wrapped key and its nonce change.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>

#include "core/vault/unlock.h"

namespace velmora::vault {

inline constexpr std::string_view kTwoKeyChangeRefused =
    "this vault's key format does not allow a secret change";
inline constexpr std::string_view kChangedMeanwhile =
    "the vault's secret was changed meanwhile; try again";

// The current secret is tried as an unlock tries it (throttle, counting, duress). A version-2
// header is refused (`Io`, Unsupported): rewrapping it as version 1 would lose its second key.
// The header is re-read inside the write transaction, and a change made meanwhile aborts this
// one; the unbind copy is removed only after the commit.
asio::awaitable<VaultResult<void>> change_vault_secret(VaultHandle& v, SecretBytes current,
                                                       SecretBytes next, VaultAccess access);

}  // namespace velmora::vault
