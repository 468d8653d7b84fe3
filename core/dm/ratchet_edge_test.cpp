// The ratchet's refusals, each leaving the stored state byte-identical, and its stored form.
#include <gtest/gtest.h>

#include <string>

#include "core/dm/ratchet.h"
#include "core/dm/test_support.h"
#include "platform/crypto/x25519.h"

namespace velmora::dm {
namespace {

using test::run32;

const Bytes kAd(16, 0x33);

struct Msg {
    RatchetHeader h;
    Bytes ct;
};

Msg seal(RatchetState& s, RandomSource& rng, std::string_view text = "hi") {
    auto m = ratchet_encrypt(
        s, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), kAd, rng);
    EXPECT_TRUE(m);
    return Msg{m->header, m->ciphertext};
}

std::expected<SecretBytes, RatchetError> open(RatchetState& s, const Msg& m, uint64_t now = 1000,
                                              ByteView ad = kAd) {
    return ratchet_decrypt(s, m.h, m.ct, ad, now);
}

// The refusal, with the state's stored form compared before and after.
RatchetError refused(RatchetState& s, const Msg& m, uint64_t now = 1000, ByteView ad = kAd) {
    Bytes before = test::encode_state(s);
    auto r = open(s, m, now, ad);
    EXPECT_FALSE(r);
    EXPECT_EQ(test::encode_state(s), before) << "a refusal changed the state";
    return r ? RatchetError::Decrypt : r.error();
}

// One full round: a sends, b opens, b sends, a opens: one new ratchet key at each side.
void round_trip(RatchetState& a, RatchetState& b, RandomSource& rng) {
    Msg x = seal(a, rng);
    ASSERT_TRUE(open(b, x));
    Msg y = seal(b, rng);
    ASSERT_TRUE(open(a, y));
}

TEST(RatchetEdges, Replays) {
    test::ScriptedRandom rng(7);
    auto [a, b] = test::start_pair(rng);
    Msg first = seal(b, rng);  // on the first chain, before b has received anything
    ASSERT_TRUE(open(a, first));
    EXPECT_EQ(refused(a, first), RatchetError::Duplicate) << "current chain";
    round_trip(a, b, rng);  // b's first chain is now retired at a
    EXPECT_EQ(refused(a, first), RatchetError::Duplicate) << "retired chain";
    Msg beyond = first;
    beyond.h.message_number = 1;  // the retired chain's final_count is 1
    EXPECT_EQ(refused(a, beyond), RatchetError::Decrypt);
    beyond.h.message_number = 40;
    EXPECT_EQ(refused(a, beyond), RatchetError::Decrypt);
}

TEST(RatchetEdges, SkippedKeyLimits) {
    test::ScriptedRandom rng(8);
    auto [a, b] = test::start_pair(rng);
    std::vector<Msg> sent;
    for (int i = 0; i < 1003; ++i) sent.push_back(seal(b, rng));
    EXPECT_EQ(refused(a, sent[1001]), RatchetError::TooManySkipped) << "a skip of 1,001";
    ASSERT_TRUE(open(a, sent[600]));  // 600 keys kept
    EXPECT_EQ(a.skipped.size(), 600u);
    EXPECT_EQ(refused(a, sent[1002]), RatchetError::TooManySkipped) << "601 + 600 > 1000";
    ASSERT_TRUE(open(a, sent[1001]));  // 400 more: exactly 1,000
    EXPECT_EQ(a.skipped.size(), 1000u);
    ASSERT_TRUE(open(a, sent[3]));
    EXPECT_EQ(a.skipped.size(), 999u);
    EXPECT_EQ(refused(a, sent[3]), RatchetError::Duplicate) << "each key opens one message";
}

TEST(RatchetEdges, SkippedKeysExpireAfterSevenDays) {
    test::ScriptedRandom rng(9);
    auto [a, b] = test::start_pair(rng);
    Msg m0 = seal(b, rng);
    Msg m1 = seal(b, rng);
    ASSERT_TRUE(open(a, m1, 5000));  // m0's key stored at 5000
    RatchetState late = a.clone();
    EXPECT_TRUE(open(a, m0, 5000 + 604799));
    EXPECT_EQ(refused(late, m0, 5000 + 604800), RatchetError::Duplicate);
    EXPECT_EQ(late.skipped.size(), 1u) << "the expiry of a refused receive is not kept";
}

TEST(RatchetEdges, SkippedListOrderAfterExpiryAndUse) {
    test::ScriptedRandom rng(17);
    auto [a, b] = test::start_pair(rng);
    std::vector<Msg> m;
    for (int i = 0; i < 8; ++i) m.push_back(seal(b, rng));
    ASSERT_TRUE(open(a, m[2], 1000));  // keeps 0 and 1, stored at 1000
    ASSERT_TRUE(open(a, m[7], 2000));  // keeps 3 to 6, stored at 2000
    auto numbers = [&] {
        std::vector<uint32_t> out;
        for (const SkippedKey& k : a.skipped) out.push_back(k.number);
        return out;
    };
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{0, 1, 3, 4, 5, 6}));
    Msg bent = m[4];
    bent.ct[0] ^= 1;
    EXPECT_EQ(refused(a, bent, 1000 + 604800), RatchetError::Decrypt);
    // 0 and 1 expire keeping the others' order; the used key's place goes to the last one.
    ASSERT_TRUE(open(a, m[4], 1000 + 604800));
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{3, 6, 5}));
    // A new chain's keys are appended after the expiry of the old ones.
    ASSERT_TRUE(open(b, seal(a, rng), 1000));
    Msg n0 = seal(b, rng);
    Msg n1 = seal(b, rng);
    ASSERT_TRUE(open(a, n1, 2000 + 604800));
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(a.skipped[0].ratchet_key, n0.h.ratchet_key);
}

TEST(RatchetEdges, TwoNewKeysWithoutASendBetween) {
    test::ScriptedRandom rng(10);
    auto [a, b] = test::start_pair(rng);
    round_trip(a, b, rng);
    ASSERT_TRUE(open(b, seal(a, rng)));  // b must draw a new sending key on its next send
    RatchetState b2 = b.clone();
    Msg one = seal(b, rng);
    Msg other = seal(b2, rng);  // another key drawn from the same state
    ASSERT_NE(one.h.ratchet_key, other.h.ratchet_key);
    ASSERT_TRUE(open(a, one));
    EXPECT_EQ(refused(a, other), RatchetError::Decrypt);
}

TEST(RatchetEdges, TamperedHeaderOrAssociatedData) {
    test::ScriptedRandom rng(11);
    auto [a, b] = test::start_pair(rng);
    round_trip(a, b, rng);
    seal(a, rng);  // one lost message so the previous chain length matters
    Msg m = seal(a, rng);
    Msg key = m, prev = m, number = m, body = m;
    key.h.ratchet_key[5] ^= 1;
    prev.h.prev_chain_len += 1;
    number.h.message_number += 1;
    body.ct[0] ^= 1;
    EXPECT_EQ(refused(b, key), RatchetError::Decrypt);
    EXPECT_EQ(refused(b, prev), RatchetError::Decrypt);
    EXPECT_EQ(refused(b, number), RatchetError::Decrypt);
    EXPECT_EQ(refused(b, body), RatchetError::Decrypt);
    Bytes other_ad = kAd;
    other_ad[15] ^= 0x80;
    EXPECT_EQ(refused(b, m, 1000, other_ad), RatchetError::Decrypt);
    Msg short_ct = m;
    short_ct.ct.resize(15);
    EXPECT_EQ(refused(b, short_ct), RatchetError::Decrypt);
    ASSERT_TRUE(open(b, m));
    EXPECT_EQ(refused(b, prev), RatchetError::Duplicate) << "its chain is now the current one";
}

TEST(RatchetEdges, RetiredChainForgottenAfter64Steps) {
    test::ScriptedRandom rng(12);
    auto [a, b] = test::start_pair(rng);
    Msg early = seal(b, rng);
    ASSERT_TRUE(open(a, early));
    round_trip(a, b, rng);  // b's first chain retired at a
    for (int i = 0; i < 63; ++i) round_trip(a, b, rng);
    EXPECT_EQ(a.retired.size(), 64u);
    EXPECT_EQ(refused(a, early), RatchetError::Duplicate) << "still remembered";
    round_trip(a, b, rng);
    EXPECT_EQ(a.retired.size(), 64u);
    RatchetError late = refused(a, early);
    EXPECT_TRUE(late == RatchetError::Decrypt || late == RatchetError::TooManySkipped);
}

TEST(RatchetEdges, SendRefusals) {
    test::ScriptedRandom rng(13);
    auto [a, b] = test::start_pair(rng);
    a.send_count = UINT32_MAX;
    auto m = ratchet_encrypt(a, Bytes{1}, kAd, rng);
    ASSERT_FALSE(m);
    EXPECT_EQ(to_text(m.error()), "DM sending chain exhausted");
    EXPECT_EQ(to_text(RatchetSendError::PlaintextTooLarge), "DM plaintext exceeds AEAD limit");
    EXPECT_EQ(to_text(RatchetSendError::InvalidRemoteKey), "invalid remote ratchet key");
    // A low-order remote key that a damaged row could hold: refused, state unchanged.
    RatchetState r;
    r.root_key = run32(1);
    r.remote_key = ByteArray<32>{};  // the zero point
    Bytes before = test::encode_state(r);
    auto low = ratchet_encrypt(r, Bytes{1}, kAd, rng);
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error(), RatchetSendError::InvalidRemoteKey);
    EXPECT_EQ(test::encode_state(r), before);
}

TEST(RatchetStored, GoldenFormAndRoundTrip) {
    RatchetState s;
    s.root_key = run32(0x00);
    s.remote_key = run32(0x20).array();
    s.recv_chain = run32(0x40);
    s.send_count = 1;
    s.recv_count = 300;
    s.prev_send_count = 2;
    s.skipped.push_back(SkippedKey{run32(0x20).array(), 5, 1000, run32(0x60).array()});
    s.retired.push_back(RetiredChain{run32(0x80).array(), 7});
    auto h = [](uint8_t first) { return test::hex(run32(first).view()); };
    std::string golden = h(0x00) + "00" + "01" + h(0x20) + "00" + "01" + h(0x40) + "01" + "ac02" +
                         "02" + "01" + h(0x20) + "05" + "e807" + h(0x60) + "01" + h(0x80) + "07";
    Bytes enc = test::encode_state(s);
    EXPECT_EQ(test::hex(enc), golden);
    auto back = decode_exact<RatchetState>(enc);
    ASSERT_TRUE(back);
    EXPECT_EQ(test::encode_state(*back), enc);

    test::ScriptedRandom rng(14);
    auto [a, b] = test::start_pair(rng);
    auto a2 = decode_exact<RatchetState>(test::encode_state(a));
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2->send_public, a.send_public) << "the sending public key is computed on reading";
}

TEST(RatchetStored, StatesTheSendPathCannotUseAreRefused) {
    test::ScriptedRandom rng(15);
    auto [a, b] = test::start_pair(rng);
    auto refuses = [](const RatchetState& s) {
        return !decode_exact<RatchetState>(test::encode_state(s)).has_value();
    };
    EXPECT_FALSE(refuses(a));
    EXPECT_FALSE(refuses(b));
    RatchetState no_secret = a.clone();
    no_secret.send_secret.reset();
    EXPECT_TRUE(refuses(no_secret)) << "a sending chain without its secret";
    RatchetState nothing = b.clone();
    nothing.send_chain.reset();
    EXPECT_TRUE(refuses(nothing)) << "neither a sending chain nor a remote key";
    RatchetState many = a.clone();
    many.skipped.resize(1001);
    EXPECT_TRUE(refuses(many));
    many.skipped.resize(1000);
    EXPECT_FALSE(refuses(many));
    RatchetState retired = a.clone();
    retired.retired.resize(65);
    EXPECT_TRUE(refuses(retired));
    retired.retired.resize(64);
    EXPECT_FALSE(refuses(retired));
    Bytes enc = test::encode_state(a);
    for (std::size_t n = 0; n < enc.size(); ++n)
        EXPECT_FALSE(decode_exact<RatchetState>(ByteView(enc.data(), n))) << n;
}

TEST(RatchetStored, WipeEmptiesEverything) {
    test::ScriptedRandom rng(16);
    auto [a, b] = test::start_pair(rng);
    seal(b, rng);
    ASSERT_TRUE(open(a, seal(b, rng)));
    ASSERT_FALSE(a.skipped.empty());
    wipe_ratchet(a);
    EXPECT_EQ(a.root_key, Secret<32>());
    EXPECT_FALSE(a.send_secret || a.send_chain || a.recv_chain || a.remote_key);
    EXPECT_TRUE(a.skipped.empty() && a.retired.empty());
    EXPECT_EQ(a.skipped.capacity(), 0u);
    EXPECT_EQ(a.send_count + a.recv_count + a.prev_send_count, 0u);
}

}  // namespace
}  // namespace velmora::dm

namespace velmora::dm {
namespace {

// Every holder of key material releases it through a wiping type: the skipped keys in one
// wiping buffer, the handshake's ephemeral copy and the decapsulation key in their own.
static_assert(std::is_same_v<SkippedKeys::allocator_type, SecureAllocator<SkippedKey>>);
static_assert(std::is_same_v<decltype(RatchetState::root_key), Secret<32>>);
static_assert(std::is_same_v<decltype(RatchetState::send_chain), std::optional<Secret<32>>>);

}  // namespace
}  // namespace velmora::dm
