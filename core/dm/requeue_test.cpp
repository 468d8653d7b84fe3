#include "core/dm/requeue.h"

#include <gtest/gtest.h>

#include "core/dm/two_engines.h"

namespace velmora::dm {
namespace {

using test::TwoEngines;

Bytes body(uint32_t n) {
    return Bytes(20, static_cast<uint8_t>(n));
}

TEST(DmRequeue, QueuedMessagesAreSealedAgainInSequenceOrderUnderTheNewRatchet) {
    TwoEngines t(41);
    std::map<uint32_t, ByteArray<32>> ids;
    for (uint32_t i = 0; i < 8; ++i) {
        auto id = t.send(t.a, body(i));
        ASSERT_TRUE(id);
        ids[i] = *id;
    }
    // Leave the items 7, 3 and 5 waiting.
    DmPair& pair = t.a.engine->pairs.at(t.b.ghost);
    auto txn = vault::vault_begin(*t.a.vault);
    for (uint32_t q : {0u, 1u, 2u, 4u, 6u}) {
        ASSERT_TRUE(delete_outbox_item(*txn, t.a.ghost, t.b.ghost, q));
        pair.outbox.erase(q);
        pair.kept.erase(q);
    }
    ASSERT_TRUE(vault::vault_commit(std::move(*txn)));

    DmOutputs out;
    auto items = t.step(t.a, [&](vault::VaultTxn& x) {
        return replace_pair_ratchet(*t.a.engine, x, t.a.messages, t.b.ghost, true, out);
    });
    ASSERT_TRUE(items) << to_text(items.error());
    std::vector<uint32_t> seqs;
    for (const auto& it : *items) seqs.push_back(it.seq);
    EXPECT_EQ(seqs, (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_FALSE(t.a.engine->pairs.contains(t.b.ghost));

    t.install_pair(42);
    t.reload(t.a);
    t.reload(t.b);
    EXPECT_TRUE(t.a.engine->pairs.at(t.b.ghost).outbox.empty());  // the old rows went
    t.link_up();
    std::vector<RequeueEntry> entries;
    for (auto& it : *items) entries.push_back(RequeueEntry{it.message_id, std::move(it.payload)});
    DmOutputs resealed;
    auto r = t.step(t.a, [&](vault::VaultTxn& x) {
        return reseal_queued(*t.a.engine, x, t.a.messages, t.b.ghost, std::move(entries), resealed);
    });
    ASSERT_TRUE(r) << to_text(r.error());
    t.carry_out(t.a, resealed);
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.b.history.received_bodies(), (std::vector<Bytes>{body(3), body(5), body(7)}));
    EXPECT_TRUE(t.a.engine->pairs.at(t.b.ghost).outbox.empty());
    EXPECT_TRUE(t.no_key_reused());
}

TEST(DmRequeue, DroppingThePairMarksItsMessagesUndelivered) {
    TwoEngines t(43);
    t.link_up();
    t.link_down();
    ASSERT_TRUE(t.send(t.a, body(1)));
    t.reload(t.a);  // kept payloads live in memory only: after a restart they are gone
    DmOutputs out;
    auto items = t.step(t.a, [&](vault::VaultTxn& x) {
        return replace_pair_ratchet(*t.a.engine, x, t.a.messages, t.b.ghost, true, out);
    });
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
    ASSERT_EQ(t.a.messages.set_calls.size(), 1u);
    EXPECT_EQ(t.a.messages.set_calls[0].second, DeliveryState::Undelivered);
    t.reload(t.a);
    EXPECT_FALSE(t.a.engine->pairs.contains(t.b.ghost));
}

TEST(DmRequeue, AMessageToAGhostInTheMiddleOfAHandshakeIsHeld) {
    TwoEngines t(44);
    DmOutputs out;
    ASSERT_TRUE(t.step(t.a, [&](vault::VaultTxn& x) {
        return replace_pair_ratchet(*t.a.engine, x, t.a.messages, t.b.ghost, false, out);
    }));
    // Without a handshake being answered there is nothing to hold for.
    auto none = t.send(t.a, body(1));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, DmErrorKind::NoSession);
    DmSession& s = t.a.engine->sessions[7];
    s.kind = SessionKind::RatchetedIk;
    s.hello = Hello{};
    s.hello->ghost = t.b.ghost;
    vault::MessagePayload m;
    m.nonce[0] = 1;
    m.body = body(2);
    for (int i = 0; i < 2; ++i) {
        auto held = t.step(t.a, [&](vault::VaultTxn& x) {
            return send_dm_message(*t.a.engine, x, t.a.history, t.a.ghost, t.b.ghost, m, *t.a.rng,
                                   t.now);
        });
        ASSERT_TRUE(held) << to_text(held.error());
        EXPECT_TRUE(held->outputs.actions.empty());
    }
    ASSERT_EQ(t.a.engine->reset_queue.at(t.b.ghost).size(), 1u);  // the second send added nothing
    ByteArray<32> id = t.a.engine->reset_queue.at(t.b.ghost)[0].message_id;
    t.reload(t.a);  // the held row marks it undelivered and goes
    ASSERT_FALSE(t.a.messages.set_calls.empty());
    EXPECT_EQ(t.a.messages.set_calls.back(), std::pair(id, DeliveryState::Undelivered));
}

}  // namespace
}  // namespace velmora::dm
