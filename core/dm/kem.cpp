#include "core/dm/kem.h"

#include "core/dm/handshake.h"
#include "platform/crypto/blake3.h"
#include "platform/crypto/mlkem.h"

namespace velmora::dm {

bool hybrid_lengths_ok(const HybridElement& e) {
    if (auto* o = std::get_if<KemOffer>(&e))
        return o->encaps_key.size() == crypto::kMlKem768EncapsKeySize;
    return std::get<KemAnswer>(e).ciphertext.size() == crypto::kMlKem768CiphertextSize;
}

KemKeyPair generate_kem_keypair(RandomSource& rng) {
    Secret<64> seed;
    rng.fill(seed.mut());
    crypto::MlKem768KeyPair kp = crypto::mlkem768_keygen(seed);
    return KemKeyPair{std::move(kp.decaps_key), std::move(kp.encaps_key)};
}

DmResult<std::optional<PqEncapsulation>> encapsulate_for_peer(
    RandomSource& rng, const noise::HandshakeState& hs, const Secret<32>& responder_ephemeral,
    const std::optional<Bytes>& encaps_key) {
    if (!encaps_key) return std::optional<PqEncapsulation>();
    ByteArray<32> ratchet_public = x25519_public(responder_ephemeral);
    if (hs.handshake_hash().size() != 32) return dm_fail(DmErrorKind::Handshake);
    const ByteArray<32> h = hs.handshake_hash();
    Secret<32> m;
    rng.fill(m.mut());
    auto enc = crypto::mlkem768_encaps(*encaps_key, m);
    if (!enc) return dm_fail(DmErrorKind::Handshake);
    PqEncapsulation out;
    out.tag = pq_confirm_tag(enc->shared, h, ratchet_public, *encaps_key, enc->ciphertext);
    out.ciphertext = std::move(enc->ciphertext);
    out.shared = std::move(enc->shared);
    return std::optional<PqEncapsulation>(std::move(out));
}

ByteArray<32> pq_confirm_tag(const Secret<32>& shared, const ByteArray<32>& h,
                             const ByteArray<32>& ratchet_public, ByteView encaps_key,
                             ByteView ciphertext) {
    crypto::Blake3 mac(shared.array());
    mac.update(
        ByteView(reinterpret_cast<const uint8_t*>(kLabelPqConfirm.data()), kLabelPqConfirm.size()));
    mac.update(h);
    mac.update(ratchet_public);
    mac.update(encaps_key);
    mac.update(ciphertext);
    return mac.finalize();
}

DmResult<std::optional<HybridElement>> decode_hybrid_payload(ByteView payload) {
    if (payload.empty()) return std::optional<HybridElement>();
    auto e = decode_exact<HybridElement>(payload);
    if (!e || !hybrid_lengths_ok(*e)) return dm_fail(DmErrorKind::Malformed);
    return std::optional<HybridElement>(std::move(*e));
}

Bytes encode_hybrid_payload(const std::optional<HybridElement>& e) {
    return e ? encode(*e) : Bytes{};
}

DmResult<std::optional<Bytes>> check_kem_offer(bool hybrid_enabled, uint16_t revision,
                                               const std::optional<HybridElement>& offer) {
    if (!offer) return std::optional<Bytes>();
    if (revision < kHybridRevision) return dm_fail(DmErrorKind::Handshake);
    auto* o = std::get_if<KemOffer>(&*offer);
    if (!o || o->encaps_key.size() != crypto::kMlKem768EncapsKeySize ||
        !crypto::mlkem768_encaps_key_valid(o->encaps_key))
        return dm_fail(DmErrorKind::Handshake);
    if (!hybrid_enabled) return std::optional<Bytes>();
    return std::optional<Bytes>(o->encaps_key);
}

DmResult<std::optional<Secret<32>>> check_kem_answer(std::optional<KemKeyPair> own,
                                                     const ByteArray<32>& h,
                                                     const ByteArray<32>& responder_ratchet_key,
                                                     const std::optional<HybridElement>& payload) {
    // `own` goes with this call: its decapsulation key is wiped by its wiping allocator.
    if (!own) {
        if (payload) return dm_fail(DmErrorKind::Handshake);
        return std::optional<Secret<32>>();
    }
    if (!payload) return std::optional<Secret<32>>();
    auto* answer = std::get_if<KemAnswer>(&*payload);
    if (!answer || answer->ciphertext.size() != crypto::kMlKem768CiphertextSize)
        return dm_fail(DmErrorKind::Handshake);
    auto shared = crypto::mlkem768_decaps(own->decaps_key, answer->ciphertext);
    if (!shared) return dm_fail(DmErrorKind::Handshake);
    ByteArray<32> tag =
        pq_confirm_tag(*shared, h, responder_ratchet_key, own->encaps_key, answer->ciphertext);
    if (!ct_equal(tag, answer->confirmation)) return dm_fail(DmErrorKind::Handshake);
    return std::optional<Secret<32>>(std::move(*shared));
}

}  // namespace velmora::dm
