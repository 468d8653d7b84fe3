#include "core/dm/engine.h"

#include <gtest/gtest.h>

#include "core/dm/scope.h"
#include "core/dm/test_support.h"

// g++ 12 takes the move of a frame variant holding a byte list for a read of uninitialised
// storage (the same false alarm the frame decoder silences).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {
namespace {

using test::run32;

Id32 ghost(uint8_t n) {
    Id32 g{};
    g[0] = n;
    return g;
}

DmStatic static_of(uint8_t n) {
    DmStatic s;
    s.static_key = run32(n).array();
    return s;
}

DmPeer peer(uint8_t n, DmAdmission a, bool with_secret) {
    DmPeer p;
    p.ghost = ghost(n);
    p.static_binding = static_of(n);
    if (with_secret) p.pair_secret = run32(static_cast<uint8_t>(n + 100));
    p.admission = a;
    return p;
}

template <class... P>
DmEngine engine_with(P&&... peers) {
    DmEngine e;
    e.own_ghost = ghost(0xAA);
    (e.peers.emplace(peers.ghost, std::move(peers)), ...);
    return e;
}

TEST(DmEngineQueries, TargetChecks) {
    DmEngine e =
        engine_with(peer(1, DmAdmission::Blocked, false), peer(2, DmAdmission::Accepted, true));
    e.config.blocked.insert(ghost(3));  // blocked without a record
    EXPECT_EQ(check_dm_target(e, ghost(0xAA)).error().kind, DmErrorKind::NotAllowed);
    EXPECT_EQ(check_dm_target(e, ghost(1)).error().kind, DmErrorKind::Blocked);
    EXPECT_EQ(check_dm_target(e, ghost(3)).error().kind, DmErrorKind::Blocked);
    EXPECT_TRUE(check_dm_target(e, ghost(2)));
    EXPECT_TRUE(check_dm_target(e, ghost(4)));
}

TEST(DmEngineQueries, PairScopesOnlyForAcceptedPeersWithASecret) {
    DmEngine e =
        engine_with(peer(1, DmAdmission::Accepted, true), peer(2, DmAdmission::Accepting, true),
                    peer(3, DmAdmission::Accepted, false));
    auto scope = pair_scope_for_port(e, ghost(1));
    ASSERT_TRUE(scope);
    EXPECT_EQ(*scope, scope16(scope_pair_id(run32(101))));
    EXPECT_TRUE(pair_scope_matches(e, ghost(1), *scope));
    EXPECT_FALSE(pair_scope_matches(e, ghost(1), ByteArray<16>{}));
    EXPECT_FALSE(pair_scope_for_port(e, ghost(2)));
    EXPECT_FALSE(pair_scope_for_port(e, ghost(3)));
    // Routing: the pair scope for a peer with a secret that is not Accepting, else the IK scope.
    EXPECT_EQ(scope_key_for(e.peers, ghost(1), static_of(9)), scope_pair_id(run32(101)));
    EXPECT_EQ(scope_key_for(e.peers, ghost(2), static_of(9)),
              derive_ik_scope(static_of(9).static_key));
    EXPECT_EQ(scope_key_for(e.peers, ghost(7), static_of(9)),
              derive_ik_scope(static_of(9).static_key));
}

TEST(DmEngineQueries, FindContactByStatic) {
    DmEngine e = engine_with(peer(1, DmAdmission::Accepted, true));
    e.request_offers[ghost(0)] = static_of(1);  // a lower key, searched only after the peers
    e.request_offers[ghost(5)] = static_of(5);
    auto key = [](uint8_t n, std::size_t len) {
        ByteArray<32> k = run32(n).array();
        Bytes b(k.begin(), k.end());
        b.resize(len, 0);
        return b;
    };
    auto found = find_contact_by_static(e, key(1, 32));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ghost, ghost(1));
    found = find_contact_by_static(e, key(5, 32));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ghost, ghost(5));
    EXPECT_EQ(found->static_binding, static_of(5));
    EXPECT_FALSE(find_contact_by_static(e, key(6, 32)));
    // A static key of 31 or 33 bytes finds nothing.
    EXPECT_FALSE(find_contact_by_static(e, key(1, 31)));
    EXPECT_FALSE(find_contact_by_static(e, key(1, 33)));
}

TEST(DmEngineQueries, HandshakeNamesGhostByKind) {
    DmEngine e = engine_with(peer(1, DmAdmission::Accepted, true));
    Hello hello;
    hello.ghost = ghost(2);
    struct Case {
        DmSession session;
        Id32 asked;
        bool names;
    };
    auto with = [](SessionKind k, std::optional<Id32> g, std::optional<ByteArray<32>> rs,
                   std::optional<Hello> h) {
        DmSession s;
        s.kind = k;
        s.ghost = g;
        s.remote_static = rs;
        s.hello = std::move(h);
        return s;
    };
    const Case cases[] = {
        {with(SessionKind::OwnIk, ghost(1), {}, {}), ghost(1), true},
        {with(SessionKind::OwnIkSlot, ghost(1), {}, {}), ghost(2), false},
        {with(SessionKind::OwnXx, {}, {}, {}), ghost(1), false},
        {with(SessionKind::ResponderXx, ghost(3), {}, {}), ghost(3), true},
        {with(SessionKind::OwnXxSent, {}, static_of(1).static_key, {}), ghost(1), true},
        {with(SessionKind::OwnXxSent, {}, static_of(9).static_key, {}), ghost(1), false},
        {with(SessionKind::ConsentIk, {}, {}, hello), ghost(2), true},
        {with(SessionKind::ConsentXx, {}, {}, hello), ghost(1), false},
        {with(SessionKind::RatchetedIk, {}, {}, hello), ghost(2), true},
        {with(SessionKind::ContactIk, {}, static_of(1).static_key, hello), ghost(1), false},
    };
    int i = 0;
    for (const Case& c : cases)
        EXPECT_EQ(handshake_names_ghost(e, c.session, c.asked), c.names) << "case " << i++;
}

TEST(DmEngineQueries, UpgradeAskedAtRevision14AndAfterTheInterval) {
    DmEngine e = engine_with(peer(1, DmAdmission::Accepted, true));
    e.pairs[ghost(1)];
    e.pq_seen.insert(ghost(1));
    e.hybrid_enabled = true;
    e.upgrade_dialing = true;
    EXPECT_FALSE(may_ask_upgrade(e, ghost(1), 13));
    EXPECT_TRUE(may_ask_upgrade(e, ghost(1), 14));
    e.pq_asked[ghost(1)] = 1000;
    e.now_s = 1000 + 604799;
    EXPECT_FALSE(may_ask_upgrade(e, ghost(1), 14));
    e.now_s = 1000 + 604800;
    EXPECT_TRUE(may_ask_upgrade(e, ghost(1), 14));
    e.pq_asked[ghost(1)] = e.now_s + 5;  // a later entry counts as asked just now
    EXPECT_FALSE(may_ask_upgrade(e, ghost(1), 14));
    e.pq_asked.clear();
    e.pairs[ghost(1)].outbox[0] = DmOutboxItem{};
    EXPECT_FALSE(may_ask_upgrade(e, ghost(1), 14));
    e.pairs[ghost(1)].outbox.clear();
    e.upgrade_dialing = false;
    EXPECT_FALSE(may_ask_upgrade(e, ghost(1), 14));
}

TEST(DmEngineQueries, UpgradeDueNeedsALiveTransport) {
    DmEngine e = engine_with(peer(1, DmAdmission::Accepted, true));
    e.hybrid_enabled = true;
    e.pq_seen.insert(ghost(1));
    e.pairs[ghost(1)];
    mark_upgrade_due(e, ghost(1));
    EXPECT_TRUE(e.upgrade_due.empty());
    e.pairs[ghost(1)].transport = LiveTransport{42, {}, 14};
    mark_upgrade_due(e, ghost(1));
    EXPECT_EQ(e.upgrade_due.at(ghost(1)), 42u);
}

TEST(DmEngineQueries, RetryOnLinkAtMostThreeTimesUntilAnAck) {
    DmEngine e = engine_with(peer(1, DmAdmission::Accepted, true));
    DmPair& pair = e.pairs[ghost(1)];
    pair.transport = LiveTransport{7, {}, 14};
    EXPECT_FALSE(pair_to_retry_on_link(e, 7));  // nothing to send
    pair.outbox[0] = DmOutboxItem{0, std::nullopt, wire::DmFrame{wire::DmAck{0}}, 0};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pair_to_retry_on_link(e, 7), ghost(1));
    EXPECT_FALSE(pair_to_retry_on_link(e, 7));
    EXPECT_FALSE(pair_to_retry_on_link(e, 8));
    pair.retry_count = 0;  // what the peer's next Ack does
    EXPECT_EQ(pair_to_retry_on_link(e, 7), ghost(1));
}

TEST(DmEngineQueries, SlotCertificateWanted) {
    DmEngine e = engine_with(peer(1, DmAdmission::Accepted, true));
    EXPECT_FALSE(wants_slot_cert(e, ghost(1), 7));  // no slot
    e.slot.emplace();
    e.slot->epoch = 5;
    EXPECT_FALSE(wants_slot_cert(e, ghost(1), 6));
    EXPECT_TRUE(wants_slot_cert(e, ghost(1), 7));  // never sent, no queued messages
    e.pairs[ghost(1)].outbox[0] = DmOutboxItem{};
    EXPECT_FALSE(wants_slot_cert(e, ghost(1), 7));  // never sent, messages queued
    e.slot_sent[ghost(1)] = 4;
    EXPECT_TRUE(wants_slot_cert(e, ghost(1), 7));  // an older epoch was sent
    EXPECT_TRUE(slot_cert_due(e, ghost(1)));
    e.slot_sent[ghost(1)] = 5;
    EXPECT_FALSE(wants_slot_cert(e, ghost(1), 7));
    EXPECT_FALSE(slot_cert_due(e, ghost(1)));
    e.slot_sent.clear();
    e.slot->kind = 2;
    EXPECT_TRUE(wants_slot_cert(e, ghost(1), 7));
    EXPECT_FALSE(slot_cert_due(e, ghost(2)));  // no record

    // Replacing the slot empties the owed certificates; keeping it picks the pairs still on
    // their recorded stream.
    e.link_certs.insert(ghost(1));
    e.pairs[ghost(1)].transport = LiveTransport{8, {}, 14};
    e.spare_stamps = {{ghost(1), 8}, {ghost(2), 9}};
    auto same = set_dm_slot(e, SlotIdentity{Secret<32>(), {}, {}, 5, 2});
    EXPECT_EQ(same, std::vector<Id32>{ghost(1)});
    EXPECT_TRUE(e.spare_stamps.empty());
    EXPECT_EQ(e.link_certs.size(), 1u);
    EXPECT_TRUE(set_dm_slot(e, std::nullopt).empty());
    EXPECT_FALSE(e.slot);
    EXPECT_TRUE(e.link_certs.empty());
}

TEST(DmEngineQueries, SessionForScopeByLinkId) {
    DmEngine e;
    ByteArray<16> secret{1, 2, 3};
    EXPECT_FALSE(has_session_for_scope(e, secret));
    e.sessions[5].link_id = derive_link_id(secret);
    EXPECT_TRUE(has_session_for_scope(e, secret));
    EXPECT_FALSE(has_session_for_scope(e, ByteArray<16>{9}));
}

}  // namespace
}  // namespace velmora::dm
