// Per-message state that later messages change (event answers, checklist ticks and items, poll
// votes and closes, forum marks, acknowledgements), and the folds that take one change into it.
//
// Every change carries the stamp of the message that made it and conflicts are settled by
// stamps, never by arrival order; every list has a bound with a fixed rule for the entry it
// drops, so all devices end with the same state whatever order the changes arrive in. A fold
// that refuses leaves the state exactly as it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::msgstate {

// The order key of one change: compared by `seq`, then `at`, then the bytes of `msg`.
struct ChangeStamp {
    uint64_t seq = 0;  // the changing message's sequence value; 0 when it carries none
    uint64_t at = 0;   // its time in milliseconds
    Id32 msg{};        // its id
    VELMORA_RECORD(ChangeStamp, seq, at, msg);
    friend auto operator<=>(const ChangeStamp& a, const ChangeStamp& b) {
        if (auto c = a.seq <=> b.seq; c != 0) return c;
        if (auto c = a.at <=> b.at; c != 0) return c;
        return a.msg <=> b.msg;
    }
};
using MsgStamp = ChangeStamp;

struct RsvpEntry {
    Id32 by{};           // who answered
    uint8_t answer = 0;  // 0 going, 1 maybe, 2 can't
    ChangeStamp stamp;
    VELMORA_RECORD(RsvpEntry, by, answer, stamp);
};

struct CheckEntry {
    uint16_t item = 0;
    bool checked = false;
    Id32 by{};
    ChangeStamp stamp;
    VELMORA_RECORD(CheckEntry, item, checked, by, stamp);
};

struct ItemEntry {
    std::string text;
    Id32 by{};  // who added it
    ChangeStamp stamp;
    VELMORA_RECORD(ItemEntry, text, by, stamp);
};

struct VoteEntry {
    Id32 by{};  // the voter
    Bytes choices;
    ChangeStamp stamp;
    VELMORA_RECORD(VoteEntry, by, choices, stamp);
};

struct PollCloseEntry {
    ChangeStamp stamp;
    std::vector<Id32> counted;  // the vote messages that count, ascending
    VELMORA_RECORD(PollCloseEntry, stamp, counted);
};

struct ResolvedEntry {
    bool resolved = false;
    Id32 by{};
    uint8_t level = 0;  // the author's authority: a higher level outranks a lower one
    ChangeStamp stamp;
    VELMORA_RECORD(ResolvedEntry, resolved, by, level, stamp);
};

struct AnswerEntry {
    std::optional<Id32> answer;  // the accepted reply; absent: the answer was cleared
    Id32 by{};
    uint8_t level = 0;
    ChangeStamp stamp;
    VELMORA_RECORD(AnswerEntry, answer, by, level, stamp);
};

struct AckEntry {
    Id32 by{};
    ChangeStamp stamp;
    VELMORA_RECORD(AckEntry, by, stamp);
};

// Sorted by `by`, one per member.
struct EventState {
    std::vector<RsvpEntry> answers;
    VELMORA_RECORD(EventState, answers);
};
// `checks` sorted by item, one per item; `added` sorted by stamp.
struct ChecklistState {
    std::vector<CheckEntry> checks;
    std::vector<ItemEntry> added;
    VELMORA_RECORD(ChecklistState, checks, added);
};
// `votes` sorted by voter then stamp, at most 4 per voter.
struct PollState {
    std::vector<VoteEntry> votes;
    std::optional<PollCloseEntry> closed;
    VELMORA_RECORD(PollState, votes, closed);
};
struct ForumPostState {
    std::optional<ResolvedEntry> resolved;
    std::optional<AnswerEntry> answer;
    VELMORA_RECORD(ForumPostState, resolved, answer);
};

using MessageState = std::variant<EventState, ChecklistState, PollState, ForumPostState>;

// What a fold reports: unchanged (false, 0), changed (false, 1) or refused (true, 7).
struct StateOutcome {
    bool refused = false;
    uint8_t code = 0;
    friend bool operator==(const StateOutcome&, const StateOutcome&) = default;
};
inline constexpr StateOutcome unchanged{false, 0};
inline constexpr StateOutcome changed{false, 1};
inline constexpr StateOutcome refused{true, 7};

inline constexpr std::size_t kMaxKeyedEntries = 4096;
inline constexpr std::size_t kMaxVotesPerVoter = 4;
inline constexpr std::size_t kMaxChecklistItems = 100;

// The kinds of target message that keep a state.
enum class StateTarget : uint8_t { Event, Checklist, Poll, ForumPost, None };
// The state a target starts from before its first change; nothing for other kinds.
std::optional<MessageState> initial_state(StateTarget target);

// An answer: newer stamps replace, at most 4,096 members (the newest entry is dropped first).
StateOutcome apply_rsvp(EventState& state, RsvpEntry entry);
// A tick: newer stamps replace, no bound.
StateOutcome apply_check(ChecklistState& state, CheckEntry entry);
// An added item. A checklist holds at most 100 items in all: past the limit the person who added
// the most items loses their newest one.
StateOutcome apply_added_item(ChecklistState& state, ItemEntry entry, std::size_t created_items);

// A forum mark: each register takes the mark with the greater (level, stamp).
struct ForumMark {
    std::optional<bool> resolved;
    std::optional<std::optional<Id32>> answer;  // outer absent: the answer is not touched
    Id32 by{};
    uint8_t level = 0;
    ChangeStamp stamp;
};
StateOutcome apply_forum_mark(ForumPostState& state, const ForumMark& mark);

// One vote into the vote history; true when the state changed. A closed poll admits only the
// votes its close counted; each voter keeps their 4 newest votes.
bool insert_vote(PollState& state, VoteEntry vote);
// Each voter's newest vote, by voter.
std::vector<VoteEntry> effective_votes(const PollState& state);

struct PollFold {
    bool state_changed = false;  // the state row needs writing
    bool votes_changed = false;  // the target record's votes were replaced by different ones
};
// Folds the record's own votes and then the new vote into the history, and refreshes the record's
// effective votes.
PollFold apply_poll_vote(PollState& state, std::vector<VoteEntry>& record_votes, VoteEntry vote);
// The earliest close wins; taking a close removes the votes it does not count.
PollFold apply_poll_close(PollState& state, std::vector<VoteEntry>& record_votes,
                          PollCloseEntry close);

// Acknowledgements keep each person's earliest; at most 4,096 (the newest dropped first).
StateOutcome merge_ack(std::vector<AckEntry>& acks, AckEntry entry);

namespace detail {

// The keyed-list rule: binary search by key; a found entry is replaced when the new stamp is
// strictly newer (strictly older with keep_earliest); a new key is inserted. Past `bound` the
// entries with the greatest (stamp, key) are dropped; when the new entry would be among them the
// fold is refused and the list left as it was. A list that already held more than `bound`
// entries (a decoded row nobody checked) is trimmed by the same rule when a new key arrives.
template <class Entry, class KeyOf>
StateOutcome fold_keyed(std::vector<Entry>& list, Entry entry, KeyOf key_of, bool keep_earliest,
                        std::size_t bound) {
    auto less_key = [&](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); };
    auto it = std::lower_bound(list.begin(), list.end(), entry, less_key);
    if (it != list.end() && key_of(*it) == key_of(entry)) {
        bool take = keep_earliest ? entry.stamp < it->stamp : entry.stamp > it->stamp;
        if (!take) return unchanged;
        *it = std::move(entry);
        return changed;
    }
    if (bound == 0 || list.size() + 1 <= bound) {
        list.insert(it, std::move(entry));
        return changed;
    }
    // Dropping k entries: the new one goes when fewer than k entries are greater than it.
    std::size_t k = list.size() + 1 - bound;
    auto order = [&](const Entry& e) { return std::make_pair(e.stamp, key_of(e)); };
    std::size_t greater = 0;
    for (const auto& e : list)
        if (order(e) > order(entry)) ++greater;
    if (greater < k) return refused;
    list.insert(it, std::move(entry));
    for (std::size_t i = 0; i < k; ++i) {
        auto max = std::max_element(list.begin(), list.end(), [&](const Entry& a, const Entry& b) {
            return order(a) < order(b);
        });
        list.erase(max);
    }
    return changed;
}

}  // namespace detail

}  // namespace velmora::msgstate
