#include "core/msgstate/state.h"

#include <map>

namespace velmora::msgstate {

std::optional<MessageState> initial_state(StateTarget target) {
    switch (target) {
        case StateTarget::Event:
            return MessageState{EventState{}};
        case StateTarget::Checklist:
            return MessageState{ChecklistState{}};
        case StateTarget::Poll:
            return MessageState{PollState{}};
        case StateTarget::ForumPost:
            return MessageState{ForumPostState{}};
        case StateTarget::None:
            break;
    }
    return std::nullopt;
}

StateOutcome apply_rsvp(EventState& state, RsvpEntry entry) {
    return detail::fold_keyed(
        state.answers, std::move(entry), [](const RsvpEntry& e) { return e.by; }, false,
        kMaxKeyedEntries);
}

StateOutcome apply_check(ChecklistState& state, CheckEntry entry) {
    return detail::fold_keyed(
        state.checks, std::move(entry), [](const CheckEntry& e) { return e.item; }, false, 0);
}

StateOutcome apply_added_item(ChecklistState& state, ItemEntry entry, std::size_t created_items) {
    auto& added = state.added;
    auto it =
        std::lower_bound(added.begin(), added.end(), entry,
                         [](const ItemEntry& a, const ItemEntry& b) { return a.stamp < b.stamp; });
    if (it != added.end() && it->stamp == entry.stamp) return unchanged;
    std::size_t limit =
        created_items >= kMaxChecklistItems ? 0 : kMaxChecklistItems - created_items;
    bool over = added.size() >= limit;
    ChangeStamp new_stamp = entry.stamp;
    it = added.insert(it, std::move(entry));
    if (!over) return changed;

    std::map<Id32, std::size_t> per_adder;
    for (const auto& e : added) ++per_adder[e.by];
    auto drop = added.begin();
    for (auto e = added.begin(); e != added.end(); ++e) {
        auto key = std::make_pair(per_adder[e->by], e->stamp);
        if (key > std::make_pair(per_adder[drop->by], drop->stamp)) drop = e;
    }
    bool own = drop->stamp == new_stamp;
    added.erase(drop);
    return own ? refused : changed;
}

namespace {

// A register takes a mark when it is empty, or the mark's (level, stamp) is greater.
template <class Entry>
bool offer(std::optional<Entry>& reg, Entry mark) {
    if (reg && std::make_pair(mark.level, mark.stamp) <= std::make_pair(reg->level, reg->stamp))
        return false;
    reg = std::move(mark);
    return true;
}

}  // namespace

StateOutcome apply_forum_mark(ForumPostState& state, const ForumMark& mark) {
    bool any = false;
    if (mark.resolved)
        any |=
            offer(state.resolved, ResolvedEntry{*mark.resolved, mark.by, mark.level, mark.stamp});
    if (mark.answer)
        any |= offer(state.answer, AnswerEntry{*mark.answer, mark.by, mark.level, mark.stamp});
    return any ? changed : unchanged;
}

bool insert_vote(PollState& state, VoteEntry vote) {
    if (state.closed && !std::binary_search(state.closed->counted.begin(),
                                            state.closed->counted.end(), vote.stamp.msg))
        return false;
    auto& votes = state.votes;
    auto run_begin = std::lower_bound(votes.begin(), votes.end(), vote.by,
                                      [](const VoteEntry& e, const Id32& by) { return e.by < by; });
    auto run_end = std::upper_bound(run_begin, votes.end(), vote.by,
                                    [](const Id32& by, const VoteEntry& e) { return by < e.by; });
    auto at =
        std::lower_bound(run_begin, run_end, vote.stamp,
                         [](const VoteEntry& e, const ChangeStamp& s) { return e.stamp < s; });
    if (at != run_end && at->stamp == vote.stamp) return false;
    auto held = static_cast<std::size_t>(run_end - run_begin);
    if (held >= kMaxVotesPerVoter && at == run_begin) return false;
    auto begin_index = run_begin - votes.begin();
    votes.insert(at, std::move(vote));
    if (held >= kMaxVotesPerVoter) votes.erase(votes.begin() + begin_index);
    return true;
}

std::vector<VoteEntry> effective_votes(const PollState& state) {
    std::vector<VoteEntry> out;
    for (const auto& v : state.votes) {
        if (!out.empty() && out.back().by == v.by)
            out.back() = v;
        else
            out.push_back(v);
    }
    return out;
}

namespace {

bool refresh_record_votes(const PollState& state, std::vector<VoteEntry>& record_votes) {
    auto effective = effective_votes(state);
    bool differ = effective != record_votes;
    record_votes = std::move(effective);
    return differ;
}

}  // namespace

PollFold apply_poll_vote(PollState& state, std::vector<VoteEntry>& record_votes, VoteEntry vote) {
    PollFold out;
    for (const auto& v : record_votes) out.state_changed |= insert_vote(state, v);
    out.state_changed |= insert_vote(state, std::move(vote));
    out.votes_changed = refresh_record_votes(state, record_votes);
    return out;
}

PollFold apply_poll_close(PollState& state, std::vector<VoteEntry>& record_votes,
                          PollCloseEntry close) {
    PollFold out;
    if (state.closed && !(close.stamp < state.closed->stamp)) return out;
    std::sort(close.counted.begin(), close.counted.end());
    close.counted.erase(std::unique(close.counted.begin(), close.counted.end()),
                        close.counted.end());
    const auto& counted = close.counted;
    std::erase_if(state.votes, [&](const VoteEntry& v) {
        return !std::binary_search(counted.begin(), counted.end(), v.stamp.msg);
    });
    state.closed = std::move(close);
    out.state_changed = true;
    out.votes_changed = refresh_record_votes(state, record_votes);
    return out;
}

StateOutcome merge_ack(std::vector<AckEntry>& acks, AckEntry entry) {
    return detail::fold_keyed(
        acks, std::move(entry), [](const AckEntry& e) { return e.by; }, true, kMaxKeyedEntries);
}

}  // namespace velmora::msgstate
