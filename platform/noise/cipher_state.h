// A Noise cipher state: ChaChaPoly under one key with a 64-bit counter nonce (32 zero bits, then
// the counter little-endian). The transport phase gives one per direction.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/noise/error.h"

namespace velmora::noise {

class CipherState {
  public:
    // Without a key: every encrypt and decrypt answers MissingKey.
    CipherState() = default;
    explicit CipherState(Secret<kKeySize> key) : key_(std::move(key)) {}
    CipherState(CipherState&&) noexcept = default;
    CipherState& operator=(CipherState&&) noexcept = default;
    CipherState clone() const;

    bool has_key() const { return key_.has_value(); }
    uint64_t nonce() const { return nonce_; }
    void set_nonce(uint64_t n) { nonce_ = n; }

    // Seals with the own counter and advances it. Nothing changes on failure.
    NoiseResult<Bytes> encrypt(ByteView ad, ByteView plaintext);
    // Opens with the own counter and advances it only when the tag verifies.
    NoiseResult<SecretBytes> decrypt(ByteView ad, ByteView ciphertext);

    // For datagram transports whose messages carry their own counter: the caller's nonce, the
    // own counter untouched. The reserved nonce 2^64 - 1 is refused.
    NoiseResult<Bytes> encrypt_with_nonce(uint64_t n, ByteView ad, ByteView plaintext) const;
    NoiseResult<SecretBytes> decrypt_with_nonce(uint64_t n, ByteView ad, ByteView ciphertext) const;

    // The key becomes the first 32 bytes of sealing 32 zero bytes under the reserved nonce; the
    // counter is kept. Without a key it does nothing.
    void rekey();

  private:
    std::optional<Secret<kKeySize>> key_;
    uint64_t nonce_ = 0;
};

}  // namespace velmora::noise
