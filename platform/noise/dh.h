// The pluggable pieces of a handshake: where randomness comes from and how Diffie-Hellman is
// done. Callers that must keep every random draw in their own source, or that hold their own
// X25519 object, bring their own implementation of these interfaces.
#pragma once

#include "base/bytes.h"
#include "base/random.h"
#include "base/secret.h"
#include "platform/noise/error.h"

namespace velmora::noise {

using PublicKey = ByteArray<kDhSize>;
using PrivateKey = Secret<kDhSize>;

// The operating system's random source.
class SystemRandom final : public RandomSource {
  public:
    void fill(MutByteView out) override;
};

// A source for handshakes whose only random value (the ephemeral key) is pinned by the caller:
// a draw is a programming fault and stops the process.
class NoDrawRandom final : public RandomSource {
  public:
    void fill(MutByteView out) override;
};

struct KeyPair {
    PrivateKey secret;
    PublicKey public_key{};

    KeyPair clone() const { return KeyPair{secret.clone(), public_key}; }
};

class Dh {
  public:
    virtual ~Dh() = default;
    // A fresh key pair drawn from `rng` (the ephemeral keys).
    virtual KeyPair generate(RandomSource& rng) = 0;
    // The public key of a private key the caller holds (static keys, pinned ephemerals).
    virtual PublicKey public_key(const PrivateKey& secret) = 0;
    // The shared secret; DhFailed for a result the function refuses.
    virtual NoiseResult<Secret<kDhSize>> dh(const PrivateKey& secret, const PublicKey& peer) = 0;
};

// X25519 of RFC 7748; an all-zero shared secret (a low-order peer key) is refused.
class X25519Dh final : public Dh {
  public:
    KeyPair generate(RandomSource& rng) override;
    PublicKey public_key(const PrivateKey& secret) override;
    NoiseResult<Secret<kDhSize>> dh(const PrivateKey& secret, const PublicKey& peer) override;
};

// A key pair from a private key, with its public key through `dh`.
KeyPair make_keypair(Dh& dh, PrivateKey secret);

}  // namespace velmora::noise
