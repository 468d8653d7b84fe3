// Which HPKE configurations the provider runs: DHKEM(X25519, HKDF-SHA256) with HKDF-SHA256 and
// AES-128-GCM or ChaCha20-Poly1305 (suites 1 and 3).
#pragma once

#include <optional>

#include "platform/crypto/hpke.h"
#include "platform/mls/crypto.h"

namespace velmora::mls_crypto {

inline std::optional<crypto::HpkeAead> hpke_aead_of(const mls::HpkeConfig& c) {
    if (c.kem != mls::kHpkeKemX25519 || c.kdf != mls::kHpkeKdfSha256) return std::nullopt;
    if (c.aead == 1) return crypto::HpkeAead::Aes128Gcm;
    if (c.aead == 3) return crypto::HpkeAead::ChaCha20Poly1305;
    return std::nullopt;
}

}  // namespace velmora::mls_crypto
