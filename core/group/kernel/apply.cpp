// apply_intent: a commit's intents applied to a working copy of the state, all or nothing. Every
// list keeps its bound here as well as in the decoder, so no member builds a state that another
// member would refuse to read.
#include <algorithm>
#include <set>

#include "core/group/kernel/detail.h"
#include "core/group/kernel/filters.h"
#include "core/group/kernel/kernel.h"
#include "platform/crypto/blake3.h"

namespace velmora::group {

namespace {

constexpr uint32_t kChannelDetail = 16;

template <class T>
bool contains(const std::vector<T>& list, const T& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

Channel* find_channel_mut(KernelState& s, uint32_t id) {
    for (Channel& c : s.channels)
        if (c.id == id) return &c;
    return nullptr;
}

ChannelAccess to_access(const wire::AccessList& list, uint64_t key_epoch) {
    return ChannelAccess{list.roles, list.members, key_epoch};
}

Channel channel_from_spec(const wire::ChannelSpec& spec) {
    Channel c;
    c.id = spec.id;
    c.name = spec.name;
    c.kind = spec.kind;
    c.position = spec.position;
    c.read_only = spec.read_only;
    c.slowmode_s = spec.slowmode_s;
    c.ephemeral_s = spec.ephemeral_s;
    c.revision = 0;
    if (spec.access) c.access = to_access(*spec.access, 0);
    return c;
}

// What one commit's walk carries besides the working copy.
struct Walk {
    const ValidationContext& ctx;
    KernelState& w;
    MemberSet& members;
    std::vector<std::pair<GhostKey, ByteArray<32>>>& joined;
    std::vector<uint32_t>& removed;
    uint64_t epoch;  // E, the epoch before the commit

    Check add_marker(ConsumedKey key) {
        for (const ConsumedMarker& m : w.markers)
            if (m.key == key) return refuse(GroupRefusal::Replayed);
        if (w.markers.size() >= kMaxMarkers) return refuse(GroupRefusal::Full);
        ConsumedMarker marker{epoch, std::move(key)};
        auto at = std::upper_bound(w.markers.begin(), w.markers.end(), marker, marker_less);
        w.markers.insert(at, std::move(marker));
        return {};
    }

    // Removes the member's entry and, unless the role is 0, appends (member, role).
    Check add_member_role(const GhostKey& member, uint16_t role) {
        drop_member_assignment(w.member_roles, member);
        if (role == 0) return {};
        if (w.member_roles.size() >= kMaxMemberRoles) return refuse(GroupRefusal::Full);
        w.member_roles.push_back(MemberRole{member, role});
        return {};
    }

    // A departed member's assignment goes at once: kept entries would fill the list with former
    // members, after which every join with a role and every assignment would end in Full.
    void keep_assignments() { keep_member_assignments(w.member_roles, members); }

    Check remove_leaf(uint32_t leaf) {
        const RosterMember* m = roster_at(ctx.roster, leaf);
        if (!m) return refuse(GroupRefusal::WrongTarget);
        if (contains(removed, leaf) || !members.contains(m->ghost))
            return refuse(GroupRefusal::Unjustified);
        members.erase(m->ghost);
        removed.push_back(leaf);
        return {};
    }

    Check admit(const AppliedIntent& applied) {
        const LeafFacts* f = applied.leaf ? &*applied.leaf : nullptr;
        if (!f) return refuse(GroupRefusal::Unjustified);
        if (f->not_before != 0 || f->not_after != UINT64_MAX)
            return refuse(GroupRefusal::NonCanonicalLifetime);
        if (!f->credential || *f->credential != applied.intent.author)
            return refuse(GroupRefusal::Unbound);
        return {};
    }

    Check seat(const GhostKey& author, const ByteArray<32>& leaf_key) {
        for (const auto& j : joined)
            if (j.second == leaf_key) return refuse(GroupRefusal::Replayed);
        if (members.contains(author)) return refuse(GroupRefusal::AlreadyMember);
        members.insert(author);
        if (members.size() > kMaxMembers) return refuse(GroupRefusal::Full);
        joined.emplace_back(author, leaf_key);
        return {};
    }

    Check join(const AppliedIntent& applied, const wire::Join& j) {
        if (auto r = admit(applied); !r) return r;
        const ByteArray<32>& leaf_key = applied.leaf->leaf_key;
        if (auto r = add_marker(ConsumedTicket{leaf_key}); !r) return r;
        uint16_t role = 0;
        if (const auto* t = std::get_if<wire::InviteTicket>(&j.ticket)) {
            Invite* invite = nullptr;
            for (Invite& i : w.invites)
                if (i.id == t->invite_id) invite = &i;
            if (!invite || invite_exhausted(*invite)) return refuse(GroupRefusal::InviteSpent);
            if (invite->max_uses) invite->uses += 1;
            role = invite->role;
        }
        if (auto r = seat(applied.intent.author, leaf_key); !r) return r;
        if (!find_role(w, role)) return refuse(GroupRefusal::RoleGrantDenied);
        return add_member_role(applied.intent.author, role);
    }

    Check rejoin(const AppliedIntent& applied, const wire::Rejoin& r) {
        if (auto c = remove_leaf(r.old_leaf); !c) return c;
        if (auto c = admit(applied); !c) return c;
        return seat(applied.intent.author, applied.leaf->leaf_key);
    }

    Check channel_op(const wire::ChannelOperation& op) {
        if (const auto* create = std::get_if<wire::ChannelCreate>(&op))
            return create_channel(create->spec);
        if (const auto* edit = std::get_if<wire::ChannelEditOp>(&op))
            return edit_channel(edit->edit);
        if (const auto* del = std::get_if<wire::ChannelDelete>(&op)) {
            delete_channel(w, del->channel);
            return {};
        }
        if (const auto* order = std::get_if<wire::ChannelReorder>(&op))
            return reorder(order->channels);
        if (const auto* rekey = std::get_if<wire::Rekey>(&op)) {
            const Channel* c = find_channel(w, rekey->channel);
            if (!c || !c->access) return refuse(GroupRefusal::Unsupported);
            return {};
        }
        const auto& child = std::get<wire::CreateChild>(op);
        if (find_channel(w, child.spec.id) || !find_channel(w, child.parent))
            return refuse(GroupRefusal::Unsupported);
        if (auto r = create_channel(child.spec); !r) return r;
        drop_channel_link(w.channel_parents, child.spec.id);
        w.channel_parents.push_back(ChannelParent{child.spec.id, child.parent});
        if (w.channel_parents.size() > kMaxChannelParents) return refuse(GroupRefusal::Full);
        w.version = std::max<uint8_t>(w.version, 4);
        return {};
    }

    Check create_channel(const wire::ChannelSpec& spec) {
        if (find_channel(w, spec.id)) return refuse(GroupRefusal::Unsupported);
        w.channels.push_back(channel_from_spec(spec));
        if (w.channels.size() > kMaxChannels) return refuse(GroupRefusal::Full);
        return {};
    }

    Check edit_channel(const wire::ChannelEdit& e) {
        Channel* c = find_channel_mut(w, e.channel);
        if (!c) return refuse(GroupRefusal::Unsupported);
        if (c->revision != e.revision) return refuse(GroupRefusal::StaleChannel);
        if (e.name) c->name = *e.name;
        if (e.read_only) c->read_only = *e.read_only;
        if (e.slowmode_s) c->slowmode_s = *e.slowmode_s;
        if (e.ephemeral_s) c->ephemeral_s = *e.ephemeral_s;
        if (e.access) {
            if (!e.access->has_value())
                c->access.reset();
            else
                c->access = to_access(**e.access, c->access ? c->access->key_epoch : 0);
        }
        if (c->revision == UINT32_MAX) return refuse(GroupRefusal::Full);
        c->revision += 1;
        return {};
    }

    Check reorder(const std::vector<uint32_t>& ids) {
        if (ids.size() != w.channels.size()) return refuse(GroupRefusal::Unsupported);
        std::set<uint32_t> seen;
        for (uint32_t id : ids)
            if (!seen.insert(id).second || !find_channel(w, id))
                return refuse(GroupRefusal::Unsupported);
        for (std::size_t i = 0; i < ids.size(); ++i)
            find_channel_mut(w, ids[i])->position = static_cast<uint16_t>(i);
        return {};
    }

    Check role_op(const wire::RoleOperation& op) {
        if (const auto* create = std::get_if<wire::RoleCreate>(&op)) {
            if (find_role(w, create->role.id)) return refuse(GroupRefusal::Unsupported);
            if (w.roles.size() >= kMaxRoles) return refuse(GroupRefusal::Full);
            w.roles.push_back(create->role);
            return {};
        }
        if (const auto* edit = std::get_if<wire::RoleEdit>(&op)) {
            for (Role& r : w.roles)
                if (r.id == edit->role.id) {
                    r = edit->role;
                    return {};
                }
            return refuse(GroupRefusal::Unsupported);
        }
        delete_role(w, std::get<wire::RoleDelete>(op).role);
        return {};
    }

    Check create_invite(const GhostKey& author, const wire::CreateInvite& c) {
        const ByteArray<32> hash = crypto::blake3(c.ticket_key);
        ByteArray<8> id{};
        std::copy_n(hash.begin(), 8, id.begin());
        for (const Invite& i : w.invites)
            if (i.id == id) return refuse(GroupRefusal::Replayed);
        drop_exhausted_invites(w.invites);
        if (w.invites.size() >= kMaxInvites) return refuse(GroupRefusal::InvitesFull);
        Invite invite;
        invite.id = id;
        invite.seed = c.seed;
        invite.ticket_key = c.ticket_key;
        invite.creator = author;
        invite.role = c.role;
        invite.max_uses = c.max_uses;
        if (!invite.max_uses && w.mode == GroupMode::Public) invite.max_uses = kPublicInviteUses;
        invite.expires_at = c.expires_at;
        w.invites.push_back(invite);
        return {};
    }

    Check effect(const AppliedIntent& applied) {
        const wire::Intent& intent = applied.intent;
        const auto& body = intent.body;
        switch (body.index()) {
            case 0:
                return join(applied, std::get<wire::Join>(body));
            case 1:
                return rejoin(applied, std::get<wire::Rejoin>(body));
            case 2:
                return remove_leaf(std::get<wire::Leave>(body).leaf);
            case 3:
                return remove_leaf(std::get<wire::Kick>(body).leaf);
            case 4: {
                const auto& a = std::get<wire::AssignRole>(body);
                if (!find_role(w, a.role)) return refuse(GroupRefusal::RoleGrantDenied);
                return add_member_role(a.member, a.role);
            }
            case 5:
                return add_marker(refresh_marker(ctx.roster, intent.author));
            case 6: {
                const auto& u = std::get<wire::UpdateGroup>(body);
                if (u.name) w.name = *u.name;
                if (u.icon) w.icon = *u.icon;
                if (u.mode) w.mode = *u.mode;
                return {};
            }
            case 7: {
                auto r = channel_op(std::get<wire::ChannelOp>(body).op);
                if (!r) return refuse(r.error().refusal, kChannelDetail);
                return {};
            }
            case 8:
                return role_op(std::get<wire::RoleOp>(body).op);
            case 9:
                return create_invite(intent.author, std::get<wire::CreateInvite>(body));
            case 10: {
                drop_invite(w.invites, std::get<wire::RevokeInvite>(body).invite_id);
                return {};
            }
            case 11: {
                const auto& relays = std::get<wire::SetHomeRelays>(body).relays;
                std::set<ByteArray<8>> ids;
                for (const HomeRelay& h : relays)
                    if (!ids.insert(h.relay_id).second) return refuse(GroupRefusal::Unsupported);
                if (relays.size() > kMaxHomeRelays) return refuse(GroupRefusal::Full);
                w.home_relays = relays;
                return {};
            }
            case 12:
                w.owner = std::get<wire::TransferOwnership>(body).new_owner;
                return {};
            default: {
                const auto& p = std::get<wire::SetPolicyField>(body);
                if (const auto* c = std::get_if<wire::PolicyChannel>(&p.scope))
                    if (!find_channel(w, c->channel)) return refuse(GroupRefusal::Unsupported);
                auto r = set_policy_field(PolicyMaps{w.group_fields, w.channel_fields}, p.scope,
                                          p.key, p.value);
                if (!r) return r;
                w.version = std::max<uint8_t>(w.version, 2);
                return {};
            }
        }
    }

    Check step(const AppliedIntent& applied) {
        const IntentId id = derive_intent_id(applied.intent);
        if (auto r = add_marker(ConsumedIntent{intent_id_prefix(id)}); !r) return r;
        if (auto r = effect(applied); !r) return r;
        keep_assignments();
        return {};
    }

    void record_slot_floors() {
        for (uint32_t leaf : removed) {
            const LeafSlotCert* cert = nullptr;
            for (const LeafSlotCert& c : ctx.roster.slot_certs)
                if (c.leaf == leaf) {
                    cert = &c;
                    break;
                }
            if (!cert || cert->cert.epoch < 2) continue;
            const GhostKey& ghost = cert->cert.identity_key;
            const uint64_t epoch_of_cert = cert->cert.epoch;
            const bool covered = std::any_of(
                w.slot_floors.begin(), w.slot_floors.end(),
                [&](const SlotFloor& f) { return f.ghost == ghost && f.epoch >= epoch_of_cert; });
            if (covered) continue;
            std::erase_if(w.slot_floors, [&](const SlotFloor& f) { return f.ghost == ghost; });
            w.slot_floors.push_back(SlotFloor{ghost, epoch_of_cert});
            if (w.slot_floors.size() > kMaxSlotFloors) {
                auto smallest = std::min_element(
                    w.slot_floors.begin(), w.slot_floors.end(), [](const auto& a, const auto& b) {
                        return std::pair(a.epoch, a.ghost) < std::pair(b.epoch, b.ghost);
                    });
                w.slot_floors.erase(smallest);
            }
            sort_slot_floors(w.slot_floors);
            w.version = std::max<uint8_t>(w.version, 3);
        }
    }

    Check clean_access_lists() {
        std::size_t entries = 0;
        for (Channel& c : w.channels) {
            if (!c.access) continue;
            auto& roles = c.access->roles;
            auto& keys = c.access->members;
            keep_member_access(keys, members);
            std::erase_if(roles, [&](uint16_t r) { return !find_role(w, r); });
            std::sort(roles.begin(), roles.end());
            roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            if (roles.size() > kMaxAccessRoles || keys.size() > kMaxAccessMembers)
                return refuse(GroupRefusal::Full);
            entries += roles.size() + keys.size();
        }
        if (entries > kMaxAccessEntries) return refuse(GroupRefusal::Full);
        return {};
    }

    void move_key_epochs(std::span<const AppliedIntent> intents) {
        const KernelState& before = ctx.state;
        const uint64_t next = epoch == UINT64_MAX ? UINT64_MAX : epoch + 1;
        std::set<uint32_t> rekeyed;
        for (const AppliedIntent& a : intents)
            if (const auto* op = std::get_if<wire::ChannelOp>(&a.intent.body))
                if (const auto* r = std::get_if<wire::Rekey>(&op->op)) rekeyed.insert(r->channel);
        std::vector<GhostKey> gone;
        for (uint32_t leaf : removed)
            if (const RosterMember* m = roster_at(ctx.roster, leaf)) gone.push_back(m->ghost);
        for (Channel& c : w.channels) {
            if (!c.access) continue;
            const Channel* old = find_channel(before, c.id);
            bool moves = !old || !old->access || rekeyed.contains(c.id);
            for (const GhostKey& g : gone)
                if (!moves && may_read_channel(before, g, c.id)) moves = true;
            for (const GhostKey& g : members)
                if (!moves && may_read_channel(before, g, c.id) && !may_read_channel(w, g, c.id))
                    moves = true;
            if (moves) c.access->key_epoch = next;
        }
    }
};

bool has_open_text_channel(const KernelState& s) {
    return std::any_of(s.channels.begin(), s.channels.end(),
                       [](const Channel& c) { return c.kind == ChannelKind::Text && !c.access; });
}

// A channel id created and deleted by the same commit.
bool creates_and_deletes(std::span<const AppliedIntent> intents) {
    std::set<uint32_t> created, deleted;
    for (const AppliedIntent& a : intents) {
        const auto* op = std::get_if<wire::ChannelOp>(&a.intent.body);
        if (!op) continue;
        if (const auto* c = std::get_if<wire::ChannelCreate>(&op->op)) created.insert(c->spec.id);
        if (const auto* c = std::get_if<wire::CreateChild>(&op->op)) created.insert(c->spec.id);
        if (const auto* d = std::get_if<wire::ChannelDelete>(&op->op)) deleted.insert(d->channel);
    }
    return std::any_of(created.begin(), created.end(),
                       [&](uint32_t id) { return deleted.contains(id); });
}

}  // namespace

KernelState kernel_working_copy(const KernelState& state, uint64_t epoch) {
    KernelState w = state;
    std::erase_if(w.markers, [&](const ConsumedMarker& m) {
        return (epoch > m.epoch ? epoch - m.epoch : 0) > kParentWindow;
    });
    std::stable_sort(w.markers.begin(), w.markers.end(), marker_less);
    w.marker_digest = intent_ledger_digest(w.markers);
    return w;
}

namespace detail {

std::expected<Applied, Refused> apply_checked(const ValidationContext& ctx, const Id32& group_id,
                                              std::span<const AppliedIntent> intents,
                                              std::span<const uint8_t> signature_known_good) {
    if (intents.size() > kMaxCommitIntents) return std::unexpected(Refused{GroupRefusal::TooMany});
    for (std::size_t i = 0; i < intents.size(); ++i) {
        const bool good = i < signature_known_good.size() && signature_known_good[i] != 0;
        if (auto r = validate_intent_checked(group_id, ctx, intents[i], good); !r)
            return std::unexpected(r.error());
    }
    if (creates_and_deletes(intents))
        return std::unexpected(Refused{GroupRefusal::Unsupported, kChannelDetail});

    Applied out{kernel_working_copy(ctx.state, ctx.epoch), {}, {}};
    MemberSet members;
    for (const RosterMember& m : ctx.roster.members) members.insert(m.ghost);
    Walk walk{ctx, out.state, members, out.joined, out.removed, ctx.epoch};
    for (int pass = 0; pass < 2; ++pass)
        for (const AppliedIntent& a : intents) {
            const bool is_join = std::holds_alternative<wire::Join>(a.intent.body);
            if (is_join != (pass == 1)) continue;
            if (auto r = walk.step(a); !r) return std::unexpected(r.error());
        }
    walk.record_slot_floors();
    KernelState& w = out.state;
    if (!members.contains(w.owner)) return std::unexpected(Refused{GroupRefusal::Owner});
    for (const AppliedIntent& a : intents)
        if (auto r = require_reads_granted(ctx.state, w, a.intent); !r)
            return std::unexpected(r.error());
    if (auto r = walk.clean_access_lists(); !r) return std::unexpected(r.error());
    walk.move_key_epochs(intents);
    if (has_open_text_channel(ctx.state) && !has_open_text_channel(w))
        return std::unexpected(Refused{GroupRefusal::LastOpenChannel, kChannelDetail});
    drop_exhausted_invites(w.invites);
    sort_channels(w.channels);
    sort_channel_parents(w.channel_parents);
    sort_roles(w.roles);
    sort_member_roles(w.member_roles);
    sort_invites(w.invites);
    sort_home_relays(w.home_relays);
    w.marker_digest = intent_ledger_digest(w.markers);
    if (!state_within_bounds(w)) return std::unexpected(Refused{GroupRefusal::Full});
    return out;
}

}  // namespace detail

std::expected<Applied, Refused> apply_intent(const ValidationContext& ctx, const Id32& group_id,
                                             std::span<const AppliedIntent> intents) {
    return detail::apply_checked(ctx, group_id, intents, {});
}

}  // namespace velmora::group
