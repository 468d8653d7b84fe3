#include "core/vault/msgstore/synced.h"

#include "core/vault/msgstore/test_fixture.h"
#include "core/vault/typed.h"

namespace velmora::vault::test {
namespace {

class SyncedTest : public StoreFixture {
  protected:
    SyncContext sync_ctx() {
        SyncContext s;
        s.sibling = Id16::from(Bytes(16, 0x5A));
        s.own = kOwn;
        return s;
    }
    template <class Fn>
    VaultResult<SyncOutcome> apply(SyncContext& s, Fn&& fn) {
        auto t = begin();
        auto r = fn(t);
        EXPECT_FALSE(t.replaying);
        if (r) {
            EXPECT_TRUE(flush_seqmaps(s, t).has_value());
            EXPECT_TRUE(vault_commit(std::move(t)).has_value());
        }
        return r;
    }
};

TEST_F(SyncedTest, TranslationAndMapRow) {
    SeqMap m{{{3, 9}, {4, kSeqNone}}, 1200};
    EXPECT_EQ(translate_position(m, 3), 9u);
    EXPECT_EQ(translate_position(m, 4), std::nullopt);
    EXPECT_EQ(translate_position(m, 1100), 1100u);
    EXPECT_EQ(translate_position(m, 1500), std::nullopt);
    // The map row of a direct conversation is the same from either Ghost.
    const Id16 sib = Id16::from(Bytes(16, 1));
    EXPECT_EQ(seqmap_row_key(*v->index_keys, kOwn, sib, wire::ConvDm{kPeer}).bytes,
              seqmap_row_key(*v->index_keys, kPeer, sib, wire::ConvDm{kOwn}).bytes);
    // A full map refuses a new position and remembers the lowest refused.
    auto s = sync_ctx();
    auto t = begin();
    for (uint64_t i = 0; i < kSeqMapMaxEntries; ++i)
        ASSERT_TRUE(*place_in_seqmap(s, t, kGroupConv, i, i + 1));
    EXPECT_FALSE(*place_in_seqmap(s, t, kGroupConv, 5000, 1));
    EXPECT_FALSE(*place_in_seqmap(s, t, kGroupConv, 4000, 1));
    EXPECT_EQ((*load_seqmap(s, t, kGroupConv))->full_from, 4000u);
    ASSERT_TRUE(flush_seqmaps(s, t));
    ASSERT_TRUE(vault_commit(std::move(t)));
    auto again = sync_ctx();
    auto t2 = begin();
    EXPECT_EQ((*load_seqmap(again, t2, kGroupConv))->numbers.size(), kSeqMapMaxEntries);
}

TEST_F(SyncedTest, IndexRows) {
    store({msg(idn(1), kPeer, text("a")), msg(idn(2), kPeer, text("b"))});
    auto s = sync_ctx();
    // An integer and a stray byte: Corrupt.
    auto bad = apply(s, [&](VaultTxn& t) {
        return apply_synced_index_row(t, s, kGroupConv, idn(9), Bytes{0x05, 0x00});
    });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), VaultErrorKind::Corrupt);
    // Known here at position 1 while the sibling has it at 6: skipped, and 6 -> 1 recorded.
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_index_row(t, s, kGroupConv, idn(2), Bytes{6});
                     }),
              SyncOutcome::Skipped);
    auto t = begin();
    auto fresh = sync_ctx();
    EXPECT_EQ((*load_seqmap(fresh, t, kGroupConv))->numbers.at(6), 1u);
}

TEST_F(SyncedTest, ReplyAndStateRows) {
    const Id32 root = idn(50);
    auto r = msg(idn(1), kPeer,
                 content::ThreadReplyContent{root, {"r", std::nullopt, {}, std::nullopt}});
    r.received_at = 1000;
    r.sent_at = 1000 * 1000 + 3 * 86'400'000;  // more than a day ahead of its arrival
    store({msg(root, kOwn, text("root")), r,
           msg(idn(2), kPeer, content::EventBody{"e", 1, std::nullopt, std::nullopt, std::nullopt}),
           msg(idn(3), kPeer, content::PollBody{"q", {"a"}, false, std::nullopt}),
           msg(idn(4), kPeer, text("gone"))});
    store({msg(idn(5), kPeer, content::TargetBody{idn(4)})});
    auto s = sync_ctx();
    const Bytes at_sent = encode(ThreadRepliesRecord{kPeer, r.sent_at});
    const Bytes at_clamped = encode(ThreadRepliesRecord{kPeer, 1000 * 1000 + 86'400'000});
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_reply_row(t, s, kGroupConv, root, 1, at_sent);
                     }),
              SyncOutcome::Skipped);
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_reply_row(t, s, kGroupConv, root, 1, at_clamped);
                     }),
              SyncOutcome::Written);

    const Bytes poll_state = encode(MessageState{msgstate::PollState{}});
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_state_row(t, s, RowKind::MsgState, kGroupConv, 2,
                                                       poll_state);
                     }),
              SyncOutcome::Skipped);  // position 2 holds an event
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_state_row(t, s, RowKind::MsgState, kGroupConv, 3,
                                                       poll_state);
                     }),
              SyncOutcome::Written);
    const Bytes acks = encode(std::vector<msgstate::AckEntry>{{kPeer, ChangeStamp{0, 1, idn(7)}}});
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_state_row(t, s, RowKind::Acks, kGroupConv, 4, acks);
                     }),
              SyncOutcome::Skipped);  // no content at position 4
    Bytes trailing = acks;
    trailing.push_back(0);
    auto refused = apply(s, [&](VaultTxn& t) {
        return apply_synced_state_row(t, s, RowKind::Acks, kGroupConv, 3, trailing);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), VaultErrorKind::Corrupt);
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_state_row(t, s, RowKind::Acks, kGroupConv, 3, acks);
                     }),
              SyncOutcome::Written);

    // A position mapped to none skips every operation there, deletions included.
    {
        auto t = begin();
        ASSERT_TRUE(place_in_seqmap(s, t, kGroupConv, 3, std::nullopt));
    }
    for (auto kind : {RowKind::MsgState, RowKind::Acks})
        EXPECT_EQ(*apply(s,
                         [&](VaultTxn& t) {
                             return apply_synced_state_row(t, s, kind, kGroupConv, 3, std::nullopt);
                         }),
                  SyncOutcome::Skipped);
    EXPECT_EQ(rows_of(RowKind::Acks), 1u);
    // Held positions skip too; an unheld deletion removes the row.
    s.held.insert({conv_bytes(kGroupConv), 1});
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_reply_row(t, s, kGroupConv, root, 1, std::nullopt);
                     }),
              SyncOutcome::Skipped);
    s.held.clear();
    EXPECT_EQ(*apply(s,
                     [&](VaultTxn& t) {
                         return apply_synced_reply_row(t, s, kGroupConv, root, 1, std::nullopt);
                     }),
              SyncOutcome::Deleted);
}

}  // namespace
}  // namespace velmora::vault::test
