#include "core/vault/msgstore/reads.h"

#include "core/vault/msgstore/test_fixture.h"

namespace velmora::vault::test {
namespace {

using ReadsTest = StoreFixture;

std::vector<uint64_t> positions(const std::vector<PositionedMessage>& ms) {
    std::vector<uint64_t> out;
    for (const auto& m : ms) out.push_back(m.position);
    return out;
}

TEST_F(ReadsTest, MessageAndThreadPagesAndTheFeed) {
    const Id32 root = idn(50);
    std::vector<StoredMessage> ms{msg(root, kOwn, text("root"))};
    for (uint8_t i = 1; i <= 5; ++i)
        ms.push_back(
            msg(idn(i), kPeer,
                content::ThreadReplyContent{root, {"r", std::nullopt, {kOwn}, std::nullopt}},
                1'000'000 + i));
    store(ms);
    EXPECT_EQ(positions(*scan_messages(*v, kOwn, kGroupConv, false, 100)),
              (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(positions(*scan_messages(*v, kOwn, kGroupConv, true, 2)),
              (std::vector<uint64_t>{5, 4}));
    EXPECT_EQ(positions(*scan_messages_after(*v, kOwn, kGroupConv, 3, 200)),
              (std::vector<uint64_t>{4, 5}));
    EXPECT_EQ(positions(*scan_messages_before(*v, kOwn, kGroupConv, 3, 100)),
              (std::vector<uint64_t>{2, 1, 0}));
    auto replies = scan_thread_replies(*v, kOwn, kGroupConv, root, 2, 2);
    ASSERT_TRUE(replies.has_value());
    ASSERT_EQ(replies->size(), 2u);
    EXPECT_EQ((*replies)[0].position, 3u);
    EXPECT_EQ((*replies)[0].reply.at, 1'000'003u);
    // Each reply mentioned the own Ghost: five entries, numbered 0 to 4, newest first.
    auto feed = scan_activity(*v, 3, 10);
    ASSERT_TRUE(feed.has_value());
    ASSERT_EQ(feed->size(), 3u);
    EXPECT_EQ((*feed)[0].number, 2u);
    EXPECT_EQ((*feed)[0].item.kind, ActivityKind::Mention);
    EXPECT_EQ((*read_stored_message(*v, kOwn, kGroupConv, 0))->id, root);
    EXPECT_FALSE(read_stored_message(*v, kOwn, kGroupConv, 9)->has_value());
    EXPECT_TRUE(scan_saved(*v)->empty());
    EXPECT_TRUE(scan_holds(*v)->empty());
    EXPECT_TRUE(scan_schedules(*v)->empty());
}

TEST(SearchIndexUpdate, TermsFollowTheirItems) {
    SearchIndex index;
    update_search_entry(index, Bytes{9}, std::nullopt);
    EXPECT_TRUE(index.items.empty() && index.terms.empty());
    update_search_entry(index, Bytes{1}, SearchEntry{{}, 0, {"a", "b"}});
    update_search_entry(index, Bytes{2}, SearchEntry{{}, 0, {"b"}});
    update_search_entry(index, Bytes{1}, SearchEntry{{}, 0, {"b", "c"}});
    EXPECT_FALSE(index.terms.contains("a"));
    EXPECT_EQ(index.terms.at("b"), (std::set<Bytes>{{1}, {2}}));
    EXPECT_EQ(index.terms.at("c"), (std::set<Bytes>{{1}}));
    update_search_entry(index, Bytes{1}, std::nullopt);
    EXPECT_FALSE(index.terms.contains("c"));
    EXPECT_EQ(index.terms.at("b"), (std::set<Bytes>{{2}}));
    EXPECT_EQ(index.items.size(), 1u);
}

}  // namespace
}  // namespace velmora::vault::test
