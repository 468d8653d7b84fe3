// validate_intent: whether one intent may be applied to the state now. The checks run in a fixed
// order and the first failing one answers, so every member refuses the same intent the same way.
#include <algorithm>

#include "core/group/kernel/detail.h"
#include "core/group/kernel/kernel.h"

namespace velmora::group {

namespace {

constexpr std::string_view kInviteTicketLabel = "velmora/ticket/v1";
constexpr uint32_t kChannelDetail = 16;

template <class T>
bool contains(const std::vector<T>& list, const T& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool leaf_holds(const Roster& roster, uint32_t leaf, const GhostKey& key) {
    const RosterMember* m = roster_at(roster, leaf);
    return m && m->ghost == key;
}

const Invite* find_invite(const KernelState& state, const ByteArray<8>& id) {
    for (const Invite& i : state.invites)
        if (i.id == id) return &i;
    return nullptr;
}

bool invite_exhausted(const Invite& i) {
    return i.max_uses && i.uses >= *i.max_uses;
}

Check check_leaf_facts(const AppliedIntent& applied) {
    if (!applied.leaf) return refuse(GroupRefusal::Unjustified);
    const LeafFacts& f = *applied.leaf;
    if (f.not_before != 0 || f.not_after != UINT64_MAX)
        return refuse(GroupRefusal::NonCanonicalLifetime);
    if (!f.credential || *f.credential != applied.intent.author)
        return refuse(GroupRefusal::Unbound);
    return {};
}

Check check_slot_epoch(const ValidationContext& ctx, const AppliedIntent& applied) {
    if (!applied.leaf || !applied.leaf->slot_cert) return {};
    const wire::SlotCert& cert = *applied.leaf->slot_cert;
    uint64_t floor = 0;
    for (const LeafSlotCert& c : ctx.roster.slot_certs)
        if (c.cert.identity_key == cert.identity_key) floor = std::max(floor, c.cert.epoch);
    for (const SlotFloor& f : ctx.state.slot_floors)
        if (f.ghost == cert.identity_key) floor = std::max(floor, f.epoch);
    const uint64_t top =
        floor > UINT64_MAX - kSlotEpochReach ? UINT64_MAX : floor + kSlotEpochReach;
    if (cert.epoch < floor || cert.epoch > top) return refuse(GroupRefusal::SlotEpoch);
    return {};
}

Bytes ticket_message(const Id32& group_id, const GhostKey& author, const ByteArray<32>& key,
                     uint64_t epoch) {
    Bytes out(group_id.begin(), group_id.end());
    out.insert(out.end(), author.begin(), author.end());
    out.insert(out.end(), key.begin(), key.end());
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(epoch >> (8 * i)));
    return out;
}

Check check_join(const Id32& group_id, const ValidationContext& ctx, const AppliedIntent& applied,
                 const wire::Join& join) {
    const wire::Intent& intent = applied.intent;
    if (roster_has(ctx.roster, intent.author)) return refuse(GroupRefusal::AlreadyMember);
    if (auto r = check_leaf_facts(applied); !r) return r;
    if (auto r = check_slot_epoch(ctx, applied); !r) return r;
    const Invite* invite = nullptr;
    ByteArray<32> ticket_key{};
    uint64_t ticket_epoch = 0;
    if (const auto* t = std::get_if<wire::InviteTicket>(&join.ticket)) {
        invite = find_invite(ctx.state, t->invite_id);
        if (!invite || invite_exhausted(*invite)) return refuse(GroupRefusal::InviteSpent);
        if (auto r = check_role_grant(ctx, invite->creator, invite->role); !r) return r;
        const RosterMember* anchor = nullptr;
        for (const RosterMember& m : ctx.roster.members)
            if (m.ghost == invite->creator) {
                anchor = &m;
                break;
            }
        if (!anchor || !anchor->bound) return refuse(GroupRefusal::AnchorNotBound);
        ticket_key = t->key;
        ticket_epoch = t->epoch;
    } else {
        const auto& s = std::get<wire::SponsorTicket>(join.ticket);
        if (!roster_has(ctx.roster, s.sponsor)) return refuse(GroupRefusal::RoleGrantDenied);
        if (!is_owner(ctx.state, s.sponsor)) {
            const Role* role = find_role(ctx.state, role_of(ctx.state, s.sponsor));
            if (!role || !(role->perms & perm::kInvite))
                return refuse(GroupRefusal::RoleGrantDenied);
        }
        if (auto r = check_role_grant(ctx, s.sponsor, 0); !r) return r;
        ticket_key = s.key;
        ticket_epoch = s.epoch;
    }
    if (ticket_key != applied.leaf->leaf_key || ticket_epoch != intent.parent_epoch)
        return refuse(GroupRefusal::BadTicket);
    if (detail::consumed_within(ctx.state.markers, ConsumedTicket{ticket_key}, ctx.epoch))
        return refuse(GroupRefusal::Replayed);
    const Bytes message = ticket_message(group_id, intent.author, ticket_key, ticket_epoch);
    bool good = false;
    if (invite) {
        const auto& t = std::get<wire::InviteTicket>(join.ticket);
        Bytes labelled(kInviteTicketLabel.begin(), kInviteTicketLabel.end());
        labelled.insert(labelled.end(), message.begin(), message.end());
        good = crypto::ed25519_verify(invite->ticket_key, labelled, t.signature);
    } else {
        const auto& s = std::get<wire::SponsorTicket>(join.ticket);
        good = wire::verify_domain_signature(s.sponsor, wire::SignDomain::TicketM, message,
                                             s.signature);
        for (const LeafSlotCert& c : ctx.roster.slot_certs) {
            if (good) break;
            if (c.cert.identity_key == s.sponsor)
                good = wire::verify_domain_signature(c.cert.slot_key, wire::SignDomain::TicketM,
                                                     message, s.signature);
        }
    }
    if (!good) return refuse(GroupRefusal::BadTicket);
    return {};
}

// Roles and members an access list names must exist.
bool access_known(const ValidationContext& ctx, const wire::AccessList& access) {
    for (uint16_t role : access.roles)
        if (!find_role(ctx.state, role)) return false;
    for (const GhostKey& m : access.members)
        if (!roster_has(ctx.roster, m)) return false;
    return true;
}

uint16_t role_rank(const KernelState& state, uint16_t role) {
    const Role* r = find_role(state, role);
    return r ? r->rank : 0;
}

// Only roles and members ranked below the author may be taken off an access list.
Check check_access_removals(const KernelState& state, const GhostKey& author,
                            const ChannelAccess& old, const wire::AccessList& next) {
    if (is_owner(state, author)) return {};
    const uint16_t own = member_rights_of(state, author).rank;
    for (uint16_t role : old.roles)
        if (!contains(next.roles, role) && role_rank(state, role) >= own)
            return refuse(GroupRefusal::Outranked);
    for (const GhostKey& m : old.members)
        if (!contains(next.members, m) && member_rights_of(state, m).rank >= own)
            return refuse(GroupRefusal::Outranked);
    return {};
}

bool only_open_text_channel(const KernelState& state, const Channel& c) {
    if (c.kind != ChannelKind::Text || c.access) return false;
    for (const Channel& other : state.channels)
        if (other.id != c.id && other.kind == ChannelKind::Text && !other.access) return false;
    return true;
}

Check check_channel_edit(const ValidationContext& ctx, const GhostKey& author,
                         const wire::ChannelEdit& e) {
    const KernelState& state = ctx.state;
    if (e.name && e.name->size() > kMaxNameBytes) return refuse(GroupRefusal::TooLong);
    const Channel* c = find_channel(state, e.channel);
    if (!c) return {};
    if (e.revision != c->revision) return refuse(GroupRefusal::StaleChannel);
    const bool sets_access = e.access && e.access->has_value();
    if (c->access) {
        if (may_read_channel(state, author, c->id)) {
            if (sets_access) {
                if (!access_known(ctx, **e.access)) return refuse(GroupRefusal::UnknownAccess);
                if (auto r = check_access_removals(state, author, *c->access, **e.access); !r)
                    return r;
            }
        } else if (e.name || e.read_only || e.slowmode_s || e.ephemeral_s || e.access) {
            return refuse(GroupRefusal::NotReader);
        }
    } else if (sets_access) {
        const wire::AccessList& next = **e.access;
        if (!access_known(ctx, next)) return refuse(GroupRefusal::UnknownAccess);
        if (!is_owner(state, author) && !contains(next.members, author) &&
            !contains(next.roles, role_of(state, author)))
            return refuse(GroupRefusal::ExcludesAuthor);
    }
    if (sets_access && only_open_text_channel(state, *c))
        return refuse(GroupRefusal::LastOpenChannel);
    return {};
}

Check check_channel_op(const ValidationContext& ctx, const GhostKey& author,
                       const wire::ChannelOperation& op) {
    const KernelState& state = ctx.state;
    if (auto r = require_perm(state, author, perm::kManageChannels); !r) return r;
    const bool owner = is_owner(state, author);
    if (const auto* create = std::get_if<wire::ChannelCreate>(&op)) {
        if (create->spec.name.size() > kMaxNameBytes) return refuse(GroupRefusal::TooLong);
        if (create->spec.access && !access_known(ctx, *create->spec.access))
            return refuse(GroupRefusal::UnknownAccess);
        return {};
    }
    if (const auto* edit = std::get_if<wire::ChannelEditOp>(&op))
        return check_channel_edit(ctx, author, edit->edit);
    if (const auto* del = std::get_if<wire::ChannelDelete>(&op)) {
        const Channel* c = find_channel(state, del->channel);
        if (c && c->access && !owner && !may_read_channel(state, author, c->id))
            return refuse(GroupRefusal::NotReader);
        if (c && only_open_text_channel(state, *c)) return refuse(GroupRefusal::LastOpenChannel);
        return {};
    }
    if (std::holds_alternative<wire::ChannelReorder>(op)) return {};
    if (const auto* rekey = std::get_if<wire::Rekey>(&op)) {
        const Channel* c = find_channel(state, rekey->channel);
        if (!c || !c->access) return refuse(GroupRefusal::Unsupported);
        if (!owner && !may_read_channel(state, author, c->id))
            return refuse(GroupRefusal::NotReader);
        return {};
    }
    const auto& child = std::get<wire::CreateChild>(op);
    if (child.spec.name.size() > kMaxNameBytes) return refuse(GroupRefusal::TooLong);
    if (child.spec.access && !access_known(ctx, *child.spec.access))
        return refuse(GroupRefusal::UnknownAccess);
    if (find_channel(state, child.spec.id) || !find_channel(state, child.parent))
        return refuse(GroupRefusal::Unsupported);
    if (!owner && !may_read_channel(state, author, child.parent))
        return refuse(GroupRefusal::NotReader);
    return {};
}

Check check_role_op(const KernelState& state, const GhostKey& author,
                    const wire::RoleOperation& op) {
    if (auto r = require_perm(state, author, perm::kManageRoles); !r) return r;
    uint16_t id = 0;
    const Role* next = nullptr;
    if (const auto* del = std::get_if<wire::RoleDelete>(&op)) {
        if (del->role == 0) return refuse(GroupRefusal::Unsupported);
        id = del->role;
    } else if (const auto* c = std::get_if<wire::RoleCreate>(&op)) {
        next = &c->role;
        id = next->id;
    } else {
        next = &std::get<wire::RoleEdit>(op).role;
        id = next->id;
    }
    if (const Role* existing = find_role(state, id))
        if (auto r = require_outranks(state, author, existing->rank); !r) return r;
    if (!next) return {};
    if (next->name.size() > kMaxNameBytes) return refuse(GroupRefusal::TooLong);
    if (auto r = require_outranks(state, author, next->rank); !r) return r;
    const uint32_t own = member_rights_of(state, author).perms;
    if ((next->perms & ~own) != 0) return refuse(GroupRefusal::RoleGrantDenied, ~own);
    return {};
}

struct KindChecks {
    const Id32& group_id;
    const ValidationContext& ctx;
    const AppliedIntent& applied;
    const GhostKey& author = applied.intent.author;
    const KernelState& state = ctx.state;

    Check operator()(const wire::Join& j) const { return check_join(group_id, ctx, applied, j); }
    Check operator()(const wire::Rejoin& r) const {
        if (!leaf_holds(ctx.roster, r.old_leaf, author)) return refuse(GroupRefusal::WrongTarget);
        if (auto c = check_leaf_facts(applied); !c) return c;
        return check_slot_epoch(ctx, applied);
    }
    Check operator()(const wire::Leave& l) const {
        if (!leaf_holds(ctx.roster, l.leaf, author)) return refuse(GroupRefusal::WrongTarget);
        if (is_owner(state, author)) return refuse(GroupRefusal::Owner);
        return {};
    }
    Check operator()(const wire::Kick& k) const {
        if (auto r = require_perm(state, author, perm::kKick); !r) return r;
        if (!leaf_holds(ctx.roster, k.leaf, k.member)) return refuse(GroupRefusal::WrongTarget);
        if (is_owner(state, k.member)) return refuse(GroupRefusal::Owner);
        return require_outranks(state, author, member_rights_of(state, k.member).rank);
    }
    Check operator()(const wire::AssignRole& a) const {
        if (auto r = require_perm(state, author, perm::kManageRoles); !r) return r;
        if (!leaf_holds(ctx.roster, a.leaf, a.member)) return refuse(GroupRefusal::WrongTarget);
        if (auto r = require_outranks(state, author, member_rights_of(state, a.member).rank); !r)
            return r;
        return check_role_grant(ctx, author, a.role);
    }
    Check operator()(const wire::Refresh&) const {
        if (detail::consumed_within(state.markers, refresh_marker(ctx.roster, author), ctx.epoch))
            return refuse(GroupRefusal::Replayed);
        return {};
    }
    Check operator()(const wire::UpdateGroup& u) const {
        if (auto r = require_perm(state, author, perm::kManageGroup); !r) return r;
        if (u.name && u.name->size() > kMaxNameBytes) return refuse(GroupRefusal::TooLong);
        if (u.icon && u.icon->has_value()) {
            if ((*u.icon)->size > kMaxIconBytes) return refuse(GroupRefusal::IconTooLarge);
            if ((*u.icon)->origin) return refuse(GroupRefusal::Malformed);
        }
        return {};
    }
    Check operator()(const wire::ChannelOp& op) const {
        auto r = check_channel_op(ctx, author, op.op);
        if (!r) return refuse(r.error().refusal, kChannelDetail);
        return {};
    }
    Check operator()(const wire::RoleOp& op) const { return check_role_op(state, author, op.op); }
    Check operator()(const wire::CreateInvite& c) const {
        if (auto r = require_invite_perm(state, author); !r) return r;
        if (c.max_uses && *c.max_uses == 0) return refuse(GroupRefusal::Unsupported);
        return check_role_grant(ctx, author, c.role);
    }
    Check operator()(const wire::RevokeInvite&) const { return require_invite_perm(state, author); }
    Check operator()(const wire::SetHomeRelays& s) const {
        if (auto r = require_perm(state, author, perm::kManageGroup); !r) return r;
        if (s.relays.size() > kMaxHomeRelays) return refuse(GroupRefusal::Full);
        for (const HomeRelay& h : s.relays)
            if (h.host.size() > kMaxHostBytes) return refuse(GroupRefusal::TooLong);
        return {};
    }
    Check operator()(const wire::TransferOwnership& t) const {
        if (!is_owner(state, author)) return refuse(GroupRefusal::Outranked);
        if (!leaf_holds(ctx.roster, t.leaf, t.new_owner)) return refuse(GroupRefusal::WrongTarget);
        if (t.new_owner == state.owner) return refuse(GroupRefusal::Unsupported);
        return {};
    }
    Check operator()(const wire::SetPolicyField& p) const {
        return validate_policy_field(state, author, p.scope, p.key, p.value);
    }
};

}  // namespace

namespace detail {

bool consumed_within(const IntentLedger& markers, const ConsumedKey& key, uint64_t epoch) {
    for (const ConsumedMarker& m : markers) {
        const uint64_t age = epoch > m.epoch ? epoch - m.epoch : 0;
        if (age <= kParentWindow && m.key == key) return true;
    }
    return false;
}

Check validate_intent_checked(const Id32& group_id, const ValidationContext& ctx,
                              const AppliedIntent& applied, bool signature_known_good) {
    const wire::Intent& intent = applied.intent;
    // Only a locally built intent can break a bound of its encoding (an access list too long):
    // none of its bytes can be signed, sent or stored.
    if (!try_encoded_size(intent.body)) return refuse(GroupRefusal::Malformed);
    if (!signature_known_good && !intent_signature_valid(applied, group_id, ctx.roster))
        return refuse(GroupRefusal::BadSignature);
    if (ctx.epoch < intent.parent_epoch || ctx.epoch - intent.parent_epoch > kParentWindow)
        return refuse(GroupRefusal::OutOfWindow);
    const ConsumedKey id_key = ConsumedIntent{intent_id_prefix(derive_intent_id(intent))};
    if (consumed_within(ctx.state.markers, id_key, ctx.epoch))
        return refuse(GroupRefusal::Replayed);
    if (!std::holds_alternative<wire::Join>(intent.body) && !roster_has(ctx.roster, intent.author))
        return refuse(GroupRefusal::NotMember);
    if (auto r = std::visit(KindChecks{group_id, ctx, applied}, intent.body); !r) return r;
    return require_reads_granted(ctx.state, ctx.state, intent);
}

}  // namespace detail

Check validate_intent(const Id32& group_id, const ValidationContext& ctx,
                      const AppliedIntent& applied) {
    return detail::validate_intent_checked(group_id, ctx, applied, false);
}

ConsumedKey refresh_marker(const Roster& roster, const GhostKey& author) {
    std::optional<uint64_t> slot_epoch;
    for (const LeafSlotCert& c : roster.slot_certs)
        if (c.cert.identity_key == author)
            slot_epoch = std::max(slot_epoch.value_or(0), c.cert.epoch);
    if (slot_epoch) return ConsumedRefreshSlot{author, *slot_epoch};
    return ConsumedRefresh{author};
}

}  // namespace velmora::group
