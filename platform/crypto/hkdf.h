// HKDF with SHA-256 (RFC 5869).
#pragma once

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

// An empty salt means a salt of 32 zero bytes, as RFC 5869 says.
Secret<32> hkdf_sha256_extract(ByteView salt, ByteView ikm);
// Output of 0..8160 bytes (255 blocks); more gives TooLong. A pseudorandom key shorter than 32
// bytes is accepted, as the RFC allows.
PrimitiveResult<SecretBytes> hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length);
PrimitiveResult<void> hkdf_sha256_expand_into(ByteView prk, ByteView info, MutByteView out);
// Extract then expand.
PrimitiveResult<SecretBytes> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                         std::size_t length);

}  // namespace velmora::crypto
