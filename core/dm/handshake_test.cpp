// Two devices run the engine's handshakes against each other, split them and talk through the
// ratchets they start.
#include "core/dm/handshake.h"

#include <gtest/gtest.h>

#include "core/dm/kem.h"
#include "core/dm/ratchet.h"
#include "core/dm/ratchet_keys.h"
#include "core/dm/scope.h"
#include "core/dm/test_support.h"
#include "platform/crypto/blake3.h"
#include "platform/crypto/mlkem.h"

namespace velmora::dm {
namespace {

using test::run32;

std::shared_ptr<RandomSource> source(uint64_t seed) {
    return std::make_shared<test::ScriptedRandom>(seed);
}

ByteArray<32> binding_a() {
    return run32(0x10).array();
}

struct Finished {
    HandshakeSecrets initiator;
    HandshakeSecrets responder;
    RatchetState initiator_ratchet;
    RatchetState responder_ratchet;
};

// IK between two devices; with `hybrid` the initiator offers an ML-KEM key in message 1.
Finished run_ik(bool hybrid, uint64_t seed = 1) {
    auto rng = source(seed);
    Secret<32> si = run32(0x01), sr = run32(0x41);
    auto init = dm_session_handshake(si, binding_a(), rng, HandshakeRole::Initiator, nullptr,
                                     x25519_public(sr));
    auto resp =
        dm_session_handshake(sr, binding_a(), rng, HandshakeRole::Responder, nullptr, std::nullopt);
    EXPECT_TRUE(init && resp);
    std::optional<KemKeyPair> kp;
    std::optional<HybridElement> offer;
    if (hybrid) {
        kp = generate_kem_keypair(*rng);
        offer = KemOffer{kp->encaps_key};
    }
    auto m1 = write_handshake_message(init->state, encode_hybrid_payload(offer));
    EXPECT_TRUE(m1);
    auto p1 = read_handshake_message(resp->state, *m1);
    EXPECT_TRUE(p1);
    auto got_offer = decode_hybrid_payload(*p1);
    EXPECT_TRUE(got_offer);
    auto key = check_kem_offer(true, 14, *got_offer);
    EXPECT_TRUE(key);
    auto enc = encapsulate_for_peer(*rng, resp->state, resp->ephemeral, *key);
    EXPECT_TRUE(enc);
    std::optional<HybridElement> answer;
    if (*enc) answer = KemAnswer{(*enc)->ciphertext, (*enc)->tag};
    auto m2 = write_handshake_message(resp->state, encode_hybrid_payload(answer));
    EXPECT_TRUE(m2);
    EXPECT_TRUE(resp->state.is_finished());

    ByteArray<32> responder_key{};
    std::copy_n(m2->begin(), 32, responder_key.begin());
    EXPECT_EQ(responder_key, x25519_public(resp->ephemeral));
    ByteArray<32> h_before = init->state.handshake_hash();
    auto p2 = read_handshake_message(init->state, *m2);
    EXPECT_TRUE(p2);
    auto shared =
        check_kem_answer(std::move(kp), h_before, responder_key, *decode_hybrid_payload(*p2));
    EXPECT_TRUE(shared);
    EXPECT_EQ(shared->has_value(), hybrid);

    const Secret<32>* pq_r = *enc ? &(*enc)->shared : nullptr;
    const Secret<32>* pq_i = *shared ? &**shared : nullptr;
    auto si_split = split_handshake(init->state, pq_i);
    auto sr_split = split_handshake(resp->state, pq_r);
    EXPECT_TRUE(si_split && sr_split);
    Secret<32> ri = si_split->root.clone(), rr = sr_split->root.clone();
    auto ir = ratchet_start_initiator(ri, responder_key, *rng);
    EXPECT_TRUE(ir);
    return Finished{std::move(*si_split), std::move(*sr_split), std::move(*ir),
                    ratchet_start_responder(rr, resp->ephemeral)};
}

void expect_talk(Finished& f) {
    test::ScriptedRandom rng(99);
    Bytes ad(16, 7);
    auto a = ratchet_encrypt(f.responder_ratchet, Bytes{1, 2, 3}, ad, rng);
    auto b = ratchet_encrypt(f.initiator_ratchet, Bytes{4, 5}, ad, rng);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(ratchet_decrypt(f.initiator_ratchet, a->header, a->ciphertext, ad, 1));
    EXPECT_TRUE(ratchet_decrypt(f.responder_ratchet, b->header, b->ciphertext, ad, 1));
}

TEST(DmHandshake, IkClassicAndHybridAgreeOnBothSides) {
    Finished classic = run_ik(false);
    Finished hybrid = run_ik(true);
    for (Finished* f : {&classic, &hybrid}) {
        EXPECT_EQ(f->initiator.root, f->responder.root);
        EXPECT_EQ(f->initiator.pair_secret, f->responder.pair_secret);
        expect_talk(*f);
    }
    EXPECT_FALSE(classic.initiator.hybrid);
    EXPECT_TRUE(hybrid.initiator.hybrid && hybrid.responder.hybrid);
    EXPECT_FALSE(classic.initiator.root == hybrid.initiator.root);
    EXPECT_FALSE(classic.initiator.pair_secret == hybrid.initiator.pair_secret);
}

TEST(DmHandshake, XxPsk0WithContactKeyAgrees) {
    auto rng = source(3);
    Secret<32> si = run32(0x01), sr = run32(0x41);
    Secret<32> psk = derive_contact_psk(derive_contact_root(ByteArray<16>{9, 9, 9}));
    // A remote static given with a pre-shared key does not make the pattern IK.
    auto init = dm_session_handshake(si, binding_a(), rng, HandshakeRole::Initiator, &psk,
                                     x25519_public(sr));
    auto resp =
        dm_session_handshake(sr, binding_a(), rng, HandshakeRole::Responder, &psk, std::nullopt);
    ASSERT_TRUE(init && resp);
    EXPECT_EQ(init->state.protocol_name(), "Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s");
    auto m1 = write_handshake_message(init->state, {});
    ASSERT_TRUE(m1 && read_handshake_message(resp->state, *m1));
    auto m2 = write_handshake_message(resp->state, {});
    ASSERT_TRUE(m2);
    EXPECT_EQ(ByteView(*m2).first(32).size(), 32u);
    EXPECT_TRUE(std::equal(m2->begin(), m2->begin() + 32, x25519_public(resp->ephemeral).begin()));
    ASSERT_TRUE(read_handshake_message(init->state, *m2));
    auto m3 = write_handshake_message(init->state, Bytes{1, 2});
    ASSERT_TRUE(m3 && read_handshake_message(resp->state, *m3));
    auto a = split_handshake(init->state, nullptr);
    auto b = split_handshake(resp->state, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->root, b->root);
    EXPECT_EQ(a->pair_secret, b->pair_secret);
    EXPECT_EQ(*resp->state.remote_static(), x25519_public(si));

    auto ik = dm_session_handshake(si, binding_a(), rng, HandshakeRole::Initiator, nullptr,
                                   x25519_public(sr));
    ASSERT_TRUE(ik);
    EXPECT_EQ(ik->state.protocol_name(), "Noise_IK_25519_ChaChaPoly_BLAKE2s");
}

TEST(DmHandshake, Refusals) {
    auto rng = source(4);
    Secret<32> si = run32(0x01), sr = run32(0x41);
    // Different connection bindings: the prologues differ.
    auto init = dm_session_handshake(si, binding_a(), rng, HandshakeRole::Initiator, nullptr,
                                     x25519_public(sr));
    auto other = dm_session_handshake(sr, run32(0x11).array(), rng, HandshakeRole::Responder,
                                      nullptr, std::nullopt);
    auto m1 = write_handshake_message(init->state, {});
    ASSERT_TRUE(m1);
    EXPECT_EQ(read_handshake_message(other->state, *m1).error(), DmError(DmErrorKind::Handshake));

    // A wrong pre-shared key.
    Secret<32> psk = run32(0x70), wrong = run32(0x71);
    auto xi =
        dm_session_handshake(si, binding_a(), rng, HandshakeRole::Initiator, &psk, std::nullopt);
    auto xr =
        dm_session_handshake(sr, binding_a(), rng, HandshakeRole::Responder, &wrong, std::nullopt);
    auto x1 = write_handshake_message(xi->state, Bytes{1});
    ASSERT_TRUE(x1);
    EXPECT_EQ(read_handshake_message(xr->state, *x1).error(), DmError(DmErrorKind::Handshake));

    // A message longer than the Noise maximum, and a split before the end.
    auto fresh =
        dm_session_handshake(sr, binding_a(), rng, HandshakeRole::Responder, nullptr, std::nullopt);
    EXPECT_EQ(read_handshake_message(fresh->state, Bytes(65536)).error(),
              DmError(DmErrorKind::Handshake));
    EXPECT_EQ(split_handshake(fresh->state, nullptr).error(), DmError(DmErrorKind::Handshake));
    EXPECT_EQ(write_handshake_message(init->state, Bytes(65536)).error(),
              DmError(DmErrorKind::Handshake));
}

TEST(DmHandshake, PresetEphemeralIsTakenOnceThenWiped) {
    DmNoiseResolver resolver(source(5), run32(0x50));
    EXPECT_EQ(resolver.key_agreement("448"), nullptr);
    auto dh = resolver.key_agreement("25519");
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(resolver.key_agreement("25519"), nullptr) << "the preset is handed out once";
    test::ScriptedRandom rng(6);
    noise::KeyPair first = dh->generate(rng);
    EXPECT_EQ(first.secret, run32(0x50));
    EXPECT_EQ(first.public_key, x25519_public(run32(0x50)));
    EXPECT_TRUE(static_cast<DmPresetX25519&>(*dh).preset_used());
    noise::KeyPair second = dh->generate(rng);
    EXPECT_FALSE(second.secret == run32(0x50));
}

TEST(DmHybrid, ConfirmationTagBindsEveryInput) {
    auto rng = source(7);
    KemKeyPair kp = generate_kem_keypair(*rng);
    EXPECT_EQ(kp.decaps_key.size(), 2400u);
    EXPECT_EQ(kp.encaps_key.size(), 1184u);
    Secret<32> eph = run32(0x30);
    Secret<32> sr = run32(0x41);
    auto resp =
        dm_session_handshake(sr, binding_a(), rng, HandshakeRole::Responder, nullptr, std::nullopt);
    auto enc = encapsulate_for_peer(*rng, resp->state, eph, kp.encaps_key);
    ASSERT_TRUE(enc && *enc);
    const PqEncapsulation& e = **enc;
    ByteArray<32> h = resp->state.handshake_hash();
    ByteArray<32> rk = x25519_public(eph);

    // The tag as written out from its definition: keyed BLAKE3 of the label and the four values.
    crypto::Blake3 mac(e.shared.array());
    std::string_view label = "velmora/dm/pq-confirm/v1";
    mac.update(ByteView(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
    mac.update(h);
    mac.update(rk);
    mac.update(kp.encaps_key);
    mac.update(e.ciphertext);
    EXPECT_EQ(e.tag, mac.finalize());

    auto flip = [](auto v, std::size_t i) {
        v[i] ^= 1;
        return v;
    };
    const ByteArray<32> tag = pq_confirm_tag(e.shared, h, rk, kp.encaps_key, e.ciphertext);
    EXPECT_EQ(tag, e.tag);
    EXPECT_NE(tag, pq_confirm_tag(e.shared, h, rk, kp.encaps_key, flip(e.ciphertext, 100)));
    EXPECT_NE(tag, pq_confirm_tag(e.shared, h, rk, flip(kp.encaps_key, 7), e.ciphertext));
    EXPECT_NE(tag, pq_confirm_tag(e.shared, flip(h, 0), rk, kp.encaps_key, e.ciphertext));
    EXPECT_NE(tag, pq_confirm_tag(e.shared, h, flip(rk, 31), kp.encaps_key, e.ciphertext));

    auto good = check_kem_answer(KemKeyPair{kp.decaps_key, kp.encaps_key}, h, rk,
                                 KemAnswer{e.ciphertext, e.tag});
    ASSERT_TRUE(good && *good);
    EXPECT_EQ(**good, e.shared);

    Bytes bent = flip(e.ciphertext, 5);
    EXPECT_TRUE(crypto::mlkem768_decaps(kp.decaps_key, bent)) << "implicit rejection";
    EXPECT_EQ(
        check_kem_answer(KemKeyPair{kp.decaps_key, kp.encaps_key}, h, rk, KemAnswer{bent, e.tag})
            .error(),
        DmError(DmErrorKind::Handshake));
    Bytes short_ct(e.ciphertext.begin(), e.ciphertext.end() - 1);
    EXPECT_EQ(check_kem_answer(KemKeyPair{kp.decaps_key, kp.encaps_key}, h, rk,
                               KemAnswer{short_ct, e.tag})
                  .error(),
              DmError(DmErrorKind::Handshake));
    EXPECT_EQ(check_kem_answer(std::nullopt, h, rk, KemAnswer{e.ciphertext, e.tag}).error(),
              DmError(DmErrorKind::Handshake))
        << "an answer to a dial that offered no key";
    EXPECT_EQ(
        check_kem_answer(KemKeyPair{kp.decaps_key, kp.encaps_key}, h, rk, KemOffer{kp.encaps_key})
            .error(),
        DmError(DmErrorKind::Handshake));
    auto classic = check_kem_answer(KemKeyPair{kp.decaps_key, kp.encaps_key}, h, rk, std::nullopt);
    ASSERT_TRUE(classic);
    EXPECT_FALSE(*classic);

    auto none = encapsulate_for_peer(*rng, resp->state, eph, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(DmHybrid, OfferChecksAndPayloadForms) {
    auto rng = source(8);
    KemKeyPair kp = generate_kem_keypair(*rng);
    std::optional<HybridElement> offer = KemOffer{kp.encaps_key};
    EXPECT_EQ(check_kem_offer(true, 13, offer).error(), DmError(DmErrorKind::Handshake));
    auto taken = check_kem_offer(true, 14, offer);
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ(**taken, kp.encaps_key);
    auto ignored = check_kem_offer(false, 14, offer);
    ASSERT_TRUE(ignored);
    EXPECT_FALSE(*ignored);
    auto nothing = check_kem_offer(true, 14, std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    std::optional<HybridElement> bad = KemOffer{Bytes(1184, 0xff)};
    EXPECT_EQ(check_kem_offer(true, 14, bad).error(), DmError(DmErrorKind::Handshake));
    std::optional<HybridElement> answer = KemAnswer{Bytes(1088, 1), {}};
    EXPECT_EQ(check_kem_offer(true, 14, answer).error(), DmError(DmErrorKind::Handshake));

    // The payload form: variant index, then the length-prefixed key.
    Bytes enc = encode_hybrid_payload(offer);
    ASSERT_EQ(enc.size(), 1u + 2u + 1184u);
    EXPECT_EQ(enc[0], 0);
    EXPECT_EQ(enc[1], 0xa0);  // 1184 as LEB128: a0 09
    EXPECT_EQ(enc[2], 0x09);
    auto back = decode_hybrid_payload(enc);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(std::get<KemOffer>(**back).encaps_key, kp.encaps_key);
    Bytes trailing = enc;
    trailing.push_back(0);
    EXPECT_EQ(decode_hybrid_payload(trailing).error(), DmError(DmErrorKind::Malformed));
    std::optional<HybridElement> short_offer = KemOffer{Bytes(1183, 1)};
    EXPECT_EQ(decode_hybrid_payload(encode_hybrid_payload(short_offer)).error(),
              DmError(DmErrorKind::Malformed));
    std::optional<HybridElement> short_answer = KemAnswer{Bytes(1087, 1), {}};
    EXPECT_EQ(decode_hybrid_payload(encode_hybrid_payload(short_answer)).error(),
              DmError(DmErrorKind::Malformed));
    EXPECT_EQ(decode_hybrid_payload(Bytes{2}).error(), DmError(DmErrorKind::Malformed));
    EXPECT_EQ(decode_hybrid_payload(Bytes{0, 0xff, 0xff, 0xff, 0x7f}).error(),
              DmError(DmErrorKind::Malformed));
    auto empty = decode_hybrid_payload({});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
}

}  // namespace
}  // namespace velmora::dm

namespace velmora::dm {
namespace {

static_assert(std::is_same_v<decltype(DmHandshake::ephemeral), Secret<32>>);
static_assert(std::is_same_v<decltype(KemKeyPair::decaps_key), SecretBytes>);
static_assert(std::is_same_v<decltype(PqEncapsulation::shared), Secret<32>>);

}  // namespace
}  // namespace velmora::dm
