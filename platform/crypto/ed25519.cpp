#include "platform/crypto/ed25519.h"

#include <sodium.h>

#include "base/fatal.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::crypto {
namespace {

// libsodium's secret key form: seed followed by the public key.
struct ExpandedKey {
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    ExpandedKey() = default;
    ExpandedKey(const ExpandedKey&) = delete;
    ExpandedKey& operator=(const ExpandedKey&) = delete;
    ~ExpandedKey() { secure_wipe(sk.data(), sk.size()); }
};

// A point encoding is canonical when its y coordinate (the low 255 bits) is below
// p = 2^255 - 19; the encodings p..2^255-1 name the same points as 0..18 a second time.
bool is_canonical_point(const Ed25519Public& a) {
    if ((a[31] & 0x7f) != 0x7f) return true;
    for (std::size_t i = 1; i < 31; ++i) {
        if (a[i] != 0xff) return true;
    }
    return a[0] < 0xed;
}

}  // namespace

Ed25519KeyPair ed25519_from_seed(const Secret<32>& seed) {
    ensure_sodium();
    ExpandedKey key;
    Ed25519Public pub{};
    if (crypto_sign_seed_keypair(pub.data(), key.sk.data(), seed.data()) != 0) {
        fatal("Ed25519 key derivation failed");
    }
    return Ed25519KeyPair{seed.clone(), pub};
}

Ed25519KeyPair ed25519_generate() {
    Secret<32> seed;
    system_random(seed.mut());
    return ed25519_from_seed(seed);
}

Ed25519Signature ed25519_sign(const Ed25519KeyPair& key, ByteView message) {
    ensure_sodium();
    ExpandedKey sk;
    std::memcpy(sk.sk.data(), key.seed.data(), 32);
    std::memcpy(sk.sk.data() + 32, key.public_key.data(), 32);
    Ed25519Signature sig{};
    if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.sk.data()) !=
        0) {
        fatal("Ed25519 signing failed");
    }
    return sig;
}

bool ed25519_public_key_ok(const Ed25519Public& key) {
    ensure_sodium();
    return is_canonical_point(key) && crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool ed25519_verify(const Ed25519Public& key, ByteView message, ByteView signature) {
    if (signature.size() != crypto_sign_BYTES) return false;
    if (!is_canonical_point(key)) return false;
    ensure_sodium();
    // libsodium refuses a non-canonical S and a small-order A or R itself.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
}

PrimitiveResult<ByteArray<32>> ed25519_public_to_x25519(const Ed25519Public& key) {
    ensure_sodium();
    ByteArray<32> out{};
    if (crypto_sign_ed25519_pk_to_curve25519(out.data(), key.data()) != 0) {
        return std::unexpected(PrimitiveError::BadPublicKey);
    }
    return out;
}

Secret<32> ed25519_seed_to_x25519(const Secret<32>& seed) {
    ensure_sodium();
    ExpandedKey key;
    Ed25519Public pub{};
    Secret<32> out;
    if (crypto_sign_seed_keypair(pub.data(), key.sk.data(), seed.data()) != 0 ||
        crypto_sign_ed25519_sk_to_curve25519(out.data(), key.sk.data()) != 0) {
        fatal("Ed25519 to X25519 secret conversion failed");
    }
    return out;
}

}  // namespace velmora::crypto
