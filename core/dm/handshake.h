// The Noise handshakes of direct messages: the session handshake (IK, or XXpsk0 keyed by a
// contact link or meet code) with the engine's prologue, the contact-root handshake that device
// enrolment and the device link start, and the key-agreement object that takes a preset
// ephemeral secret. The session handshake keeps a copy of that secret: the responder's
// ephemeral is also its first ratchet secret.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/random.h"
#include "base/secret.h"
#include "core/dm/error.h"
#include "platform/noise/handshake.h"
#include "wire/dm_hello.h"

namespace velmora::dm {

inline constexpr std::string_view kPatternIk = "Noise_IK_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view kPatternXxPsk0 = "Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view kDmPrologueLabel = "velmora-dm/1";

// X25519 whose key generation takes the preset secret once (then wipes it) and draws from the
// random source after that. Setting a key takes exactly 32 bytes.
class DmPresetX25519 final : public noise::Dh {
  public:
    explicit DmPresetX25519(Secret<32> preset) : preset_(std::move(preset)) {}
    noise::KeyPair generate(RandomSource& rng) override;
    noise::PublicKey public_key(const noise::PrivateKey& secret) override;
    noise::NoiseResult<Secret<32>> dh(const noise::PrivateKey& secret,
                                      const noise::PublicKey& peer) override;
    bool preset_used() const { return !preset_.has_value(); }

  private:
    std::optional<Secret<32>> preset_;
    wire::DmX25519 x25519_;
};

// What the direct-message handshakes hand the Noise implementation: the environment's random
// source and, for the "25519" choice, the preset key-agreement object. Releasing the resolver
// wipes a preset that was never taken.
class DmNoiseResolver {
  public:
    DmNoiseResolver(std::shared_ptr<RandomSource> rng, Secret<32> preset)
        : rng_(std::move(rng)), preset_(std::move(preset)) {}
    // "25519": the preset object (once); any other choice: nothing.
    std::shared_ptr<noise::Dh> key_agreement(std::string_view choice);
    const std::shared_ptr<RandomSource>& rng() const { return rng_; }

  private:
    std::shared_ptr<RandomSource> rng_;
    std::optional<Secret<32>> preset_;
};

enum class HandshakeRole { Initiator, Responder };

struct DmHandshake {
    noise::HandshakeState state;
    Secret<32> ephemeral;  // the preset ephemeral secret, kept for the ratchet
};

// IK without a pre-shared key, XXpsk0 with one (slot 0); a remote static is used by IK only.
DmResult<DmHandshake> dm_session_handshake(const Secret<32>& local_static,
                                           const ByteArray<32>& binding,
                                           std::shared_ptr<RandomSource> rng, HandshakeRole role,
                                           const Secret<32>* psk,
                                           const std::optional<ByteArray<32>>& remote_static);

// XXpsk0 with the caller's prologue; the ephemeral copy is not kept.
DmResult<noise::HandshakeState> start_contact_root_handshake(const Secret<32>& local_static,
                                                             ByteView prologue,
                                                             std::shared_ptr<RandomSource> rng,
                                                             HandshakeRole role,
                                                             const Secret<32>& psk);

// The next message (at most 65,535 bytes) carrying `payload`.
DmResult<Bytes> write_handshake_message(noise::HandshakeState& hs, ByteView payload);
// The payload of a received message; a message over 65,535 bytes is refused before anything is
// sized from it.
DmResult<SecretBytes> read_handshake_message(noise::HandshakeState& hs, ByteView message);

ByteArray<32> x25519_public(const Secret<32>& secret);

}  // namespace velmora::dm
