// The committer's side: which pending intents go into a commit and in which order, the payload
// that carries them, and which other member is best placed to commit.
#include <algorithm>

#include "core/group/kernel/detail.h"
#include "core/group/kernel/kernel.h"

namespace velmora::group {

namespace {

// The member cap from open_member_cap: 4 big-endian bytes, 0 meaning none; never above 1,000.
uint64_t member_cap(const KernelState& state) {
    auto it = state.group_fields.find(kOpenMemberCap);
    if (it == state.group_fields.end() || it->second.size() != 4) return kMaxMembers;
    const Bytes& v = it->second;
    const uint32_t cap =
        (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | uint32_t{v[3]};
    if (cap == 0) return kMaxMembers;
    return std::min<uint64_t>(cap, kMaxMembers);
}

std::size_t batch_body_size(const std::vector<AppliedIntent>& accepted) {
    IntentBatchBody body;
    for (const AppliedIntent& a : accepted) body.intents.push_back(a.intent);
    auto n = try_encoded_size(body);
    return n ? *n : SIZE_MAX;
}

}  // namespace

Check committer_may_commit(const Roster& roster, uint32_t own_leaf, const wire::Intent& intent) {
    const auto& body = intent.body;
    const auto* rejoin = std::get_if<wire::Rejoin>(&body);
    const auto* leave = std::get_if<wire::Leave>(&body);
    const auto* kick = std::get_if<wire::Kick>(&body);
    if ((rejoin && rejoin->old_leaf == own_leaf) || (leave && leave->leaf == own_leaf) ||
        (kick && kick->leaf == own_leaf))
        return refuse(GroupRefusal::Unjustified);
    const RosterMember* own = roster_at(roster, own_leaf);
    const bool own_author = own && own->ghost == intent.author;
    if (std::holds_alternative<wire::Refresh>(body) && !own_author)
        return refuse(GroupRefusal::RefreshNotSelf);
    if (std::holds_alternative<wire::CreateInvite>(body) && !own_author)
        return refuse(GroupRefusal::CreateInviteNotSelf);
    return {};
}

CommitChoice kernel_commit_intents(const ValidationContext& ctx, const Id32& group_id,
                                   uint32_t own_leaf, std::span<const AppliedIntent> candidates) {
    std::vector<const AppliedIntent*> order;
    for (const AppliedIntent& c : candidates) order.push_back(&c);
    sort_intent_batch(order);

    CommitChoice out;
    out.result.state = kernel_working_copy(ctx.state, ctx.epoch);
    std::vector<uint8_t> good_flags;
    for (const AppliedIntent* candidate : order) {
        const IntentId id = derive_intent_id(candidate->intent);
        auto refused = [&](Refused r) { out.refusals.push_back(RefusalRecord{id, r}); };
        if (auto r = committer_may_commit(ctx.roster, own_leaf, candidate->intent); !r) {
            refused(r.error());
            continue;
        }
        if (!roster_at(ctx.roster, own_leaf)) {
            refused(Refused{GroupRefusal::NotMember});
            continue;
        }
        if (out.accepted.size() >= kMaxCommitIntents) {
            refused(Refused{GroupRefusal::TooMany});
            continue;
        }
        if (std::holds_alternative<wire::Join>(candidate->intent.body)) {
            const std::size_t in = ctx.roster.members.size() + out.result.joined.size();
            const std::size_t gone = out.result.removed.size();
            const uint64_t count = in > gone ? in - gone : 0;
            if (count >= member_cap(out.result.state)) {
                refused(Refused{GroupRefusal::Full});
                continue;
            }
        }
        out.accepted.push_back(*candidate);
        if (batch_body_size(out.accepted) > kMaxBatchBody) {
            out.accepted.pop_back();
            refused(Refused{GroupRefusal::Deferred});
            continue;
        }
        // Each signature is checked once; the growing batch is re-applied per candidate.
        good_flags.push_back(intent_signature_valid(*candidate, group_id, ctx.roster));
        auto applied = detail::apply_checked(ctx, group_id, out.accepted, good_flags);
        if (!applied) {
            out.accepted.pop_back();
            good_flags.pop_back();
            refused(applied.error());
            continue;
        }
        out.result = std::move(*applied);
    }
    return out;
}

Bytes encode_intent_batch_body(uint8_t version, std::span<const wire::Intent> intents) {
    IntentBatchBody body{version, {intents.begin(), intents.end()}};
    auto bytes = try_encode(body);
    return bytes ? std::move(*bytes) : Bytes{};
}

Bytes encode_kernel_commit_payload(const ByteArray<32>& state_hash, uint8_t version,
                                   std::span<const wire::Intent> intents) {
    KernelCommitPayload payload{state_hash, version, {intents.begin(), intents.end()}};
    auto bytes = try_encode(payload);
    return bytes ? std::move(*bytes) : Bytes{};
}

std::expected<KernelCommitPayload, Refused> decode_kernel_commit_payload(ByteView bytes) {
    auto payload = decode_exact<KernelCommitPayload>(bytes);
    if (!payload) return std::unexpected(Refused{GroupRefusal::Malformed});
    auto again = try_encode(*payload);
    if (!again || !std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()))
        return std::unexpected(Refused{GroupRefusal::Malformed});
    return std::move(*payload);
}

std::optional<CommitterChoice> best_other_committer(std::span<const GhostKey> peers,
                                                    const GhostKey& own_member_key,
                                                    const Roster& roster, const KernelState& state,
                                                    std::span<const AppliedIntent> pool) {
    std::optional<CommitterChoice> best;
    for (const GhostKey& peer : peers) {
        if (peer == own_member_key) continue;
        const RosterMember* member = nullptr;
        for (const RosterMember& m : roster.members)
            if (m.ghost == peer) {
                member = &m;
                break;
            }
        if (!member) continue;
        const uint32_t leaf = member->leaf;
        const bool may = std::any_of(pool.begin(), pool.end(), [&](const AppliedIntent& a) {
            return committer_may_commit(roster, leaf, a.intent).has_value();
        });
        if (!may) continue;
        const uint16_t precedence = leaf_precedence(state, roster, leaf);
        if (!best || std::pair(precedence, leaf) < std::pair(best->precedence, best->leaf))
            best = CommitterChoice{leaf, precedence};
    }
    return best;
}

std::vector<uint32_t> batch_channel_ids(std::span<const wire::Intent> batch) {
    std::vector<uint32_t> ids;
    for (const wire::Intent& i : batch)
        if (const auto* op = std::get_if<wire::ChannelOp>(&i.body))
            if (const auto* r = std::get_if<wire::Rekey>(&op->op)) ids.push_back(r->channel);
    return ids;
}

std::vector<uint32_t> pooled_channel_ids(const PendingPool& pool) {
    std::vector<uint32_t> ids;
    for (const auto& [id, a] : pool)
        if (const auto* op = std::get_if<wire::ChannelOp>(&a.intent.body))
            if (const auto* d = std::get_if<wire::ChannelDelete>(&op->op))
                ids.push_back(d->channel);
    return ids;
}

std::vector<IntentId> now_refused_intents(const PendingPool& pool, const Id32& group_id,
                                          const ValidationContext& ctx) {
    std::vector<IntentId> ids;
    for (const auto& [id, a] : pool)
        if (!validate_intent(group_id, ctx, a)) ids.push_back(id);
    return ids;
}

std::vector<PooledStatus> member_pooled_statuses(const PendingPool& pool, const GhostKey& member,
                                                 const PooledStatusFn& status) {
    std::vector<PooledStatus> out;
    for (const auto& [id, a] : pool) {
        if (a.intent.author != member) continue;
        if (auto s = status(id, a)) out.push_back(*s);
    }
    return out;
}

}  // namespace velmora::group
