// Making a new vault in a folder that holds none, under the user's first secret; it comes back
// open and locked.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>

#include "core/vault/unlock.h"

namespace velmora::vault {

inline constexpr std::string_view kVaultExists = "vault exists";

// Bound to this device when a device secret can be protected, else unbound (and held to the
// stricter secret rule). A folder whose database file lost its header but still holds rows is
// refused with `Corrupt` rather than replaced.
asio::awaitable<VaultResult<VaultHandlePtr>> create_vault(std::filesystem::path folder,
                                                          SecretBytes secret, VaultAccess access);

}  // namespace velmora::vault
