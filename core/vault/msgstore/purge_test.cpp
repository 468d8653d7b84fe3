#include "core/vault/msgstore/state_rows.h"
#include "core/vault/msgstore/test_fixture.h"
#include "core/vault/typed.h"

namespace velmora::vault::test {
namespace {

using PurgeTest = StoreFixture;

content::MessageContent attachment(uint8_t blob) {
    content::AttachmentContent a;
    a.blob.id = idn(blob, 0xB0);
    a.name = "f.bin";
    return a;
}

// Flips the last byte (inside the tag) of the sealed message row at the position.
void flip_tag(VaultHandle& v, const wire::ConvRef& conv, uint64_t position) {
    const Bytes stored =
        *stored_row_key(RowKind::Messages, message_row_key(v, kOwn, conv, position));
    auto w = v.database->begin_write(true);
    ASSERT_TRUE(w.has_value());
    auto value = (*w)->get(Table::Rows, stored);
    ASSERT_TRUE(value.has_value() && value->has_value());
    Bytes changed = **value;
    changed.back() ^= 0x01;
    ASSERT_TRUE((*w)->put(Table::Rows, stored, changed));
    ASSERT_TRUE((*w)->commit());
}

TEST_F(PurgeTest, DeletionRemovesTheWholeFamily) {
    // No content: nothing released; the message, state, acks and index rows go.
    store({msg(idn(1), kPeer, text("t")), msg(idn(2), kOwn, content::AckBody{idn(1)})});
    store({msg(idn(3), kPeer, content::TargetBody{idn(1)})});
    ASSERT_FALSE(find(idn(1))->message.content.has_value());
    {
        auto t = begin();
        auto f = *read_message_index_for(t, kOwn, kGroupConv, idn(1));
        ASSERT_TRUE(delete_message_rows(ctx, t, f->position, f->message));
        ASSERT_TRUE(vault_commit(std::move(t)));
    }
    EXPECT_EQ(rows_of(RowKind::Messages), 0u);
    EXPECT_EQ(rows_of(RowKind::MsgIndex), 0u);
    EXPECT_EQ(rows_of(RowKind::Acks), 0u);
    EXPECT_TRUE(claims->released.empty());
    EXPECT_TRUE(sink->notices.size() == 1u);  // the insertion's notice only

    // A direct conversation's claims come from the same pair whichever Ghost deletes.
    const wire::ConvRef dm = wire::ConvDm{kPeer};
    store({msg(idn(4), kPeer, attachment(1), 1'000'000, dm)});
    store({msg(idn(5), kPeer, content::TargetBody{idn(4)}, 1'000'000, dm)});
    ASSERT_EQ(claims->released.size(), 1u);
    EXPECT_EQ(claims->released[0], claim_origin(wire::ConvDm{kOwn}, kPeer));
    EXPECT_EQ(claims->released[0], (ClaimOrigin{ClaimPair{kOwn, kPeer}}));
    EXPECT_TRUE(claims->claims[idn(1, 0xB0)].empty());

    // An attachment's entry carries its blob's stored row.
    store({msg(idn(6), kPeer, attachment(2))});
    auto t = begin();
    auto entry = load_message_entry(ctx, t, find(idn(6))->message);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->blob_rows, std::vector<Bytes>{to_bytes(idn(2, 0xB0).view())});
}

TEST_F(PurgeTest, EventStateInTheMessageEntry) {
    store({msg(idn(1), kPeer, content::EventBody{"e", 5, std::nullopt, std::nullopt, std::nullopt}),
           msg(idn(2), kPeer, content::PollBody{"q", {"a", "b"}, false, std::nullopt})});
    store({msg(idn(3), kPeer, content::RsvpBody{idn(1), 0}),
           msg(idn(4), kThird, content::RsvpBody{idn(1), 1}),
           msg(idn(5), kOwn.is_zero() ? kPeer : idn(6, 0xEE), content::RsvpBody{idn(1), 2})});
    auto t = begin();
    auto e = load_message_entry(ctx, t, find(idn(1))->message);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->going, std::vector<Id32>{kPeer});
    EXPECT_EQ(e->maybe, std::vector<Id32>{kThird});
    EXPECT_EQ(e->declined, std::vector<Id32>{idn(6, 0xEE)});
    EXPECT_FALSE(e->own_answer.has_value());
    // A poll without a state row carries the empty poll state.
    auto p = load_message_entry(ctx, t, find(idn(2))->message);
    ASSERT_TRUE(p.has_value() && p->state.has_value());
    EXPECT_EQ(std::get<msgstate::PollState>(*p->state), msgstate::PollState{});
}

TEST_F(PurgeTest, PurgeRemovesEveryRowEvenOneThatNoLongerOpens) {
    std::vector<StoredMessage> ms;
    for (uint8_t i = 0; i < 5; ++i) ms.push_back(msg(idn(i), kPeer, text("m")));
    store(ms);
    store({msg(idn(20), kOwn, content::AckBody{idn(2)})});
    flip_tag(*v, kGroupConv, 2);
    {
        auto t = begin();
        auto listed = scan_messages(t, kOwn, kGroupConv, std::nullopt, std::nullopt, false, 100);
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error().kind(), VaultErrorKind::Corrupt);
        // The rows on either side still list with the after and before forms.
        auto before = scan_messages(t, kOwn, kGroupConv, std::nullopt, 2, true, 100);
        ASSERT_TRUE(before.has_value());
        ASSERT_EQ(before->size(), 2u);
        EXPECT_EQ((*before)[0].position, 1u);
        auto after = scan_messages(t, kOwn, kGroupConv, 2, std::nullopt, false, 100);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->size(), 2u);
    }
    auto t = begin();
    ASSERT_TRUE(purge_conversation_messages(ctx, t, kGroupConv));
    ASSERT_TRUE(vault_commit(std::move(t)));
    EXPECT_EQ(rows_of(RowKind::Messages), 0u);
    EXPECT_EQ(rows_of(RowKind::Acks), 0u);
    EXPECT_EQ(rows_of(RowKind::MsgIndex), 1u);  // the broken row's identifier is unknown
    EXPECT_FALSE(find(idn(2)).has_value());
    // An empty conversation: nothing to do.
    auto again = begin();
    EXPECT_TRUE(purge_conversation_messages(ctx, again, kGroupConv).has_value());
}

TEST_F(PurgeTest, TrimTakesTheOldestOfTheLargestConversation) {
    const wire::ConvRef big = kGroupConv;
    const wire::ConvRef small = wire::ConvChannel{idn(8, 0x77), 1};
    const std::string body(1000, 'x');
    std::vector<StoredMessage> ms;
    for (uint8_t i = 0; i < 20; ++i)
        ms.push_back(msg(idn(i), i % 2 ? kPeer : kThird, text(body), 1'000'000 + i, big));
    for (uint8_t i = 0; i < 4; ++i)
        ms.push_back(msg(idn(i, 1), kPeer, text(body), 1'000'000, small));
    // Authors with one message each are never chosen.
    for (uint8_t i = 0; i < 3; ++i)
        ms.push_back(msg(idn(i, 2), idn(i, 0xD0), text(body), 1'000'000, small));
    store(ms);
    ASSERT_TRUE(ensure_size_index(ctx, *v));
    const uint64_t total = size_index_total(*shared);
    const uint64_t each = message_size(ms[0]);
    ASSERT_EQ(total, 27 * each);

    // At or above the total: nothing.
    {
        auto t = begin();
        EXPECT_EQ(*trim_history_to_budget(ctx, t, total), 0u);
        ASSERT_TRUE(vault_commit(std::move(t)));
    }
    // Position 3 of the big conversation does not open: the trim removes it and goes on.
    flip_tag(*v, big, 3);
    {
        auto t = begin();
        auto freed = trim_history_to_budget(ctx, t, total - 5 * each);
        ASSERT_TRUE(freed.has_value()) << fmt_vault_error(freed.error());
        EXPECT_EQ(*freed, 5 * each);
        // Nothing moves in memory before the commit.
        EXPECT_EQ(size_index_total(*shared), total);
        ASSERT_TRUE(vault_commit(std::move(t)));
    }
    EXPECT_EQ(size_index_total(*shared), total - 5 * each);
    for (uint8_t i = 0; i < 5; ++i) EXPECT_FALSE(find(idn(i), big).has_value()) << int(i);
    EXPECT_TRUE(find(idn(5), big).has_value());
    EXPECT_EQ(rows_of(RowKind::Messages), 22u);

    // A budget of 0: everything trimmable goes, the sole messages of their authors stay.
    {
        auto t = begin();
        ASSERT_TRUE(trim_history_to_budget(ctx, t, 0));
        ASSERT_TRUE(vault_commit(std::move(t)));
    }
    for (uint8_t i = 0; i < 3; ++i) EXPECT_TRUE(find(idn(i, 2), small).has_value());
    // Each author keeps their newest message.
    EXPECT_EQ(rows_of(RowKind::Messages), 3u + 3u);
}

TEST_F(PurgeTest, FailedTrimCommitLeavesTheSizeIndex) {
    v.reset();
    {
        auto setup = open_vault(folder.path);
        ASSERT_TRUE(setup);
    }
    auto seam = std::make_shared<FaultSeam>(FaultPlan{FaultPoint::Commit, 2, FaultAction::Fail});
    reopen(seam, false);
    store({msg(idn(1), kPeer, text("a")), msg(idn(2), kPeer, text("b")),
           msg(idn(3), kPeer, text("c"))});
    ASSERT_TRUE(ensure_size_index(ctx, *v));
    const uint64_t total = size_index_total(*shared);
    {
        auto t = begin();
        ASSERT_TRUE(trim_history_to_budget(ctx, t, 0));
        EXPECT_FALSE(vault_commit(std::move(t)).has_value());
    }
    EXPECT_EQ(size_index_total(*shared), total);
    EXPECT_EQ(rows_of(RowKind::Messages), 3u);
    // The next transaction does not see the failed one's removals.
    {
        auto t = begin();
        ASSERT_TRUE(trim_history_to_budget(ctx, t, 0));
        ASSERT_TRUE(vault_commit(std::move(t)));
    }
    EXPECT_EQ(rows_of(RowKind::Messages), 1u);
}

}  // namespace
}  // namespace velmora::vault::test

namespace velmora::vault::test {
namespace {

TEST_F(PurgeTest, DeletingTheOnlyReplyNoticesAnEmptyThreadAfterTheCommit) {
    const Id32 root = idn(70);
    store({msg(root, kOwn, text("root")),
           msg(idn(71), kPeer,
               content::ThreadReplyContent{root, {"r", std::nullopt, {}, std::nullopt}}),
           msg(idn(72), kPeer, text("plain"))});
    sink->notices.clear();
    auto t = begin();
    auto reply = *read_message_index_for(t, kOwn, kGroupConv, idn(71));
    auto plain = *read_message_index_for(t, kOwn, kGroupConv, idn(72));
    ASSERT_TRUE(delete_message_with_notice(ctx, t, plain->position, plain->message));
    ASSERT_TRUE(delete_message_with_notice(ctx, t, reply->position, reply->message));
    EXPECT_TRUE(sink->notices.empty());  // nothing before the commit
    ASSERT_TRUE(vault_commit(std::move(t)));
    ASSERT_EQ(sink->notices.size(), 1u);  // the plain message queued none
    const auto& n = std::get<ThreadNotice>(sink->notices[0]);
    EXPECT_EQ(n.root, root);
    EXPECT_EQ(n.message.id, idn(71));
    EXPECT_FALSE(n.summary.has_value());
    EXPECT_EQ(rows_of(RowKind::ThreadSummary), 0u);
    EXPECT_EQ(rows_of(RowKind::ThreadReplies), 0u);
}

}  // namespace
}  // namespace velmora::vault::test
