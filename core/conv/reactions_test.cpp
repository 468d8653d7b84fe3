#include "core/conv/reactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace velmora::conv {
namespace {

using msgstate::changed;
using msgstate::refused;
using msgstate::unchanged;

Id32 id(uint8_t b, uint8_t b2 = 0) {
    Id32 out{};
    out[0] = b;
    out[1] = b2;
    return out;
}
ChangeStamp st(uint64_t at) {
    return ChangeStamp{0, at, id(static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8))};
}
std::string emoji(int i) {
    return "e" + std::to_string(100 + i);
}

std::vector<std::string> emojis_of(const std::vector<ReactionEntry>& r) {
    std::vector<std::string> out;
    for (const auto& e : r)
        if (out.empty() || out.back() != e.emoji) out.push_back(e.emoji);
    return out;
}

TEST(Reactions, WithdrawalOutranksOlderAdd) {
    std::vector<ReactionEntry> r;
    EXPECT_EQ(apply_reaction(r, {id(1), "👍", true, st(10)}), changed);
    EXPECT_EQ(apply_reaction(r, {id(1), "👍", false, st(20)}), changed);
    EXPECT_EQ(apply_reaction(r, {id(1), "👍", true, st(15)}), unchanged);
    EXPECT_EQ(apply_reaction(r, {id(1), "👍", false, st(20)}), unchanged);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].on);
}

TEST(Reactions, TwentyFirstEmojiDropsOneGroup) {
    // 20 groups, each with one standing reactor; person 1 leads groups 0..4, the rest lead one
    // each.
    auto base = [] {
        std::vector<ReactionEntry> r;
        for (int i = 0; i < 20; ++i) {
            uint8_t who = i < 5 ? 1 : static_cast<uint8_t>(10 + i);
            EXPECT_EQ(apply_reaction(r, {id(who), emoji(i), true, st(100 + i)}), changed);
        }
        return r;
    };
    {
        // Person 1 already leads the most groups: their new emoji is refused.
        auto r = base();
        auto before = r;
        EXPECT_EQ(apply_reaction(r, {id(1), emoji(50), true, st(500)}), refused);
        EXPECT_EQ(r, before);
    }
    {
        // Someone else's new emoji stays; person 1's newest group (e104) goes.
        auto r = base();
        EXPECT_EQ(apply_reaction(r, {id(99), emoji(50), true, st(500)}), changed);
        auto names = emojis_of(r);
        EXPECT_EQ(names.size(), 20u);
        EXPECT_EQ(std::count(names.begin(), names.end(), emoji(4)), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), emoji(50)), 1);
    }
    {
        // A fully withdrawn group goes first, even the oldest one.
        auto r = base();
        EXPECT_EQ(apply_reaction(r, {id(11), emoji(0), false, st(1)}),
                  changed);  // another reactor, withdrawn
        EXPECT_EQ(apply_reaction(r, {id(1), emoji(0), false, st(300)}),
                  changed);  // group 0 now all withdrawn
        EXPECT_EQ(apply_reaction(r, {id(1), emoji(50), true, st(500)}), changed);
        auto names = emojis_of(r);
        EXPECT_EQ(std::count(names.begin(), names.end(), emoji(0)), 0);
    }
    {
        // Every other group has two standing reactors: the new group is the only candidate.
        std::vector<ReactionEntry> r;
        for (int i = 0; i < 20; ++i) {
            apply_reaction(r, {id(1), emoji(i), true, st(100 + i)});
            apply_reaction(r, {id(2), emoji(i), true, st(200 + i)});
        }
        EXPECT_EQ(apply_reaction(r, {id(3), emoji(50), true, st(1)}), refused);
    }
}

TEST(Reactions, EntryBoundOnTwentyEmoji) {
    std::vector<ReactionEntry> r;
    for (int i = 0; i < 4096; ++i)
        r.push_back({id(static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i % 256)),
                     emoji(i % 20), true, st(1000 + i)});
    std::sort(r.begin(), r.end(), [](auto& a, auto& b) {
        return std::tie(a.emoji, a.reactor) < std::tie(b.emoji, b.reactor);
    });
    auto before = r;
    EXPECT_EQ(apply_reaction(r, {id(200), emoji(3), true, st(9000)}), refused);
    EXPECT_EQ(r, before);
    EXPECT_EQ(apply_reaction(r, {id(201), emoji(3), true, st(5)}), changed);
    EXPECT_EQ(r.size(), 4096u);
    EXPECT_TRUE(
        std::none_of(r.begin(), r.end(), [](auto& e) { return e.stamp == st(1000 + 4095); }));
}

TEST(Reactions, SoleStandingGroupsAndRemoval) {
    std::vector<ReactionEntry> r{{id(1), "a", true, st(1)},
                                 {id(2), "a", false, st(2)},
                                 {id(1), "b", true, st(3)},
                                 {id(2), "b", true, st(4)}};
    EXPECT_EQ(sole_standing_groups(r), (std::vector<EmojiGroup>{{0, 2}}));
    remove_named_entries(r, "a");
    EXPECT_EQ(emojis_of(r), std::vector<std::string>{"b"});
}

TEST(RecordVote, OnePerVoterAndBound) {
    std::vector<VoteEntry> v;
    EXPECT_EQ(record_vote(v, {id(1), {1}, st(20)}), changed);
    EXPECT_EQ(record_vote(v, {id(1), {2}, st(10)}), unchanged);
    EXPECT_EQ(record_vote(v, {id(1), {3}, st(30)}), changed);
    EXPECT_EQ(v.size(), 1u);
    v.clear();
    for (int i = 0; i < 4096; ++i)
        v.push_back(
            {id(static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i % 256)), {}, st(1000 + i)});
    EXPECT_EQ(record_vote(v, {id(250), {}, st(9000)}), refused);
    EXPECT_EQ(record_vote(v, {id(251), {}, st(1)}), changed);
    EXPECT_EQ(v.size(), 4096u);
}

TEST(Reactions, ConvergeInAnyOrder) {
    std::mt19937 rng(77);
    std::vector<ReactionEntry> changes;
    for (int n = 0; n < 150; ++n)
        changes.push_back(
            {id(static_cast<uint8_t>(1 + rng() % 6)), emoji(static_cast<int>(rng() % 12)),
             rng() % 3 != 0,
             ChangeStamp{rng() % 2, 1000 + rng() % 40, id(static_cast<uint8_t>(n), 7)}});
    std::vector<ReactionEntry> first;
    for (int order = 0; order < 20; ++order) {
        std::shuffle(changes.begin(), changes.end(), rng);
        std::vector<ReactionEntry> r;
        for (const auto& c : changes) apply_reaction(r, c);
        if (order == 0)
            first = r;
        else
            EXPECT_EQ(r, first) << "order " << order;
    }
    EXPECT_FALSE(first.empty());
}

}  // namespace
}  // namespace velmora::conv
