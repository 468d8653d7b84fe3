#include "platform/crypto/x25519.h"

#include <sodium.h>

#include "base/fatal.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::crypto {

X25519Public x25519_public_key(const X25519Secret& secret) {
    ensure_sodium();
    X25519Public pub{};
    // A clamped scalar is 8k with 0 < k < the group order, so its product with the base point is
    // never the identity: a failure here is a broken library, not bad input.
    if (crypto_scalarmult_curve25519_base(pub.data(), secret.data()) != 0) {
        fatal("X25519 base point multiplication failed");
    }
    return pub;
}

X25519KeyPair x25519_keypair_from(X25519Secret secret) {
    X25519Public pub = x25519_public_key(secret);
    return X25519KeyPair{std::move(secret), pub};
}

X25519KeyPair x25519_generate() {
    X25519Secret secret;
    system_random(secret.mut());
    return x25519_keypair_from(std::move(secret));
}

PrimitiveResult<Secret<32>> x25519(const X25519Secret& secret, const X25519Public& peer) {
    ensure_sodium();
    Secret<32> shared;
    // libsodium answers -1 exactly when the product is all zeros (a peer key of small order).
    if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer.data()) != 0) {
        return std::unexpected(PrimitiveError::ZeroSharedSecret);
    }
    return shared;
}

}  // namespace velmora::crypto
