// The direct-message hello check (is a contact's static key vouched for, and which epoch to hold
// afterwards) and the X25519 object of the direct-message Noise handshakes.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>

#include "base/secret.h"
#include "platform/crypto/ed25519.h"
#include "platform/noise/dh.h"
#include "wire/slot_cert.h"

namespace velmora::wire {

// The direct-message engine's error, as far as the hello check needs it; the engine extends it.
enum class DmError : uint8_t {
    IdentityBinding,
};

struct StaticRecord {
    crypto::Ed25519Signature signature{};  // by the identity key, domain 3; the engine checks it
    ByteArray<32> static_key{};
    friend bool operator==(const StaticRecord&, const StaticRecord&) = default;
};

struct ContactBinding {
    uint8_t state = 2;  // 2: nothing held; 0: a static record; 1: and a vouched static key
    StaticRecord held;
    uint64_t held_epoch = 0;
    ByteArray<32> vouched_static{};
};

struct DmHello {
    crypto::Ed25519Public identity_key{};
    StaticRecord record;
    std::optional<SlotCert> slot_cert;
};

// The epoch to hold after accepting the hello, or IdentityBinding. Changes nothing itself.
std::expected<uint64_t, DmError> dm_hello_check(const DmHello& hello, const ContactBinding& held);

// The Diffie-Hellman object for the direct-message handshakes: no copy of a private key or of a
// shared secret outlives a call, and a degenerate shared secret is refused.
class DmX25519 final : public noise::Dh {
  public:
    // Stores the key and its public key (of the clamped scalar); a key of another length stops
    // nothing but is refused.
    bool dm_x25519_set(ByteView private_key);
    const ByteArray<32>& public_key() const { return public_; }
    // Only the first 32 bytes of the peer key are used; a shorter key or a zero result fails.
    bool dm_x25519_dh(ByteView peer_public, MutByteView out) const;

    // The Noise library's interface.
    noise::KeyPair generate(RandomSource& rng) override;
    noise::PublicKey public_key(const noise::PrivateKey& secret) override;
    noise::NoiseResult<Secret<32>> dh(const noise::PrivateKey& secret,
                                      const noise::PublicKey& peer) override;

  private:
    Secret<32> private_;
    ByteArray<32> public_{};
};

}  // namespace velmora::wire
