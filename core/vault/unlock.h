// Opening a vault folder with the user's secret, and checking the secret of an open vault for a
// command. A trial runs as one job of the blocking pool, serialised per vault from the throttle
// check to the write of the failure record; the Argon2id stretch inside it is the only costly
// step.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "core/env/env.h"
#include "core/vault/device_secret.h"
#include "core/vault/error.h"
#include "core/vault/header.h"
#include "core/vault/key_hierarchy.h"
#include "core/vault/store.h"
#include "core/vault/vault.h"
#include "platform/crypto/argon2.h"

namespace velmora::vault {

inline constexpr std::string_view kNoVault = "no vault";
inline constexpr std::string_view kUnbindSuffix = ".unbind";

// What every path into a vault's keys needs besides the folder and the secret.
struct VaultAccess {
    env::EnvHandle env;
    std::filesystem::path device_key_folder = default_device_key_folder();
    crypto::Argon2Params stretch = crypto::kVaultArgon2;
    FaultSeamPtr faults;  // reliability tests only
};

VaultError no_vault_error();

// Stretches the secret over the header's salt and tries it: opened (the failure record reset),
// `Duress` (nothing counted), or `WrongPin` (counted). Blocks; the throttle applies first.
// `unbind`: the header is the unbind copy's, with no device secret and no duress test, and the
// key must open the vault's first row.
struct Trial {
    Store* store = nullptr;
    std::filesystem::path db_path;
    VaultHeader header;
    SecretBytes secret;
    std::filesystem::path device_key_folder;
    crypto::Argon2Params stretch;
    env::Env* env = nullptr;
    bool unbind = false;
};
VaultResult<Unlocked> try_vault_secret(const Trial& t);

// The folder and secret to an open vault handle.
asio::awaitable<VaultResult<VaultHandlePtr>> open_vault(std::filesystem::path folder,
                                                        SecretBytes secret, VaultAccess access);

// The secret typed into a command, checked exactly as an unlock would check it. The check's job
// takes the handle's store when it runs: a compaction meanwhile is seen, and a handle dropped
// meanwhile (the vault locked) answers `Locked`.
asio::awaitable<VaultResult<Unlocked>> check_unlock_secret(VaultHandle& v, SecretBytes secret,
                                                           VaultAccess access);
asio::awaitable<VaultResult<void>> confirm_vault_secret(VaultHandle& v, SecretBytes secret,
                                                        VaultAccess access);

}  // namespace velmora::vault
