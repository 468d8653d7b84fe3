// The device-bound part of a vault's key on Linux: a per-user device key file outside every
// vault folder; the wrap key is derived from it, the machine id and the user id, so a blob
// carried to another machine, user or key folder does not open.
#pragma once

#include <filesystem>
#include <optional>

#include "base/secret.h"
#include "core/env/env_rng.h"
#include "core/vault/error.h"
#include "core/vault/header.h"

namespace velmora::vault {

inline constexpr std::string_view kDeviceEntropy = "velmora/vault/device/v1";
inline constexpr std::string_view kDeviceKeyFile = "device.key";
inline constexpr uint8_t kDeviceBlobVersion = 1;

// $XDG_DATA_HOME/velmora/device-key (else ~/.local/share/velmora/device-key).
std::filesystem::path default_device_key_folder();

// A fresh device secret and its protected blob; none when this device cannot protect one (the
// vault is then made unbound).
struct ProtectedSecret {
    Secret<32> secret;
    Bytes blob;
};
std::optional<ProtectedSecret> protect_device_secret(const std::filesystem::path& key_folder,
                                                     const env::EnvRng& rng);
// `DeviceKey` when the blob does not open here.
VaultResult<Secret<32>> unprotect_device_secret(const std::filesystem::path& key_folder,
                                                ByteView blob);

// The device secret a binding names: none for `None`; `DeviceKey` for an unreadable
// `Protected` blob and for `Reserved16`; `DeviceKeyUnavailable` for `KeyStore` (no key store is
// registered on this system).
VaultResult<std::optional<Secret<32>>> read_device_secret(const std::filesystem::path& key_folder,
                                                          const DeviceBinding& b);

}  // namespace velmora::vault
