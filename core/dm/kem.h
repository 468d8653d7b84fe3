// The hybrid half of a direct-message handshake: the initiator's ML-KEM-768 key pair, the
// responder's encapsulation with its confirmation tag (bound to the transcript and to the
// responder's first ratchet key), the hybrid element that carries offer and answer, and the two
// checks of it: the responder's of an offer and the initiator's of an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/random.h"
#include "base/secret.h"
#include "core/dm/error.h"
#include "platform/noise/handshake.h"

namespace velmora::dm {

inline constexpr std::string_view kLabelPqConfirm = "velmora/dm/pq-confirm/v1";
// The lowest wire revision that may carry a hybrid element.
inline constexpr uint16_t kHybridRevision = 14;

struct KemKeyPair {
    SecretBytes decaps_key;  // 2,400 bytes, in an allocation of its own, wiped when released
    Bytes encaps_key;        // 1,184 bytes
};

struct PqEncapsulation {
    Bytes ciphertext;  // 1,088 bytes
    ByteArray<32> tag{};
    Secret<32> shared;
};

struct KemOffer {
    Bytes encaps_key;
    VELMORA_RECORD(KemOffer, encaps_key);
};
struct KemAnswer {
    Bytes ciphertext;
    ByteArray<32> confirmation{};
    VELMORA_RECORD(KemAnswer, ciphertext, confirmation);
};
// Variant 0 the offer, 1 the answer.
using HybridElement = std::variant<KemOffer, KemAnswer>;

// The element's lengths: an offer of exactly 1,184 bytes, an answer of exactly 1,088.
bool hybrid_lengths_ok(const HybridElement& e);

KemKeyPair generate_kem_keypair(RandomSource& rng);

// Nothing without an offer; Handshake when the handshake hash is not 32 bytes or the key does
// not take an encapsulation.
DmResult<std::optional<PqEncapsulation>> encapsulate_for_peer(
    RandomSource& rng, const noise::HandshakeState& hs, const Secret<32>& responder_ephemeral,
    const std::optional<Bytes>& encaps_key);

ByteArray<32> pq_confirm_tag(const Secret<32>& shared, const ByteArray<32>& h,
                             const ByteArray<32>& ratchet_public, ByteView encaps_key,
                             ByteView ciphertext);

// The hybrid payload of contact-link messages 1 and 2: empty for none; anything that does not
// decode exactly, or has a wrong length, is Malformed.
DmResult<std::optional<HybridElement>> decode_hybrid_payload(ByteView payload);
Bytes encode_hybrid_payload(const std::optional<HybridElement>& e);

// The responder's check of an offer: the key to encapsulate to, nothing, or Handshake.
DmResult<std::optional<Bytes>> check_kem_offer(bool hybrid_enabled, uint16_t revision,
                                               const std::optional<HybridElement>& offer);

// The initiator's check of message 2: the KEM's shared secret, nothing (a classic answer), or
// Handshake. The decapsulation key is taken and wiped in every case.
DmResult<std::optional<Secret<32>>> check_kem_answer(std::optional<KemKeyPair> own,
                                                     const ByteArray<32>& h,
                                                     const ByteArray<32>& responder_ratchet_key,
                                                     const std::optional<HybridElement>& payload);

}  // namespace velmora::dm
