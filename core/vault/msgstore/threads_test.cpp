#include "core/vault/msgstore/test_fixture.h"
#include "core/vault/typed.h"

namespace velmora::vault::test {
namespace {

using ThreadTest = StoreFixture;

const Id32 kRoot = idn(100);

StoredMessage reply(uint8_t n, const Id32& author, uint64_t sent_at) {
    return msg(idn(n, 0x20), author,
               content::ThreadReplyContent{kRoot, {"r", std::nullopt, {}, std::nullopt}}, sent_at);
}

StoredMessage delete_of(const Id32& target, uint8_t n) {
    return msg(idn(n, 0x50), kPeer, content::TargetBody{target}, 9'000'000);
}

std::optional<ThreadSummaryRecord> summary(VaultHandle& v) {
    auto s = read_thread_summary(v, kOwn, kGroupConv, kRoot);
    EXPECT_TRUE(s.has_value());
    return s ? *s : std::nullopt;
}

TEST_F(ThreadTest, RemovingRepliesRecountsTheSummary) {
    store({msg(kRoot, kOwn, text("root")), reply(1, kPeer, 1'000'000), reply(2, kThird, 2'000'000),
           reply(3, kPeer, 3'000'000), reply(4, kPeer, 4'000'000)});
    auto s = summary(*v);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->reply_count, 4u);
    EXPECT_EQ(s->recent_repliers, (std::vector<Id32>{kPeer, kThird}));
    sink->notices.clear();
    // Deleting the newest of four: 3 left, the latest remaining time, distinct repliers.
    store({delete_of(idn(4, 0x20), 1)});
    s = summary(*v);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->reply_count, 3u);
    EXPECT_EQ(s->last_reply_at, 3'000'000u);
    EXPECT_EQ(s->recent_repliers, (std::vector<Id32>{kPeer, kThird}));
    ASSERT_EQ(sink->notices.size(), 1u);
    const auto& n = std::get<ThreadNotice>(sink->notices[0]);
    EXPECT_TRUE(n.changed_reply);
    EXPECT_EQ(n.summary, s);

    // Removing every reply row removes the summary; the last notice carries none.
    for (uint8_t i = 1; i <= 3; ++i) store({delete_of(idn(i, 0x20), static_cast<uint8_t>(i + 1))});
    EXPECT_FALSE(summary(*v).has_value());
    EXPECT_EQ(rows_of(RowKind::ThreadReplies), 0u);
    EXPECT_FALSE(std::get<ThreadNotice>(sink->notices.back()).summary.has_value());
}

TEST_F(ThreadTest, RecountLooksAtTheNewest256Replies) {
    std::vector<StoredMessage> ms{msg(kRoot, kOwn, text("root"))};
    // 300 replies; the 43 oldest carry the latest times, so a recount that read them would
    // show their time.
    for (int i = 0; i < 300; ++i) {
        auto r = reply(static_cast<uint8_t>(i), i < 43 ? kThird : kPeer,
                       i < 43 ? 9'000'000'000 : 1'000'000 + i);
        r.id[1] = static_cast<uint8_t>(i >> 8);
        ms.push_back(r);
    }
    store(ms);
    auto t = begin();
    ASSERT_TRUE(remove_thread_reply(ctx, t, kGroupConv, kRoot, 300));
    ASSERT_TRUE(vault_commit(std::move(t)));
    auto s = summary(*v);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->reply_count, 299u);
    EXPECT_EQ(s->last_reply_at, 1'000'000u + 298);
    EXPECT_EQ(s->recent_repliers, (std::vector<Id32>{kPeer}));
}

std::vector<ActivityRecord> activity(VaultHandle& v) {
    auto t = vault_begin(v);
    auto rows = scan_rows_in_txn<ActivityRecord>(
        *t, RowKind::Activity, whole_kind_prefix(RowKind::Activity), false, UINT64_MAX);
    EXPECT_TRUE(rows.has_value());
    std::vector<ActivityRecord> out;
    for (auto& [k, r] : *rows) out.push_back(r);
    return out;
}

TEST_F(ThreadTest, ReactionAndHighlightActivity) {
    store({msg(idn(1), kOwn, text("mine")), msg(idn(2), kPeer, text("theirs"))});
    auto react = [](uint8_t n, const Id32& by, const Id32& target) {
        return msg(idn(n, 0x60), by, content::ReactBody{target, "+", true}, 2'000'000);
    };
    store({react(1, kPeer, idn(2)), react(2, kOwn, idn(1))});
    EXPECT_TRUE(activity(*v).empty());  // someone else's message; one's own reaction
    // Two days ahead: the time is clamped to one day past the arrival.
    auto ahead = react(3, kPeer, idn(1));
    ahead.received_at = 5'000;
    ahead.sent_at = 5'000'000 + 2 * 86'400'000;
    store({ahead});
    auto feed = activity(*v);
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0].kind, ActivityKind::Reaction);
    EXPECT_EQ(feed[0].at, 5'000'000u + 86'400'000);
    EXPECT_EQ(feed[0].actor, kPeer);
    EXPECT_FALSE(feed[0].read);
    // The same reaction again is no new reaction.
    ahead.id = idn(4, 0x60);
    ahead.sent_at += 1;
    store({ahead});
    EXPECT_EQ(activity(*v).size(), 1u);

    // A highlight until exactly the arrival writes nothing; one millisecond more does.
    for (uint32_t extra : {0u, 1u}) {
        auto hl = msg(idn(static_cast<uint8_t>(10 + extra), 0x60), kPeer,
                      content::HighlightBody{idn(2), 0}, 7'000'000 + extra);
        hl.received_at = 7'000;
        store({hl});
        EXPECT_EQ(activity(*v).size(), 1u + extra);
    }
    EXPECT_EQ(activity(*v).back().kind, ActivityKind::Announce);
}

TEST_F(ThreadTest, UnreadCountLooksAt200EligibleEntries) {
    store({msg(idn(1), kOwn, text("mine"))});
    policy->muted_channel = {kThird};
    {
        auto t = begin();
        for (uint64_t i = 0; i < 250; ++i) {
            // Muted actors' entries interleave and never count, read or not.
            ActivityRecord e{
                kGroupConv, idn(1),    ActivityKind::Mention, i % 5 == 0 ? kThird : kPeer,
                i,          i % 7 == 0};
            ASSERT_TRUE(
                vault_put_record(t, RowKind::Activity, seq_row_key(RowKind::Activity, i), e));
        }
        ASSERT_TRUE(vault_commit(std::move(t)));
    }
    // The bounded walk and the full read give the same entry and count.
    uint32_t counts[2] = {};
    for (int full = 0; full < 2; ++full) {
        sink->notices.clear();
        auto t = begin();
        auto target = find(idn(1))->message;
        auto r =
            full ? record_activity_full_read(ctx, t, ActivityKind::Reaction, kPeer, 1, target, 9)
                 : record_activity(ctx, t, ActivityKind::Reaction, kPeer, 1, target, 9);
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(vault_commit(std::move(t)));
        ASSERT_EQ(sink->notices.size(), 1u);
        const auto& n = std::get<ActivityNotice>(sink->notices[0]);
        EXPECT_EQ(n.flag, 9);
        counts[full] = n.unread;
    }
    EXPECT_EQ(counts[0], counts[1]);
    // 200 eligible looked at: the new entry and 199 stored ones, newest first.
    uint32_t expect = 1;
    int looked = 1;
    for (int i = 249; i >= 0 && looked < 200; --i) {
        if (i % 5 == 0) continue;
        ++looked;
        if (i % 7 != 0) ++expect;
    }
    EXPECT_EQ(counts[0], expect);
    auto feed = activity(*v);
    EXPECT_EQ(feed.size(), 252u);  // numbered 250 and 251
}

TEST_F(ThreadTest, FailedCommitDeliversNothingAndLeavesMemoryAlone) {
    auto seam = std::make_shared<FaultSeam>(FaultPlan{FaultPoint::Commit, 1, FaultAction::Fail});
    v.reset();
    open_vault(folder.path).reset();
    reopen(seam, false);
    ASSERT_TRUE(ensure_size_index(ctx, *v));
    auto t = begin();
    ASSERT_TRUE(store_message_rows(ctx, t, msg(kRoot, kPeer, text("root words")), 0));
    ASSERT_TRUE(store_message_rows(ctx, t, reply(1, kPeer, 1'000'000), 0));
    EXPECT_FALSE(vault_commit(std::move(t)).has_value());
    EXPECT_TRUE(sink->notices.empty());
    EXPECT_TRUE(shared->search.items.empty());
    EXPECT_EQ(size_index_total(*shared), 0u);
    // The same again commits: now everything follows.
    store({msg(kRoot, kPeer, text("root words")), reply(1, kPeer, 1'000'000)});
    EXPECT_EQ(sink->notices.size(), 3u);  // new root, thread, new reply
    EXPECT_EQ(shared->search.items.size(), 2u);
    EXPECT_TRUE(shared->search.terms.contains("words"));
    EXPECT_GT(size_index_total(*shared), 0u);
}

}  // namespace
}  // namespace velmora::vault::test
