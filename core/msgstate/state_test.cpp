#include "core/msgstate/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "testing/codec_properties.h"

namespace velmora::msgstate {
namespace {

Id32 id(uint8_t b, uint8_t b2 = 0) {
    Id32 out{};
    out[0] = b;
    out[1] = b2;
    return out;
}
ChangeStamp st(uint64_t at, uint8_t msg = 1) {
    return ChangeStamp{0, at, id(msg)};
}

TEST(ChangeStamp, OrderIsSeqThenTimeThenId) {
    EXPECT_LT((ChangeStamp{0, 9, id(9)}), (ChangeStamp{1, 0, id(0)}));
    EXPECT_LT((ChangeStamp{1, 1, id(9)}), (ChangeStamp{1, 2, id(0)}));
    EXPECT_LT((ChangeStamp{1, 1, id(1)}), (ChangeStamp{1, 1, id(2)}));
}

TEST(Rsvp, NewerWinsInEitherOrderAndEqualIsUnchanged) {
    RsvpEntry older{id(1), 0, st(10)}, newer{id(1), 2, st(20)};
    for (bool swap : {false, true}) {
        EventState s;
        EXPECT_EQ(apply_rsvp(s, swap ? newer : older), changed);
        EXPECT_EQ(apply_rsvp(s, swap ? older : newer), swap ? unchanged : changed);
        ASSERT_EQ(s.answers.size(), 1u);
        EXPECT_EQ(s.answers[0].answer, 2);
        EXPECT_EQ(apply_rsvp(s, newer), unchanged);
    }
}

// The bound holds at 4,096 entries; a list that arrived longer is trimmed by the same rule.
TEST(Rsvp, BoundDropsTheNewest) {
    EventState s;
    for (uint16_t i = 0; i < 4096; ++i)
        s.answers.push_back(
            {id(static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)), 0, st(1000 + i)});
    std::sort(s.answers.begin(), s.answers.end(), [](auto& a, auto& b) { return a.by < b.by; });
    auto before = s.answers;
    EXPECT_EQ(apply_rsvp(s, {id(0xFF, 1), 0, st(9999)}), refused);
    EXPECT_EQ(s.answers, before);
    EXPECT_EQ(apply_rsvp(s, {id(0xFF, 2), 0, st(5)}), changed);
    EXPECT_EQ(s.answers.size(), 4096u);
    EXPECT_TRUE(std::none_of(s.answers.begin(), s.answers.end(),
                             [](auto& e) { return e.stamp == st(1000 + 4095); }));

    // Longer than 4,096 already (an unchecked row): the next new key trims back to the bound.
    s.answers.push_back({id(0xFF, 9), 0, st(20000)});
    s.answers.push_back({id(0xFF, 10), 0, st(20001)});
    EXPECT_EQ(apply_rsvp(s, {id(0xFE, 0), 0, st(6)}), changed);
    EXPECT_EQ(s.answers.size(), 4096u);
    auto big = s;
    big.answers.push_back({id(0xFF, 11), 0, st(30000)});
    EXPECT_EQ(apply_rsvp(big, {id(0xFE, 1), 0, st(40000)}), refused);
}

TEST(Checklist, AddedItemLimit) {
    struct Case {
        std::size_t created;
        std::vector<std::pair<uint8_t, uint64_t>> adds;  // (adder, time)
        std::vector<StateOutcome> want;
        std::vector<uint64_t> kept;  // times of the items left
    };
    for (const auto& c : std::vector<Case>{
             {100, {{1, 10}}, {refused}, {}},
             {150, {{1, 10}}, {refused}, {}},
             {98, {{1, 10}, {1, 20}, {2, 30}}, {changed, changed, changed}, {10, 30}},
             {98, {{1, 10}, {1, 20}, {1, 30}}, {changed, changed, refused}, {10, 20}},
             {98, {{1, 10}, {1, 30}, {1, 20}}, {changed, changed, changed}, {10, 20}},
             {98, {{1, 10}, {1, 10}}, {changed, unchanged}, {10}},
         }) {
        ChecklistState s;
        for (std::size_t i = 0; i < c.adds.size(); ++i)
            EXPECT_EQ(
                apply_added_item(s, {"x", id(c.adds[i].first), st(c.adds[i].second)}, c.created),
                c.want[i])
                << c.created << " add " << i;
        std::vector<uint64_t> kept;
        for (auto& e : s.added) kept.push_back(e.stamp.at);
        EXPECT_EQ(kept, c.kept) << c.created;
    }
    ChecklistState s;
    EXPECT_EQ(apply_check(s, {3, true, id(1), st(5)}), changed);
    EXPECT_EQ(apply_check(s, {3, false, id(2), st(4)}), unchanged);
    EXPECT_EQ(apply_check(s, {3, false, id(2), st(6)}), changed);
    EXPECT_FALSE(s.checks[0].checked);
}

TEST(ForumMark, LevelThenStamp) {
    ForumPostState s;
    EXPECT_EQ(apply_forum_mark(s, {true, std::nullopt, id(1), 5, st(10)}), changed);
    EXPECT_EQ(apply_forum_mark(s, {false, std::nullopt, id(2), 1, st(99)}),
              unchanged);  // lower level
    EXPECT_TRUE(s.resolved->resolved);
    EXPECT_EQ(apply_forum_mark(s, {false, std::nullopt, id(3), 5, st(11)}),
              changed);  // same level, newer
    EXPECT_FALSE(s.resolved->resolved);
    EXPECT_EQ(apply_forum_mark(s, {std::nullopt, std::optional<Id32>{}, id(3), 0, st(1)}), changed);
    ASSERT_TRUE(s.answer);
    EXPECT_EQ(s.answer->answer, std::nullopt);  // cleared, yet present
    EXPECT_EQ(apply_forum_mark(s, {std::nullopt, std::nullopt, id(3), 9, st(100)}), unchanged);
}

TEST(Poll, VotesPerVoterAndCloses) {
    PollState s;
    std::vector<VoteEntry> record;
    for (uint64_t t : {10, 20, 30, 40})
        EXPECT_TRUE(
            apply_poll_vote(s, record, {id(1), {1}, st(t, static_cast<uint8_t>(t))}).state_changed);
    EXPECT_FALSE(insert_vote(s, {id(1), {2}, st(5, 5)})) << "older than the four held";
    EXPECT_TRUE(insert_vote(s, {id(1), {2}, st(50, 50)}));
    ASSERT_EQ(s.votes.size(), 4u);
    EXPECT_EQ(s.votes.front().stamp.at, 20u);
    EXPECT_FALSE(insert_vote(s, {id(1), {2}, st(50, 50)})) << "same stamp";
    auto fold = apply_poll_vote(s, record, {id(2), {0}, st(60, 60)});
    EXPECT_TRUE(fold.votes_changed);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].stamp.at, 50u);

    // The earliest close wins and drops the votes it does not count.
    auto f1 = apply_poll_close(s, record, {st(100), {id(60), id(40)}});
    EXPECT_TRUE(f1.state_changed);
    EXPECT_EQ(record.size(), 2u);
    EXPECT_EQ(s.votes.size(), 2u);
    EXPECT_FALSE(apply_poll_close(s, record, {st(200), {}}).state_changed);
    EXPECT_TRUE(apply_poll_close(s, record, {st(50), {}}).state_changed);
    EXPECT_TRUE(s.votes.empty());
    EXPECT_TRUE(record.empty());
    EXPECT_FALSE(apply_poll_vote(s, record, {id(3), {0}, st(70, 70)}).state_changed)
        << "closed with nothing counted";
}

TEST(Acks, EarliestKept) {
    std::vector<AckEntry> acks;
    EXPECT_EQ(merge_ack(acks, {id(1), st(20)}), changed);
    EXPECT_EQ(merge_ack(acks, {id(1), st(20)}), unchanged);
    EXPECT_EQ(merge_ack(acks, {id(1), st(30)}), unchanged);
    EXPECT_EQ(merge_ack(acks, {id(1), st(10)}), changed);
    EXPECT_EQ(acks[0].stamp, st(10));
}

TEST(InitialState, ByTargetKind) {
    EXPECT_TRUE(std::holds_alternative<PollState>(*initial_state(StateTarget::Poll)));
    EXPECT_TRUE(std::holds_alternative<ForumPostState>(*initial_state(StateTarget::ForumPost)));
    EXPECT_FALSE(initial_state(StateTarget::None));
}

// The state every device reaches: a seeded mix of changes applied in 20 orders.
struct World {
    EventState event;
    ChecklistState checklist;
    PollState poll;
    std::vector<VoteEntry> record_votes;
    ForumPostState forum;
    std::vector<AckEntry> acks;
    friend bool operator==(const World&, const World&) = default;
};

using Change =
    std::variant<RsvpEntry, CheckEntry, ItemEntry, VoteEntry, PollCloseEntry, ForumMark, AckEntry>;

void apply(World& w, const Change& c) {
    std::visit(
        [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, RsvpEntry>)
                apply_rsvp(w.event, x);
            else if constexpr (std::is_same_v<X, CheckEntry>)
                apply_check(w.checklist, x);
            else if constexpr (std::is_same_v<X, ItemEntry>)
                apply_added_item(w.checklist, x, 90);
            else if constexpr (std::is_same_v<X, VoteEntry>)
                apply_poll_vote(w.poll, w.record_votes, x);
            else if constexpr (std::is_same_v<X, PollCloseEntry>)
                apply_poll_close(w.poll, w.record_votes, x);
            else if constexpr (std::is_same_v<X, ForumMark>)
                apply_forum_mark(w.forum, x);
            else
                merge_ack(w.acks, x);
        },
        c);
}

TEST(Convergence, AnyOrderSameState) {
    std::mt19937 rng(4242);
    auto person = [&] { return id(static_cast<uint8_t>(1 + rng() % 5)); };
    std::vector<Change> changes;
    std::vector<Id32> vote_ids;
    for (uint8_t n = 1; n <= 120; ++n) {
        ChangeStamp s{rng() % 3, 1000 + rng() % 50, id(n, static_cast<uint8_t>(rng()))};
        switch (rng() % 7) {
            case 0:
                changes.push_back(RsvpEntry{person(), static_cast<uint8_t>(rng() % 3), s});
                break;
            case 1:
                changes.push_back(
                    CheckEntry{static_cast<uint16_t>(rng() % 4), rng() % 2 == 0, person(), s});
                break;
            case 2:
                changes.push_back(ItemEntry{"item", person(), s});
                break;
            case 3:
                changes.push_back(VoteEntry{person(), {static_cast<uint8_t>(rng() % 3)}, s});
                break;
            case 4:
                changes.push_back(ForumMark{rng() % 2 == 0, std::optional<Id32>(person()), person(),
                                            static_cast<uint8_t>(rng() % 2), s});
                break;
            default:
                changes.push_back(AckEntry{person(), s});
                break;
        }
    }
    // The close counts what its author saw: each voter's newest vote. (A close that counts a vote
    // which four newer votes of the same voter may already have pushed out of a device's history
    // cannot converge: that device no longer holds the vote.)
    PollState seen;
    std::vector<VoteEntry> seen_record;
    for (const auto& c : changes)
        if (const auto* v = std::get_if<VoteEntry>(&c)) apply_poll_vote(seen, seen_record, *v);
    for (const auto& v : seen_record) vote_ids.push_back(v.stamp.msg);
    std::sort(vote_ids.begin(), vote_ids.end());
    changes.push_back(PollCloseEntry{ChangeStamp{5, 2000, id(200)}, vote_ids});

    World first;
    for (int order = 0; order < 20; ++order) {
        std::shuffle(changes.begin(), changes.end(), rng);
        World w;
        for (const auto& c : changes) apply(w, c);
        if (order == 0) {
            first = w;
            EXPECT_FALSE(w.poll.votes.empty());
            EXPECT_FALSE(w.event.answers.empty());
        } else {
            EXPECT_TRUE(w.event == first.event) << "order " << order;
            EXPECT_TRUE(w.checklist.checks == first.checklist.checks) << "order " << order;
            EXPECT_TRUE(w.checklist.added == first.checklist.added) << "order " << order;
            EXPECT_TRUE(w.poll == first.poll) << "order " << order;
            EXPECT_TRUE(w.record_votes == first.record_votes) << "order " << order;
            EXPECT_TRUE(w.forum == first.forum) << "order " << order;
            EXPECT_TRUE(w.acks == first.acks) << "order " << order;
        }
    }
}

}  // namespace
}  // namespace velmora::msgstate

template <>
std::vector<velmora::msgstate::MessageState>
velmora::testing::codec_samples<velmora::msgstate::MessageState>() {
    using namespace velmora::msgstate;
    ChangeStamp s{7, 1'700'000'000'000, Id32{}};
    return {
        EventState{{RsvpEntry{Id32{}, 2, s}}},
        ChecklistState{{CheckEntry{300, true, Id32{}, s}}, {ItemEntry{"é", Id32{}, s}}},
        PollState{{VoteEntry{Id32{}, {1, 2}, s}}, PollCloseEntry{s, {Id32{}}}},
        ForumPostState{ResolvedEntry{true, Id32{}, 3, s}, AnswerEntry{std::nullopt, Id32{}, 1, s}}};
}
template <>
std::vector<std::vector<velmora::msgstate::AckEntry>>
velmora::testing::codec_samples<std::vector<velmora::msgstate::AckEntry>>() {
    return {{velmora::msgstate::AckEntry{velmora::Id32{}, {1, 2, velmora::Id32{}}}}};
}
using StateTypes =
    ::testing::Types<velmora::msgstate::MessageState, std::vector<velmora::msgstate::AckEntry>>;
INSTANTIATE_TYPED_TEST_SUITE_P(MsgState, CodecProperties, StateTypes);
