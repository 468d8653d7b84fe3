// Authenticated encryption: ChaCha20-Poly1305 (RFC 8439, 12-byte nonce), XChaCha20-Poly1305
// (24-byte nonce) and AES-GCM with 128- or 256-bit keys and 12-byte nonces. Every tag is 16 bytes
// and is appended to the ciphertext. Opening checks the tag in constant time and writes no
// plaintext when it fails.
#pragma once

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

inline constexpr std::size_t kAeadTagSize = 16;

enum class Aead { ChaCha20Poly1305, XChaCha20Poly1305, Aes128Gcm, Aes256Gcm };

std::size_t aead_key_size(Aead a);
std::size_t aead_nonce_size(Aead a);

// out must hold plaintext.size() + 16 bytes. Lengths are checked; BadLength when wrong.
PrimitiveResult<void> aead_seal_into(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                     ByteView plaintext, MutByteView out);
// out must hold ciphertext.size() - 16 bytes. AuthFailed leaves out zeroed.
PrimitiveResult<void> aead_open_into(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                     ByteView ciphertext, MutByteView out);

PrimitiveResult<Bytes> aead_seal(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                 ByteView plaintext);
// The plaintext may be secret, so it comes back in a wiping buffer.
PrimitiveResult<SecretBytes> aead_open(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                       ByteView ciphertext);

}  // namespace velmora::crypto
