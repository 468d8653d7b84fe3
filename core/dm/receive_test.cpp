#include "core/dm/receive.h"

#include <gtest/gtest.h>

#include "core/dm/two_engines.h"
#include "platform/crypto/blake3.h"

// g++ 12 takes the move of a frame variant holding a byte list for a read of uninitialised
// storage (the same false alarm the frame decoder silences).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {
namespace {

using test::TwoEngines;

TEST(DmReceive, TheAcceptedTagCompletesAnAcceptance) {
    TwoEngines t(21);
    t.b.engine->peers.at(t.a.ghost).admission = DmAdmission::Accepting;
    t.link_up();
    const StreamContext& ctx = t.b.engine->pairs.at(t.a.ghost).transport->context;
    const Secret<32>& secret = *t.b.engine->peers.at(t.a.ghost).pair_secret;
    // The tag is keyed BLAKE3 over the label, the scope id and the binding.
    Bytes input = to_bytes(as_bytes("velmora/dm/accepted/v1"));
    input.insert(input.end(), ctx.scope_id.begin(), ctx.scope_id.end());
    input.insert(input.end(), ctx.binding.begin(), ctx.binding.end());
    ByteArray<32> tag = crypto::blake3_keyed(secret.array(), ByteView(input));
    EXPECT_EQ(accepted_tag(secret, ctx), tag);

    Bytes tampered(tag.begin(), tag.end());
    tampered[5] ^= 1;
    Bytes shorter(tag.begin(), tag.end() - 1);
    Bytes longer(tag.begin(), tag.end());
    longer.push_back(0);
    for (const Bytes& bad : {tampered, shorter, longer}) {
        auto r = t.receive(t.b, wire::DmFrame{wire::DmHandshake{bad}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, DmErrorKind::Handshake);
        EXPECT_EQ(t.b.engine->peers.at(t.a.ghost).admission, DmAdmission::Accepting);
        t.link_up();
    }
    auto txn = vault::vault_begin(*t.b.vault);
    const StreamContext now_ctx = t.b.engine->pairs.at(t.a.ghost).transport->context;
    auto out = receive_dm_frame(*t.b.engine, *txn, t.b.ports(), t.b.ghost, now_ctx,
                                wire::DmFrame{wire::DmHandshake{[&] {
                                    ByteArray<32> good = accepted_tag(secret, now_ctx);
                                    return Bytes(good.begin(), good.end());
                                }()}},
                                t.now);
    ASSERT_TRUE(out) << to_text(out.error());
    ASSERT_TRUE(vault::vault_commit(std::move(*txn)));
    EXPECT_EQ(t.b.engine->peers.at(t.a.ghost).admission, DmAdmission::Accepted);
    ASSERT_EQ(out->sessions.size(), 1u);
    EXPECT_EQ(out->sessions[0].admission, DmAdmission::Accepted);
    t.reload(t.b);
    EXPECT_EQ(t.b.engine->peers.at(t.a.ghost).admission, DmAdmission::Accepted);
}

TEST(DmReceive, AFrameWhoseSkippedKeyExpiredIsConsumed) {
    TwoEngines t(22);
    t.link_up();
    ASSERT_TRUE(t.send(t.a, Bytes{1}));
    ASSERT_TRUE(t.send(t.a, Bytes{2}));
    test::InFlight first = t.to_b.front();
    t.to_b.pop_front();
    ASSERT_TRUE(t.deliver_one(t.b));  // the second opens; the first one's key is kept
    t.to_a.clear();
    t.now += 604800 + 1;
    ASSERT_TRUE(t.send(t.b, Bytes{3}));  // a later receive drops the expired key
    t.to_a.clear();
    ASSERT_TRUE(t.send(t.a, Bytes{4}));
    ASSERT_TRUE(t.deliver_one(t.b));
    t.to_a.clear();
    ASSERT_TRUE(t.receive(t.b, first.frame));
    ASSERT_EQ(t.to_a.size(), 1u);
    EXPECT_EQ(std::get<wire::DmAck>(t.to_a.front().frame.v).through, 2u);
    EXPECT_EQ(t.b.history.received_bodies(), (std::vector<Bytes>{Bytes{2}, Bytes{4}}));
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.a.engine->pairs.at(t.b.ghost).outbox.size(), 0u);
}

TEST(DmReceive, PayloadChecks) {
    vault::MessagePayload m;
    m.body = Bytes{1, 2, 3};
    Bytes plain = encode(DmPayload{m});
    plain.resize(plain.size() + 10, 0);
    EXPECT_TRUE(decode_payload(ByteView(plain)));
    plain.back() = 1;
    EXPECT_EQ(decode_payload(ByteView(plain)).error().kind, DmErrorKind::Malformed);
    m.channel = 4;
    Bytes with_channel = encode(DmPayload{m});
    EXPECT_EQ(decode_payload(ByteView(with_channel)).error().kind, DmErrorKind::Malformed);
    m.channel.reset();
    m.body.resize(61441);
    Bytes over = encode(DmPayload{m});
    EXPECT_EQ(decode_payload(ByteView(over)).error().kind, DmErrorKind::TooLarge);
    EXPECT_EQ(decode_payload(ByteView(Bytes{1, 0})).error().kind, DmErrorKind::Malformed);
}

TEST(DmReceive, SmallOutputRoutines) {
    DmOutputs out;
    push_ack(out, 5, 0);
    EXPECT_TRUE(out.actions.empty());
    push_ack(out, 5, 1);
    ASSERT_EQ(out.actions.size(), 1u);
    const auto& ack = std::get<SendFrameAction>(out.actions[0]);
    EXPECT_EQ(std::get<wire::DmAck>(ack.frame.v).through, 0u);
    with_optional_close(out, std::nullopt);
    with_optional_close(out, 9);
    ASSERT_EQ(out.actions.size(), 2u);
    EXPECT_EQ(std::get<CloseStreamAction>(out.actions[1]).stream_id, 9u);

    // A 33rd hash drops the oldest of the 32 remembered.
    std::map<ByteArray<32>, uint64_t> seen;
    for (uint8_t i = 0; i < 32; ++i) remember_recent(seen, ByteArray<32>{i}, 100 + i);
    remember_recent(seen, ByteArray<32>{0}, 500);  // the same hash: replaced, nothing dropped
    EXPECT_EQ(seen.size(), 32u);
    remember_recent(seen, ByteArray<32>{99}, 600);
    EXPECT_EQ(seen.size(), 32u);
    EXPECT_FALSE(seen.contains(ByteArray<32>{1}));  // now the oldest
    EXPECT_TRUE(seen.contains(ByteArray<32>{0}));
}

TEST(DmReceive, LinkEventsAndStreamClosing) {
    TwoEngines t(23);
    DmEngine& e = *t.b.engine;
    // Accepted without a secret: nothing; Accepting with a pair: nothing.
    DmPeer& rec = e.peers.at(t.a.ghost);
    rec.admission = DmAdmission::Accepting;
    EXPECT_TRUE(dm_on_link_event(e, t.a.ghost).actions.empty());
    rec.admission = DmAdmission::Accepted;
    auto watch = dm_on_link_event(e, t.a.ghost);  // a pair without a link: watch its scope
    ASSERT_EQ(watch.actions.size(), 1u);
    EXPECT_EQ(std::get<WatchScopeAction>(watch.actions[0]).scope,
              scope16(scope_pair_id(*rec.pair_secret)));
    EXPECT_TRUE(dm_on_link_event(e, test::ghost_id(77)).actions.empty());
    auto secret = std::move(rec.pair_secret);
    rec.pair_secret.reset();
    EXPECT_TRUE(dm_on_link_event(e, t.a.ghost).actions.empty());
    rec.pair_secret = std::move(secret);

    e.binding_records[ByteArray<32>{1}].streams = {5};
    e.binding_records[ByteArray<32>{2}].streams = {5, 6};
    e.sessions[5];
    on_stream_closed(e, 5);
    EXPECT_FALSE(e.binding_records.contains(ByteArray<32>{1}));
    EXPECT_EQ(e.binding_records.at(ByteArray<32>{2}).streams, std::set<uint64_t>{6});
    EXPECT_FALSE(e.sessions.contains(5));

    EXPECT_FALSE(set_cooled_off(e, t.a.ghost, true));
    EXPECT_TRUE(set_cooled_off(e, t.a.ghost, true));
    set_cooled_off(e, t.a.ghost, false);
    EXPECT_TRUE(e.cool_off.empty());
}

TEST(DmReceive, ClosingAPeersSessionsInStreamOrder) {
    DmEngine e;
    Id32 g = test::ghost_id(3);
    e.sessions[9].ghost = g;
    e.sessions[4].ghost = g;
    e.sessions[6].ghost = test::ghost_id(4);
    e.sessions[7].kind = SessionKind::ConsentIk;
    e.sessions[7].hello = Hello{};
    e.sessions[7].hello->ghost = g;
    DmOutputs out;
    close_peer_sessions(e, g, out);
    ASSERT_EQ(out.actions.size(), 3u);
    std::vector<uint64_t> closed;
    for (const auto& a : out.actions) closed.push_back(std::get<CloseStreamAction>(a).stream_id);
    EXPECT_EQ(closed, (std::vector<uint64_t>{4, 7, 9}));
    EXPECT_EQ(e.sessions.size(), 1u);
}

TEST(DmReceive, FramesNeedTheBoundPairAndTheOwnIdentity) {
    TwoEngines t(24);
    StreamContext stray;
    stray.stream_id = 999;
    auto txn = vault::vault_begin(*t.b.vault);
    auto none = receive_dm_frame(*t.b.engine, *txn, t.b.ports(), t.b.ghost, stray,
                                 wire::DmFrame{wire::DmAck{0}}, t.now);
    EXPECT_EQ(none.error().kind, DmErrorKind::NoSession);
    auto wrong = receive_dm_frame(*t.b.engine, *txn, t.b.ports(), t.a.ghost, stray,
                                  wire::DmFrame{wire::DmAck{0}}, t.now);
    EXPECT_EQ(wrong.error().kind, DmErrorKind::IdentityBinding);
    auto withdrawal = receive_dm_frame(*t.b.engine, *txn, t.b.ports(), t.b.ghost, stray,
                                       wire::DmFrame{wire::DmWithdrawal{}}, t.now);
    ASSERT_TRUE(withdrawal);
    ASSERT_EQ(withdrawal->actions.size(), 1u);
    EXPECT_EQ(std::get<CloseStreamAction>(withdrawal->actions[0]).stream_id, 999u);
}

}  // namespace
}  // namespace velmora::dm
