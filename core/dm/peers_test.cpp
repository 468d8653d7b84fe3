#include "core/dm/peers.h"

#include <gtest/gtest.h>

#include "core/dm/two_engines.h"

namespace velmora::dm {
namespace {

using test::TwoEngines;

// A requester in state PendingMine with its request and the bookkeeping that names it.
void add_requester(TwoEngines& t, const Id32& g, DmAdmission admission) {
    DmEngine& e = *t.b.engine;
    DmPeer p;
    p.ghost = g;
    p.admission = admission;
    auto txn = vault::vault_begin(*t.b.vault);
    ASSERT_TRUE(save_peer_row(*txn, p));
    e.peers.insert_or_assign(g, std::move(p));
    e.pending_requests[g] = PendingRequest{true, 5, std::nullopt};
    e.consent_marks[g] = RequestSource{};
    e.accepted_requests.insert(g);
    e.slot_sent[g] = 3;
    e.pq_seen.insert(g);
    e.sessions[40].ghost = g;
    ASSERT_TRUE(save_pending_requests(*txn, e));
    ASSERT_TRUE(save_accepted_requests(*txn, e));
    ASSERT_TRUE(save_slot_sent(*txn, e));
    ASSERT_TRUE(save_pq_seen(*txn, e));
    ASSERT_TRUE(vault::vault_commit(std::move(*txn)));
}

TEST(DmPeers, AForgottenRequestStaysForgottenAfterARestart) {
    TwoEngines t(31);
    Id32 g = test::ghost_id(9);
    add_requester(t, g, DmAdmission::PendingMine);
    DmOutputs out;
    auto r =
        t.step(t.b, [&](vault::VaultTxn& x) { return forget_request(*t.b.engine, x, g, out); });
    ASSERT_TRUE(r) << to_text(r.error());
    ASSERT_EQ(out.sessions.size(), 1u);
    EXPECT_TRUE(out.sessions[0].forgotten);
    ASSERT_EQ(out.actions.size(), 1u);
    EXPECT_EQ(std::get<CloseStreamAction>(out.actions[0]).stream_id, 40u);
    EXPECT_FALSE(t.b.engine->consent_marks.contains(g));
    t.reload(t.b);
    const DmEngine& e = *t.b.engine;
    EXPECT_FALSE(e.peers.contains(g));
    EXPECT_FALSE(e.pending_requests.contains(g));
    EXPECT_FALSE(e.accepted_requests.contains(g));
    EXPECT_FALSE(e.slot_sent.contains(g));
    EXPECT_FALSE(e.pq_seen.contains(g));
}

TEST(DmPeers, ForgettingAnAcceptedGhostKeepsItsRecord) {
    TwoEngines t(32);
    Id32 g = test::ghost_id(9);
    add_requester(t, g, DmAdmission::Accepted);
    DmOutputs out;
    auto r =
        t.step(t.b, [&](vault::VaultTxn& x) { return forget_request(*t.b.engine, x, g, out); });
    ASSERT_TRUE(r);
    EXPECT_TRUE(out.sessions.empty());
    EXPECT_EQ(out.actions.size(), 1u);
    t.reload(t.b);
    EXPECT_TRUE(t.b.engine->peers.contains(g));
    EXPECT_FALSE(t.b.engine->pending_requests.contains(g));
    EXPECT_TRUE(t.b.engine->slot_sent.contains(g));
}

TEST(DmPeers, SlotEpochsAndPicturesAreWrittenOnlyWhenTheyChange) {
    TwoEngines t(33);
    Id32 g = t.a.ghost;
    DmEngine& e = *t.b.engine;
    SlotEpoch first{4, ByteArray<32>{1}};
    wire::BlobRef pic{test::ghost_id(8), 700, ByteArray<32>{2}, std::nullopt};
    auto run = [&](auto f) {
        auto r = t.step(t.b, [&](vault::VaultTxn& x) { return f(x); });
        ASSERT_TRUE(r);
    };
    run([&](vault::VaultTxn& x) { return note_slot_cert(e, x, g, first); });
    run([&](vault::VaultTxn& x) { return store_peer_picture(e, x, g, pic); });
    t.reload(t.b);
    EXPECT_EQ(t.b.engine->slot_epochs.at(g), first);
    EXPECT_EQ(t.b.engine->peer_avatars.at(g), pic);
    DmEngine& again = *t.b.engine;
    run([&](vault::VaultTxn& x) { return note_slot_cert(again, x, g, std::nullopt); });
    run([&](vault::VaultTxn& x) { return store_peer_picture(again, x, g, std::nullopt); });
    t.reload(t.b);
    EXPECT_TRUE(t.b.engine->slot_epochs.empty());
    EXPECT_TRUE(t.b.engine->peer_avatars.empty());
    DmSessionEvent ev = peer_session_event(*t.b.engine, g, DmAdmission::Accepted);
    EXPECT_EQ(ev.outbox, 0u);
    EXPECT_FALSE(peer_session_event(*t.b.engine, test::ghost_id(50), DmAdmission::Blocked).name);
}

}  // namespace
}  // namespace velmora::dm
