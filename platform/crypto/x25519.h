// X25519 Diffie-Hellman (RFC 7748).
#pragma once

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

using X25519Public = ByteArray<32>;
using X25519Secret = Secret<32>;

struct X25519KeyPair {
    X25519Secret secret;
    X25519Public public_key;
};

X25519Public x25519_public_key(const X25519Secret& secret);
// A key pair from 32 bytes of the caller's randomness (the scalar is clamped inside X25519).
X25519KeyPair x25519_keypair_from(X25519Secret secret);
// Fresh key pair from the system random source.
X25519KeyPair x25519_generate();
// Shared secret; an all-zero result (a low-order public key) is refused with ZeroSharedSecret.
PrimitiveResult<Secret<32>> x25519(const X25519Secret& secret, const X25519Public& peer);

}  // namespace velmora::crypto
