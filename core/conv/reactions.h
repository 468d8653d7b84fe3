// Reactions and effective votes kept on a stored message, folded one change at a time. Like the
// message state rows they converge whatever the order of arrival.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/msgstate/state.h"

namespace velmora::conv {

using msgstate::ChangeStamp;
using msgstate::StateOutcome;
using msgstate::VoteEntry;

struct ReactionEntry {
    Id32 reactor{};
    std::string emoji;
    bool on = false;  // false once withdrawn: the entry stays and outranks older adds
    ChangeStamp stamp;
    VELMORA_RECORD(ReactionEntry, reactor, emoji, on, stamp);
};

inline constexpr std::size_t kMaxEmoji = 20;
inline constexpr std::size_t kMaxReactions = 4096;

// `reactions` sorted by (emoji, reactor), one entry per pair. Past 20 distinct emoji one whole
// emoji group is dropped (or the new reaction refused); past 4,096 entries the newest goes.
StateOutcome apply_reaction(std::vector<ReactionEntry>& reactions, ReactionEntry entry);
// `votes` sorted by voter, one per voter, newer stamps replace; past 4,096 the newest goes.
StateOutcome record_vote(std::vector<VoteEntry>& votes, VoteEntry entry);

// An emoji group: the run [begin, end) of entries with one emoji.
struct EmojiGroup {
    std::size_t begin = 0, end = 0;
    friend bool operator==(const EmojiGroup&, const EmojiGroup&) = default;
};
// The groups in which exactly one reaction stands, in list order.
std::vector<EmojiGroup> sole_standing_groups(const std::vector<ReactionEntry>& reactions);
// Removes every entry with this emoji, keeping the order of the rest.
void remove_named_entries(std::vector<ReactionEntry>& reactions, std::string_view emoji);

}  // namespace velmora::conv
