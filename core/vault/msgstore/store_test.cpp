#include <algorithm>
#include <random>

#include "core/vault/msgstore/state_rows.h"
#include "core/vault/msgstore/test_fixture.h"
#include "core/vault/typed.h"

namespace velmora::vault::test {
namespace {

using StorePathTest = StoreFixture;

StoredMessage change(uint8_t n, const Id32& author, content::MessageContent c,
                     uint64_t sent_at = 2'000'000) {
    return msg(idn(n, 0x40), author, std::move(c), sent_at);
}

TEST_F(StorePathTest, NewMessagesTakeTheNextPositionAndAreStoredOnce) {
    EXPECT_EQ(store({msg(idn(1), kPeer, text("a"))}), (StoreOutcome{false, true}));
    store({msg(idn(2), kPeer, text("b"))});
    EXPECT_EQ(find(idn(1))->position, 0u);
    EXPECT_EQ(find(idn(2))->position, 1u);
    // The same identifier again changes nothing.
    EXPECT_EQ(store({msg(idn(1), kPeer, text("other"))}), StoreOutcome{});
    EXPECT_EQ(std::get<content::TextContent>(*find(idn(1))->message.content).text, "a");
    EXPECT_EQ(rows_of(RowKind::Messages), 2u);
    EXPECT_EQ(rows_of(RowKind::MsgIndex), 2u);
}

TEST_F(StorePathTest, SignalsStoreNothingButMarkTheConversation) {
    for (auto c : {content::MessageContent{content::TypingBody{true}},
                   content::MessageContent{content::ReadCursorBody{idn(1)}},
                   content::MessageContent{content::UnknownContent{900, 1, Bytes{1}}}}) {
        shared->changed_convs.clear();
        EXPECT_EQ(store({msg(idn(7), kPeer, c)}), StoreOutcome{});
        EXPECT_TRUE(conv_changed(*shared, kGroupConv));
    }
    EXPECT_EQ(rows_of(RowKind::Messages), 0u);
    // An unknown kind without the signal flag is a message of its own.
    EXPECT_EQ(store({msg(idn(8), kPeer, content::UnknownContent{900, 0, Bytes{1}})}),
              (StoreOutcome{false, true}));
}

TEST_F(StorePathTest, EditsSettleByStampWhateverTheOrder) {
    // An edit arriving before its target is dropped; stored again later it applies.
    const auto early = change(1, kPeer, content::EditBody{idn(1), "early"});
    EXPECT_EQ(store({early}), StoreOutcome{});
    store({msg(idn(1), kPeer, text("orig"))});
    EXPECT_EQ(store({early}), (StoreOutcome{false, true}));
    EXPECT_EQ(find(idn(1))->message.edit->text, "early");

    // Equal order and time: the greater identifier stays, in both arrival orders.
    for (bool swap : {false, true}) {
        const Id32 target = idn(swap ? 3 : 2);
        store({msg(target, kPeer, text("t"))});
        auto a = change(10, kPeer, content::EditBody{target, "low"}, 5'000'000);
        auto b = change(11, kPeer, content::EditBody{target, "high"}, 5'000'000);
        if (swap) std::swap(a, b);
        store({a, b});
        EXPECT_EQ(find(target)->message.edit->text, "high");
    }
}

TEST_F(StorePathTest, WindowedChangesAndTargetsWithoutContent) {
    store({msg(idn(1), kPeer, text("t")), msg(idn(2), kPeer, text("u"))});
    struct Case {
        uint64_t ahead_ms;
        bool applied;
    } cases[] = {{86'400'001, false}, {86'400'000, true}};
    for (const auto& c : cases) {
        auto pin = change(20, kPeer, content::PinBody{idn(1), true});
        pin.received_at = 1'000;
        pin.sent_at = 1'000'000 + c.ahead_ms;
        EXPECT_EQ(store({pin}).changed, c.applied) << c.ahead_ms;
        EXPECT_EQ(find(idn(1))->message.pin.has_value(), c.applied);
    }
    // A highlight with ttl 0 lasts until its own send time.
    store({change(21, kPeer, content::HighlightBody{idn(1), 0}, 3'000'000)});
    EXPECT_EQ(find(idn(1))->message.highlight->until, 3'000'000u);
    // Delete, then a reaction: dropped, the target has no content.
    store({change(22, kPeer, content::TargetBody{idn(2)})});
    EXPECT_EQ(store({change(23, kThird, content::ReactBody{idn(2), "x", true})}), StoreOutcome{});
    auto deleted = find(idn(2))->message;
    EXPECT_FALSE(deleted.content.has_value());
    EXPECT_TRUE(deleted.reactions.empty());
}

TEST_F(StorePathTest, AcknowledgementsKeepEachPersonsEarliestAndTheBound) {
    store({msg(idn(1), kOwn, text("t"))});
    auto read_acks = [&] {
        auto t = begin();
        auto p = find(idn(1))->position;
        return *read_acks_row(ctx, t, kGroupConv, p);
    };
    EXPECT_EQ(store({change(30, kPeer, content::AckBody{idn(1)}, 5'000'000)}),
              (StoreOutcome{false, true}));
    // Later or equal: nothing written; earlier: replaces.
    EXPECT_EQ(store({change(31, kPeer, content::AckBody{idn(1)}, 6'000'000)}), StoreOutcome{});
    EXPECT_EQ(store({change(32, kPeer, content::AckBody{idn(1)}, 4'000'000)}),
              (StoreOutcome{false, true}));
    ASSERT_EQ(read_acks().size(), 1u);
    EXPECT_EQ(read_acks()[0].stamp.at, 4'000'000u);

    // 4,096 entries and a new one smaller than all: the newest existing one goes, the row is
    // written.
    std::vector<msgstate::AckEntry> full;
    for (uint32_t i = 0; i < 4096; ++i) {
        Id32 by{};
        by[0] = 0x10;
        by[30] = static_cast<uint8_t>(i >> 8);
        by[31] = static_cast<uint8_t>(i);
        full.push_back({by, ChangeStamp{0, 10'000'000 + i, by}});
    }
    {
        auto t = begin();
        ASSERT_TRUE(write_acks_row(t, kGroupConv, kOwn, find(idn(1))->position, full));
        ASSERT_TRUE(vault_commit(std::move(t)));
    }
    EXPECT_EQ(store({change(33, kThird, content::AckBody{idn(1)}, 1'000)}),
              (StoreOutcome{false, true}));
    auto after = read_acks();
    ASSERT_EQ(after.size(), 4096u);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](auto& a) { return a.by == kThird; }));
    EXPECT_TRUE(
        std::none_of(after.begin(), after.end(), [&](auto& a) { return a.by == full.back().by; }));
}

// Every row of the conversation of the three kinds, as opened bytes.
std::vector<std::pair<Bytes, Bytes>> family_rows(VaultHandle& v) {
    std::vector<std::pair<Bytes, Bytes>> out;
    auto t = vault_begin(v);
    for (RowKind k : {RowKind::Messages, RowKind::MsgState, RowKind::Acks}) {
        auto rows = range_walk_in_txn(*t, k, conv_prefix(*v.index_keys, k, kGroupConv, kOwn),
                                      nullptr, nullptr, false, UINT64_MAX);
        EXPECT_TRUE(rows.has_value());
        for (auto& r : *rows) out.emplace_back(r.key, Bytes(r.value.begin(), r.value.end()));
    }
    return out;
}

TEST(StoreConvergence, TwentyOrdersEndWithTheSameRows) {
    using namespace content;
    const Id32 poll = idn(1), event = idn(2), list = idn(3), post = idn(4), plain = idn(5),
               gone = idn(6);
    std::vector<StoredMessage> base = {
        msg(poll, kOwn, PollBody{"q", {"a", "b", "c"}, true, std::nullopt}),
        msg(event, kOwn, EventBody{"e", 5, std::nullopt, std::nullopt, std::nullopt}),
        msg(list, kOwn, ChecklistBody{"l", {"x", "y"}}),
        msg(post, kOwn, ForumPostBody{"p", TextContent{"b", std::nullopt, {}, std::nullopt}, {}}),
        msg(plain, kPeer, text("plain")),
        msg(gone, kPeer, text("gone")),
    };
    std::mt19937 rng(29);
    const Id32 people[] = {kOwn, kPeer, kThird};
    std::vector<StoredMessage> changes;
    for (uint8_t i = 0; i < 40; ++i) {
        const Id32 who = people[rng() % 3];
        const uint64_t at = 2'000'000 + (rng() % 5) * 1000;
        MessageContent c;
        switch (i % 13) {
            case 0:
                c = EditBody{plain, "edit" + std::to_string(i)};
                break;
            case 1:
                c = ReactBody{plain, (rng() % 2) ? "a" : "b", (rng() % 3) != 0};
                break;
            case 2:
                c = PinBody{plain, (rng() % 2) != 0};
                break;
            case 3:
                c = HighlightBody{plain, static_cast<uint32_t>(rng() % 100)};
                break;
            case 4:
                c = PollVoteBody{poll, Bytes{static_cast<uint8_t>(rng() % 3)}};
                break;
            case 5:
                // One close: two closes counting different votes do not converge in the poll
                // fold itself (a vote refused under a later close is lost when the earlier close
                // arrives), which the fold's owners must settle.
                if (i == 5)
                    c = PollCloseBody{poll, {idn(4, 0x40), idn(17, 0x40)}};
                else
                    c = PollVoteBody{poll, Bytes{1}};
                break;
            case 6:
                c = RsvpBody{event, static_cast<uint8_t>(rng() % 3)};
                break;
            case 7:
                c = ChecklistOpBody{list, ChecklistCheck{static_cast<uint16_t>(rng() % 2), true}};
                break;
            case 8:
                c = ChecklistOpBody{list, ChecklistAdd{"item" + std::to_string(i)}};
                break;
            case 9:
                c = ForumMarkBody{post, (rng() % 2) != 0, std::nullopt};
                break;
            case 10:
                c = AckBody{(rng() % 2) ? plain : poll};
                break;
            case 11:
                c = TargetBody{gone};
                break;
            default:
                c = ReactBody{gone, "z", true};
                break;
        }
        changes.push_back(msg(idn(i, 0x40), who, std::move(c), at));
    }
    std::optional<std::vector<std::pair<Bytes, Bytes>>> first;
    for (int order = 0; order < 20; ++order) {
        TempFolder folder;
        auto v = open_vault(folder.path);
        MsgStoreCtx ctx{kOwn, std::make_shared<MessageStoreShared>(), nullptr, nullptr, {}};
        auto shuffled = changes;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        auto t = vault_begin(*v);
        for (const auto& m : base) ASSERT_TRUE(store_message_rows(ctx, *t, m, 0));
        for (const auto& m : shuffled) {
            auto o = store_message_rows(ctx, *t, m, 0);
            ASSERT_TRUE(o.has_value()) << fmt_vault_error(o.error());
        }
        ASSERT_TRUE(vault_commit(std::move(*t)));
        auto rows = family_rows(*v);
        if (!first) {
            first = rows;
            continue;
        }
        ASSERT_EQ(rows.size(), first->size()) << "order " << order;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(rows[i] == (*first)[i]) << "order " << order << " row " << i;
    }
}

}  // namespace
}  // namespace velmora::vault::test

namespace velmora::vault::test {
namespace {

TEST_F(StorePathTest, AuthorBoundDropsTheOldestOfOtherAuthors) {
    // 16,000-byte texts: the 132nd puts the author past 2,097,152 bytes.
    const std::string body(16'000, 'y');
    std::vector<StoredMessage> theirs, mine;
    for (uint8_t i = 0; i < 140; ++i) {
        theirs.push_back(msg(idn(i, 0x61), kPeer, text(body), 1'000'000 + i));
        mine.push_back(msg(idn(i, 0x62), kOwn, text(body), 1'000'000 + i));
    }
    store(theirs);
    store(mine);
    const uint64_t each = message_size(theirs[0]);
    const uint64_t kept = 2'097'152 / each;
    uint64_t present = 0;
    for (const auto& m : theirs) present += find(m.id).has_value();
    EXPECT_EQ(present, kept);
    EXPECT_FALSE(find(theirs[0].id).has_value());  // the oldest go first
    EXPECT_TRUE(find(theirs.back().id).has_value());
    for (const auto& m : mine) EXPECT_TRUE(find(m.id).has_value());  // the own are not bound
    EXPECT_EQ(size_index_total(*shared), (kept + 140) * each);
}

}  // namespace
}  // namespace velmora::vault::test
