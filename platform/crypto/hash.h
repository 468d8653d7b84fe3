// Hashes and MACs over libsodium and OpenSSL libcrypto.
#pragma once

#include <memory>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

ByteArray<32> sha256(ByteView data);
ByteArray<48> sha384(ByteView data);
ByteArray<64> sha512(ByteView data);

// Incremental SHA-256 (transcript hashes).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256 clone() const;
    void update(ByteView data);
    ByteArray<32> finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// BLAKE2b with an output of 1..64 bytes and an optional key of up to 64 bytes.
PrimitiveResult<Bytes> blake2b(ByteView data, std::size_t out_len, ByteView key = {});
// BLAKE2s-256, unkeyed (the Noise hash).
ByteArray<32> blake2s256(ByteView data);

// HMAC (RFC 2104). Keys of any length.
Secret<32> hmac_sha256(ByteView key, ByteView data);
Secret<64> hmac_sha512(ByteView key, ByteView data);
Secret<32> hmac_blake2s(ByteView key, ByteView data);
// Constant-time check of a full 32-byte tag, or of a truncated tag of tag.size() bytes
// (at least 1, at most 32).
bool hmac_sha256_verify(ByteView key, ByteView data, ByteView tag);

}  // namespace velmora::crypto
