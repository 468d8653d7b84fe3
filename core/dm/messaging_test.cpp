#include <gtest/gtest.h>

#include "core/dm/two_engines.h"

// g++ 12 takes the move of a frame variant holding a byte list for a read of uninitialised
// storage (the same false alarm the frame decoder silences).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {
namespace {

using test::TwoEngines;

Bytes body_of(int n, std::size_t len = 12) {
    Bytes b(len, static_cast<uint8_t>(n));
    b[0] = static_cast<uint8_t>(n >> 8);
    return b;
}

std::size_t outbox_size(test::Side& s, const Id32& peer) {
    return s.engine->pairs.at(peer).outbox.size();
}

TEST(DmMessaging, TwoHundredMessagesInRandomTurnsArriveOnceInOrder) {
    TwoEngines t(3);
    t.link_up();
    std::vector<Bytes> sent_by_a, sent_by_b;
    test::ScriptedRandom turns(99);
    for (int i = 0; i < 200; ++i) {
        uint8_t r[2];
        turns.fill(MutByteView(r, 2));
        bool from_a = r[0] & 1;
        Bytes body = body_of(i);
        auto id = t.send(from_a ? t.a : t.b, body);
        ASSERT_TRUE(id) << to_text(id.error());
        (from_a ? sent_by_a : sent_by_b).push_back(body);
        if (r[1] % 3 == 0) {
            ASSERT_TRUE(t.settle());
        }
    }
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.b.history.received_bodies(), sent_by_a);
    EXPECT_EQ(t.a.history.received_bodies(), sent_by_b);
    EXPECT_EQ(outbox_size(t.a, t.b.ghost), 0u);
    EXPECT_EQ(outbox_size(t.b, t.a.ghost), 0u);
    // Every message ended Sent.
    std::size_t sent_states = 0;
    for (const auto& [id, state] : t.a.messages.set_calls)
        sent_states += state == DeliveryState::Sent;
    EXPECT_EQ(sent_states, sent_by_a.size());
    EXPECT_TRUE(t.no_key_reused());
}

TEST(DmMessaging, UnacknowledgedFramesGoOutAgainOnTheNextLinkAndAcrossRestarts) {
    TwoEngines t(4);
    t.link_up();
    ASSERT_TRUE(t.send(t.a, body_of(1)));
    ASSERT_TRUE(t.send(t.a, body_of(2)));
    t.link_down();                         // both frames lost in flight
    ASSERT_TRUE(t.send(t.a, body_of(3)));  // queued while the link is down
    EXPECT_EQ(outbox_size(t.a, t.b.ghost), 3u);
    t.reload(t.a);
    t.reload(t.b);
    EXPECT_EQ(outbox_size(t.a, t.b.ghost), 3u);
    t.link_up();
    ASSERT_EQ(t.to_b.size(), 3u);
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.b.history.received_bodies(),
              (std::vector<Bytes>{body_of(1), body_of(2), body_of(3)}));
    EXPECT_EQ(outbox_size(t.a, t.b.ghost), 0u);
    // The conversation goes on after the restart in both directions.
    ASSERT_TRUE(t.send(t.b, body_of(4)));
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.a.history.received_bodies(), std::vector<Bytes>{body_of(4)});
    EXPECT_TRUE(t.no_key_reused());
}

TEST(DmMessaging, ADuplicatedFrameOnlyRepeatsTheAcknowledgement) {
    TwoEngines t(5);
    t.link_up();
    ASSERT_TRUE(t.send(t.a, body_of(1)));
    wire::DmFrame copy = t.to_b.front().frame;
    ASSERT_TRUE(t.settle());
    Bytes row = t.pair_row(t.b);
    ASSERT_TRUE(t.receive(t.b, copy));
    ASSERT_EQ(t.to_a.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<wire::DmAck>(t.to_a.front().frame.v));
    EXPECT_EQ(t.b.history.received_bodies().size(), 1u);
    EXPECT_EQ(t.pair_row(t.b), row);
    ASSERT_TRUE(t.settle());
}

TEST(DmMessaging, ATamperedFrameFailsAndLeavesThePairRowAsItWas) {
    TwoEngines t(6);
    t.link_up();
    ASSERT_TRUE(t.send(t.a, body_of(1)));
    wire::DmFrame genuine = t.to_b.front().frame;
    wire::DmFrame bad = genuine;
    std::get<wire::DmSealed>(bad.v).ciphertext[3] ^= 1;
    t.to_b.clear();
    Bytes row = t.pair_row(t.b);
    auto r = t.receive(t.b, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_text(r.error()), "decrypt failed");
    EXPECT_FALSE(t.b.engine->pairs.at(t.a.ghost).transport);  // the stream was closed
    EXPECT_EQ(t.pair_row(t.b), row);
    t.link_up();  // the genuine frame is sent again and opens
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.b.history.received_bodies(), std::vector<Bytes>{body_of(1)});
}

TEST(DmMessaging, AFailedCommitAfterAReceiveDeliversTheRetryOnce) {
    TwoEngines t(7);
    t.fail_commit_after_restart(t.b, 1);  // the first receive step's commit fails
    t.link_up();
    ASSERT_TRUE(t.send(t.a, body_of(1)));
    EXPECT_FALSE(t.settle());
    EXPECT_TRUE(t.b.history.received_bodies().empty());
    t.link_up();
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.b.history.received_bodies(), std::vector<Bytes>{body_of(1)});
    EXPECT_EQ(outbox_size(t.a, t.b.ghost), 0u);
}

// Seals raw plaintext with A's own pair state, as a build with another payload would.
wire::DmFrame seal_raw(TwoEngines& t, const Bytes& plain) {
    DmPair& pair = t.a.engine->pairs.at(t.b.ghost);
    ByteArray<16> ad = scope16(scope_pair_id(*t.a.engine->peers.at(t.b.ghost).pair_secret));
    auto sealed = ratchet_encrypt(pair.state.ratchet, ByteView(plain), ByteView(ad), *t.a.rng);
    EXPECT_TRUE(sealed);
    ++pair.state.next_seq;
    return wire::DmFrame{to_sealed_frame(std::move(*sealed))};
}

TEST(DmMessaging, AFrameThatCanNeverBeDeliveredIsAcknowledgedAndThePairGoesOn) {
    TwoEngines t(8);
    t.link_up();
    const Bytes cases[] = {
        Bytes{1, 0, 0, 0},  // a payload variant this build does not know
        [] {                // non-zero padding after a message
            vault::MessagePayload m;
            Bytes b = encode(DmPayload{m});
            b.push_back(7);
            return b;
        }(),
    };
    for (const Bytes& plain : cases) {
        ASSERT_TRUE(t.receive(t.b, seal_raw(t, plain)));
        ASSERT_EQ(t.to_a.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<wire::DmAck>(t.to_a.front().frame.v));
        t.to_a.clear();
    }
    EXPECT_TRUE(t.b.history.received_bodies().empty());
    ASSERT_TRUE(t.send(t.a, body_of(9)));
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.b.history.received_bodies(), std::vector<Bytes>{body_of(9)});
}

TEST(DmMessaging, AckAndFrameLimits) {
    TwoEngines t(9);
    t.link_up();
    ASSERT_TRUE(t.send(t.a, body_of(1)));
    t.to_b.clear();
    uint32_t next = t.a.engine->pairs.at(t.b.ghost).state.next_seq;
    auto r = t.receive(t.a, wire::DmFrame{wire::DmAck{next}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DmErrorKind::Malformed);
    t.link_up();
    t.to_b.clear();
    EXPECT_TRUE(t.receive(t.a, wire::DmFrame{wire::DmAck{next - 1}}));
    EXPECT_EQ(outbox_size(t.a, t.b.ghost), 0u);

    // A frame of 98,304 encoded bytes is taken in; 98,305 is TooLarge.
    auto sized = [](std::size_t total) {
        wire::DmHandshake h;
        h.message.resize(total - 1 - 3);  // kind byte, three-byte length
        return wire::DmFrame{h};
    };
    ASSERT_EQ(wire::dm_frame_encoded_size(sized(98304)), 98304u);
    auto big = t.receive(t.a, sized(98305));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, DmErrorKind::TooLarge);
    t.link_up();
    auto at_limit = t.receive(t.a, sized(98304));
    ASSERT_FALSE(at_limit);
    EXPECT_NE(at_limit.error().kind, DmErrorKind::TooLarge);
}

TEST(DmMessaging, PaddingBuckets) {
    struct Case {
        std::size_t plain;
        bool is_short;
        std::size_t padded;
    };
    const Case cases[] = {
        {256, false, 256},     {257, false, 1024},   {257, true, 1024},    {129, true, 256},
        {1, true, 64},         {65, true, 128},      {1, false, 256},      {65536, false, 65536},
        {65537, false, 65537}, {16385, true, 65536}, {4097, false, 16384},
    };
    for (const Case& c : cases)
        EXPECT_EQ(padded_length(c.plain, c.is_short), c.padded) << c.plain << " " << c.is_short;
}

TEST(DmMessaging, MessageRecordLimit) {
    TwoEngines t(10);
    vault::MessagePayload m;
    m.body.resize(61440);
    std::size_t overhead = measure_message_record(m) - 61440;
    m.body.resize(61440 - overhead);
    ASSERT_EQ(measure_message_record(m), 61440u);
    test::ScriptedRandom rng(1);
    EXPECT_TRUE(seal_dm_message(*t.a.engine, t.b.ghost, DmPayload{m}, rng));
    m.body.push_back(0);
    auto over = seal_dm_message(*t.a.engine, t.b.ghost, DmPayload{m}, rng);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, DmErrorKind::TooLarge);
    m.body.resize(4);
    m.channel = 1;
    EXPECT_EQ(seal_dm_message(*t.a.engine, t.b.ghost, DmPayload{m}, rng).error().kind,
              DmErrorKind::Malformed);
}

TEST(DmMessaging, AShortFrameWaitsForALinkThatReadsIt) {
    TwoEngines t(11);
    t.revision = 11;
    t.link_up();
    ASSERT_TRUE(t.send(t.a, body_of(1, 4)));  // sealed into the 64-byte bucket
    ASSERT_EQ(t.to_b.size(), 1u);
    EXPECT_EQ(std::get<wire::DmSealed>(t.to_b.front().frame.v).ciphertext.size(), 80u);
    t.link_down();
    t.revision = 10;
    t.link_up();
    EXPECT_TRUE(t.to_b.empty());                // it waits
    ASSERT_TRUE(t.send(t.a, body_of(2, 300)));  // a larger frame goes out
    ASSERT_EQ(t.to_b.size(), 1u);
    t.link_down();
    t.revision = 11;
    t.link_up();
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.b.history.received_bodies(), (std::vector<Bytes>{body_of(1, 4), body_of(2, 300)}));
}

TEST(DmMessaging, SendingTheSameMessageTwiceEmitsNothing) {
    TwoEngines t(12);
    t.link_up();
    vault::MessagePayload m;
    m.nonce[0] = 5;
    m.body = body_of(1);
    auto first = t.step(t.a, [&](vault::VaultTxn& x) {
        return send_dm_message(*t.a.engine, x, t.a.history, t.a.ghost, t.b.ghost, m, *t.a.rng,
                               t.now);
    });
    ASSERT_TRUE(first);
    auto second = t.step(t.a, [&](vault::VaultTxn& x) {
        return send_dm_message(*t.a.engine, x, t.a.history, t.a.ghost, t.b.ghost, m, *t.a.rng,
                               t.now);
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message_id, first->message_id);
    EXPECT_TRUE(second->outputs.actions.empty());
    EXPECT_EQ(outbox_size(t.a, t.b.ghost), 1u);
    auto wrong = t.step(t.a, [&](vault::VaultTxn& x) {
        return send_dm_message(*t.a.engine, x, t.a.history, t.b.ghost, t.b.ghost, m, *t.a.rng,
                               t.now);
    });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, DmErrorKind::IdentityBinding);
}

}  // namespace
}  // namespace velmora::dm
