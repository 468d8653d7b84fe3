#include "core/dm/receive_window.h"

#include <gtest/gtest.h>

#include "core/dm/test_support.h"

namespace velmora::dm {
namespace {

using test::run32;

ByteArray<32> key(uint8_t k) {
    return run32(k).array();
}
ByteArray<32> digest(uint32_t n) {
    ByteArray<32> d{};
    for (int i = 0; i < 4; ++i) d[static_cast<std::size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    d[31] = 0xdd;
    return d;
}

DmResult<uint32_t> place(ReceiveWindow& w, uint8_t k, uint32_t prev, uint32_t number) {
    return receive_window_update(w, RatchetHeader{key(k), prev, number},
                                 digest(number + 1000u * k));
}

// A refusal, with the window's stored form compared before and after.
DmErrorKind refused(ReceiveWindow& w, uint8_t k, uint32_t prev, uint32_t number) {
    Bytes before = encode(w);
    auto r = place(w, k, prev, number);
    EXPECT_FALSE(r);
    EXPECT_EQ(encode(w), before) << "a refusal changed the window";
    return r ? DmErrorKind::Malformed : r.error().kind;
}

TEST(ReceiveWindow, AcceptsWithin128AheadOnce) {
    ReceiveWindow w;
    EXPECT_EQ(refused(w, 1, 0, 129), DmErrorKind::NotAllowed);
    EXPECT_EQ(place(w, 1, 0, 128).value(), 128u);
    EXPECT_EQ(place(w, 1, 0, 0).value(), 0u);
    EXPECT_EQ(w.received, 1u);
    EXPECT_EQ(place(w, 1, 0, 129).value(), 129u);
    EXPECT_EQ(refused(w, 1, 0, 0), DmErrorKind::NotAllowed) << "below received";
    EXPECT_EQ(refused(w, 1, 0, 128), DmErrorKind::NotAllowed) << "already arrived";
}

TEST(ReceiveWindow, SealedFrameSequences) {
    ReceiveWindow w;
    const std::pair<uint32_t, uint32_t> steps[] = {{0, 1}, {2, 1}, {1, 3}};
    for (auto [number, received] : steps) {
        EXPECT_EQ(place(w, 1, 0, number).value(), number);
        EXPECT_EQ(w.received, received);
    }
    EXPECT_TRUE(w.early.empty());

    ReceiveWindow d;
    for (uint32_t n : {2u, 1u, 0u}) ASSERT_TRUE(place(d, 1, 0, n));
    EXPECT_EQ(d.received, 3u);
    EXPECT_TRUE(d.early.empty());
}

TEST(ReceiveWindow, ChainBases) {
    ReceiveWindow w;
    ASSERT_TRUE(place(w, 1, 0, 0));  // the first key has base 0 whatever its span says
    EXPECT_EQ(w.chain_bases[0].base, 0u);
    w.chain_bases = {{key(1), 0}, {key(2), 20}};
    EXPECT_EQ(place(w, 3, 10, 0).value(), 30u) << "last base 20 plus span 10";
    EXPECT_EQ(place(w, 3, 99, 1).value(), 31u) << "a known key keeps its base";
    // A base or number past 32 bits.
    ReceiveWindow o;
    o.received = UINT32_MAX - 5;
    o.chain_bases = {{key(1), UINT32_MAX - 5}};
    EXPECT_EQ(refused(o, 2, 10, 0), DmErrorKind::SequenceExhausted);
    EXPECT_EQ(refused(o, 1, 0, 6), DmErrorKind::SequenceExhausted);
    for (uint32_t n = 1; n <= 5; ++n) ASSERT_TRUE(place(o, 1, 0, n));  // up to 2^32 - 1
    EXPECT_EQ(refused(o, 1, 0, 0), DmErrorKind::SequenceExhausted) << "received cannot pass 2^32-1";
}

TEST(ReceiveWindow, PruningKeepsDigestsOfTheLast128) {
    ReceiveWindow w;
    w.received = 300;
    w.seen = {{digest(172), 172}, {digest(173), 173}};
    w.delivered = {{digest(172), 172}, {digest(173), 173}};
    prune_receive_digests(w);
    EXPECT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen.begin()->second, 173u);
    EXPECT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered.begin()->second, 173u);
    ReceiveWindow young;
    young.received = 127;
    young.seen = {{digest(0), 0}};
    prune_receive_digests(young);
    EXPECT_EQ(young.seen.size(), 1u);
}

TEST(ReceiveWindow, ChainBasePruning) {
    ReceiveWindow w;
    w.received = 25;
    w.chain_bases = {{key(1), 0}, {key(2), 10}, {key(3), 20}, {key(4), 30}};
    prune_receive_digests(w);
    ASSERT_EQ(w.chain_bases.size(), 2u) << "the range holding 25 and the last one stay";
    EXPECT_EQ(w.chain_bases[0].base, 20u);
    EXPECT_EQ(w.chain_bases[1].base, 30u);
}

TEST(ReceiveWindow, A65thSurvivingBaseIsRefusedAndNothingKept) {
    ReceiveWindow w;
    for (uint8_t k = 0; k < 64; ++k) w.chain_bases.push_back({key(k), k});
    // Every base lies ahead of received 0, so pruning keeps them all.
    Bytes before = encode(w);
    EXPECT_EQ(refused(w, 200, 1, 0), DmErrorKind::NotAllowed);
    EXPECT_EQ(encode(w), before);
    // The same frame later, once the window has moved on, is not taken for a repeat.
    w.received = 63;
    EXPECT_EQ(place(w, 200, 1, 0).value(), 64u);
}

TEST(ReceiveWindow, AlternatingTurnsKeepAtMostTwoBases) {
    ReceiveWindow w;
    for (uint32_t turn = 0; turn < 500; ++turn) {
        auto s = place(w, static_cast<uint8_t>(turn % 250), turn == 0 ? 0 : 1, 0);
        ASSERT_TRUE(s) << turn;
        EXPECT_EQ(*s, turn);
        ASSERT_LE(w.chain_bases.size(), 2u);
    }
    EXPECT_EQ(w.received, 500u);
    EXPECT_LE(w.seen.size(), 128u);
}

TEST(PairState, StoredFormRoundTrips) {
    test::ScriptedRandom rng(3);
    auto [a, b] = test::start_pair(rng);
    PairState p;
    p.peer = Id32::from(run32(0x70).view());
    p.ratchet = std::move(a);
    p.next_seq = 7;
    ASSERT_TRUE(place(p.window, 1, 0, 2));
    p.window.delivered[digest(2)] = 2;
    Bytes enc = encode(p);
    auto back = decode_exact<PairState>(enc);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    EXPECT_EQ(encode(*back), enc);
    // The window's tail as the row holds it: received, bases, early set, seen and delivered.
    Bytes tail = concat({Bytes{0}, Bytes{1}, key(1), Bytes{0}, Bytes{1, 2}, Bytes{1}, digest(1002),
                         Bytes{2}, Bytes{1}, digest(2), Bytes{2}});
    EXPECT_EQ(test::hex(ByteView(enc).last(tail.size())), test::hex(tail));
    // A row whose ratchet the send path could not use is refused.
    p.ratchet.send_secret.reset();
    EXPECT_FALSE(decode_exact<PairState>(encode(p)));
}

}  // namespace
}  // namespace velmora::dm
