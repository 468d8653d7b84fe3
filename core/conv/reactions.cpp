#include "core/conv/reactions.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace velmora::conv {

namespace {

std::vector<EmojiGroup> all_groups(const std::vector<ReactionEntry>& r) {
    std::vector<EmojiGroup> out;
    for (std::size_t i = 0; i < r.size();) {
        std::size_t j = i + 1;
        while (j < r.size() && r[j].emoji == r[i].emoji) ++j;
        out.push_back({i, j});
        i = j;
    }
    return out;
}

// Standing reactions sort before withdrawn ones, then by stamp.
auto earliest_order(const ReactionEntry& e) {
    return std::make_pair(!e.on, e.stamp);
}

// Rule of the withdrawn groups: the group whose earliest entry is greatest, ties to the greater
// emoji (later groups in list order win ties, and the list is sorted by emoji).
std::size_t pick_by_earliest(const std::vector<ReactionEntry>& r,
                             const std::vector<EmojiGroup>& groups) {
    std::size_t best = 0;
    std::optional<std::pair<bool, ChangeStamp>> best_key;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        auto earliest = earliest_order(r[groups[g].begin]);
        for (std::size_t i = groups[g].begin; i < groups[g].end; ++i)
            earliest = std::min(earliest, earliest_order(r[i]));
        if (!best_key || earliest >= *best_key) best = g, best_key = earliest;
    }
    return best;
}

std::size_t standing_count(const std::vector<ReactionEntry>& r, const EmojiGroup& g) {
    std::size_t n = 0;
    for (std::size_t i = g.begin; i < g.end; ++i) n += r[i].on ? 1 : 0;
    return n;
}

// Which emoji group goes when there are more than 20.
std::string choose_group_to_drop(const std::vector<ReactionEntry>& r) {
    auto groups = all_groups(r);
    bool some_withdrawn = std::any_of(groups.begin(), groups.end(), [&](const EmojiGroup& g) {
        return standing_count(r, g) == 0;
    });
    auto candidates = some_withdrawn ? std::vector<EmojiGroup>{} : sole_standing_groups(r);
    if (candidates.empty()) return r[groups[pick_by_earliest(r, groups)].begin].emoji;

    auto lead = [&](const EmojiGroup& g) -> const ReactionEntry& {
        for (std::size_t i = g.begin; i < g.end; ++i)
            if (r[i].on) return r[i];
        return r[g.begin];
    };
    std::map<Id32, std::size_t> led;
    for (const auto& g : candidates) ++led[lead(g).reactor];
    const EmojiGroup* best = nullptr;
    for (const auto& g : candidates) {
        const auto& l = lead(g);
        if (!best) {
            best = &g;
            continue;
        }
        const auto& b = lead(*best);
        if (std::tie(led[l.reactor], l.stamp, l.emoji) > std::tie(led[b.reactor], b.stamp, b.emoji))
            best = &g;
    }
    return r[best->begin].emoji;
}

auto reaction_key(const ReactionEntry& e) {
    return std::tie(e.emoji, e.reactor);
}

}  // namespace

std::vector<EmojiGroup> sole_standing_groups(const std::vector<ReactionEntry>& reactions) {
    std::vector<EmojiGroup> out;
    for (const auto& g : all_groups(reactions))
        if (standing_count(reactions, g) == 1) out.push_back(g);
    return out;
}

void remove_named_entries(std::vector<ReactionEntry>& reactions, std::string_view emoji) {
    std::erase_if(reactions, [&](const ReactionEntry& e) { return e.emoji == emoji; });
}

StateOutcome apply_reaction(std::vector<ReactionEntry>& reactions, ReactionEntry entry) {
    auto it = std::lower_bound(reactions.begin(), reactions.end(), entry,
                               [](const ReactionEntry& a, const ReactionEntry& b) {
                                   return reaction_key(a) < reaction_key(b);
                               });
    if (it != reactions.end() && reaction_key(*it) == reaction_key(entry)) {
        if (!(entry.stamp > it->stamp)) return msgstate::unchanged;
        *it = std::move(entry);
        return msgstate::changed;
    }
    auto index = it - reactions.begin();
    reactions.insert(it, entry);
    if (reactions.size() == 1) return msgstate::changed;

    if (all_groups(reactions).size() > kMaxEmoji) {
        std::string drop = choose_group_to_drop(reactions);
        if (drop == entry.emoji) {
            reactions.erase(reactions.begin() + index);
            return msgstate::refused;
        }
        remove_named_entries(reactions, drop);
        return msgstate::changed;
    }
    if (reactions.size() <= kMaxReactions) return msgstate::changed;

    // Past the entry bound the newest (stamp, emoji, reactor) go; the list before this call may
    // already have been too long (a stored record nobody checked), so trim to the bound.
    auto order = [](const ReactionEntry& e) { return std::tie(e.stamp, e.emoji, e.reactor); };
    std::size_t k = reactions.size() - kMaxReactions;
    std::size_t greater = 0;
    for (const auto& e : reactions)
        if (order(e) > order(entry)) ++greater;
    if (greater < k) {
        reactions.erase(reactions.begin() + index);
        return msgstate::refused;
    }
    for (std::size_t i = 0; i < k; ++i)
        reactions.erase(std::max_element(
            reactions.begin(), reactions.end(),
            [&](const ReactionEntry& a, const ReactionEntry& b) { return order(a) < order(b); }));
    return msgstate::changed;
}

StateOutcome record_vote(std::vector<VoteEntry>& votes, VoteEntry entry) {
    return msgstate::detail::fold_keyed(
        votes, std::move(entry), [](const VoteEntry& e) { return e.by; }, false,
        msgstate::kMaxKeyedEntries);
}

}  // namespace velmora::conv
