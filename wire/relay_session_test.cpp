#include "wire/relay_session.h"

#include <gtest/gtest.h>

namespace velmora::wire {
namespace {

// Two ends of one session, keyed directly: the handshake test drives the real handshake.
struct Pair {
    RelaySession node;
    noise::CipherState relay_send;
    Pair() {
        Secret<32> up, down;
        up[0] = 1;
        down[0] = 2;
        node.send = noise::CipherState(up.clone());
        node.receive = noise::CipherState(down.clone());
        relay_send = noise::CipherState(std::move(down));
        node.session_id = {1, 2, 3, 4};
    }
    Bytes datagram(uint64_t c, ByteView msg = {}) {
        SignedWriter w;
        w.u8(0x21);
        w.bytes(node.session_id);
        w.be64(c);
        w.bytes(*relay_send.encrypt_with_nonce(c, {}, msg));
        return w.take();
    }
};

TEST(RelayTransport, LengthsKindsAndSessions) {
    Pair p;
    EXPECT_EQ(relay_transport_open(p.node, Bytes(28, 0x21)).error().kind, WireErrorKind::BadLength);
    EXPECT_EQ(relay_transport_open(p.node, Bytes(1201, 0x21)).error().kind,
              WireErrorKind::BadLength);
    Bytes hs = p.datagram(0);
    hs[0] = 0x20;
    EXPECT_EQ(to_text(relay_transport_open(p.node, hs).error()), "unknown type 0x20");
    Bytes foreign = p.datagram(0);
    foreign[4] ^= 1;
    EXPECT_EQ(relay_transport_open(p.node, foreign).error().kind, WireErrorKind::ForeignSession);
    Bytes max = p.datagram(0);
    std::fill(max.begin() + 5, max.begin() + 13, 0xff);
    EXPECT_EQ(relay_transport_open(p.node, max).error().kind, WireErrorKind::NonceExhausted);
    Bytes empty = p.datagram(0);
    EXPECT_EQ(empty.size(), 29u);
    EXPECT_EQ(relay_transport_open(p.node, empty)->size(), 0u);
    EXPECT_EQ(relay_transport_seal(p.node, Bytes(1172, 0)).error().kind, WireErrorKind::BadLength);
    EXPECT_EQ(relay_transport_seal(p.node, Bytes(1171, 0))->size(), 1200u);
}

TEST(RelayTransport, ReplayWindowEdges) {
    struct Step {
        uint64_t counter;
        bool accepted;
    };
    const std::vector<Step> steps = {
        {5000, true}, {5000, false}, {3977, true},  {3976, false}, {4999, true},  {3977, false},
        {100, false}, {6024, true},  {5000, false}, {5001, true},  {5000, false},
    };
    Pair p;
    for (const auto& s : steps) {
        auto r = relay_transport_open(p.node, p.datagram(s.counter, Bytes{1}));
        EXPECT_EQ(r.has_value(), s.accepted) << s.counter;
        if (!s.accepted) {
            EXPECT_EQ(r.error().kind, WireErrorKind::Replay) << s.counter;
        }
    }
    Pair q;
    for (auto [c, ok] : std::vector<std::pair<uint64_t, bool>>{
             {100, true}, {3000, true}, {2500, true}, {100, false}, {2500, false}, {1977, true}})
        EXPECT_EQ(relay_transport_open(q.node, q.datagram(c)).has_value(), ok) << c;
    // A jump of the whole window width forgets everything behind it.
    Pair j;
    ASSERT_TRUE(relay_transport_open(j.node, j.datagram(10)));
    ASSERT_TRUE(relay_transport_open(j.node, j.datagram(10 + 1024)));
    EXPECT_EQ(j.node.window.bits[0], 1u);
    for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(j.node.window.bits[i], 0u);
}

TEST(RelayTransport, BadTagLeavesTheWindowAlone) {
    Pair p;
    ASSERT_TRUE(relay_transport_open(p.node, p.datagram(7)));
    ReplayWindow before = p.node.window;
    Bytes forged = p.datagram(9, Bytes{1, 2});
    forged.back() ^= 1;
    EXPECT_EQ(relay_transport_open(p.node, forged).error().kind, WireErrorKind::Decrypt);
    EXPECT_EQ(p.node.window, before);
    EXPECT_TRUE(relay_transport_open(p.node, p.datagram(9, Bytes{1, 2})));
}

TEST(RelayTransport, SendCounterRunsOutOnce) {
    Pair p;
    p.node.send_counter = UINT64_MAX - 1;
    auto last = relay_transport_seal(p.node, Bytes{1});
    ASSERT_TRUE(last);
    EXPECT_EQ(ByteView(*last).subspan(5, 8)[7], 0xfe);
    EXPECT_EQ(relay_transport_seal(p.node, Bytes{1}).error().kind, WireErrorKind::NonceExhausted);
    EXPECT_EQ(relay_transport_seal(p.node, Bytes{1}).error().kind, WireErrorKind::NonceExhausted);
}

}  // namespace
}  // namespace velmora::wire
