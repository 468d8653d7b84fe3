// The chain that protects a vault's key material: secret -> stretched key (+ device secret)
// -> key-encryption key -> the wrapped key in the header -> the 64-byte key material.
#pragma once

#include <optional>
#include <string_view>

#include "base/secret.h"
#include "core/env/env_rng.h"
#include "core/vault/error.h"
#include "core/vault/header.h"
#include "core/vault/keys.h"

namespace velmora::vault {

inline constexpr std::string_view kKekLabel = "velmora/vault/kek/v1";
inline constexpr std::string_view kDuressLabel = "velmora/vault/duress/v1";
inline constexpr std::string_view kDekAd = "velmora/vault/dek/v1";
inline constexpr std::string_view kKeysV2Ad = "velmora/vault/keys/v2";

// HKDF-SHA256, empty salt, over the stretched key followed by the device secret when present.
VaultResult<Secret<32>> derive_kek(std::string_view label, const Secret<32>& stretched_key,
                                   const std::optional<Secret<32>>& device_secret);
// A version-1 header sealing `data_key` under `kek` with a fresh nonce.
VaultResult<VaultHeader> wrap_dek(const env::EnvRng& rng, const ByteArray<16>& salt,
                                  DeviceBinding binding, const Secret<32>& kek,
                                  const Secret<32>& data_key);
// The key material, or none when the key does not open (a wrong secret is no error).
VaultResult<std::optional<KeyMaterial>> open_dek(const VaultHeader& h, bool two_keys,
                                                 const Secret<32>& stretched_key,
                                                 const std::optional<Secret<32>>& device_secret);

// What a successful secret trial yields; the holder wipes it by dropping it.
struct Unlocked {
    std::optional<Secret<32>> device_secret;
    KeyMaterial key;
    Secret<32> stretched_key;
};

}  // namespace velmora::vault
