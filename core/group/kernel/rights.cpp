#include "core/group/kernel/rights.h"

#include <algorithm>
#include <set>

namespace velmora::group {

namespace {

template <class T>
bool contains(const std::vector<T>& list, const T& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

const ChannelParent* parent_of(const KernelState& state, uint32_t child) {
    for (const ChannelParent& p : state.channel_parents)
        if (p.child == child) return &p;
    return nullptr;
}

// The seed list followed by every descendant, repeated until the list stops growing.
std::vector<uint32_t> with_descendants(const KernelState& state, std::vector<uint32_t> list) {
    bool grew = true;
    while (grew) {
        grew = false;
        for (const Channel& c : state.channels) {
            if (contains(list, c.id)) continue;
            const ChannelParent* p = parent_of(state, c.id);
            if (p && contains(list, p->parent)) {
                list.push_back(c.id);
                grew = true;
            }
        }
    }
    return list;
}

// The allowed-role list of a channel in its list form, or none.
std::optional<std::vector<uint16_t>> publishers_of(const KernelState& state, uint32_t channel) {
    auto map = state.channel_fields.find(channel);
    if (map == state.channel_fields.end()) return std::nullopt;
    auto field = map->second.find(kPublishers);
    if (field == map->second.end()) return std::nullopt;
    const Bytes& v = field->second;
    if (v.size() < 2 || v.size() >= 20 || v.size() % 2 != 0 || v[0] != 1 || v[1] != 2)
        return std::nullopt;
    std::vector<uint16_t> roles;
    for (std::size_t i = 2; i < v.size(); i += 2) {
        const auto role = static_cast<uint16_t>((v[i] << 8) | v[i + 1]);
        if (!roles.empty() && role <= roles.back()) return std::nullopt;
        roles.push_back(role);
    }
    return roles;
}

PolicyMap* scope_map(PolicyMaps maps, const wire::PolicyScope& scope, bool create) {
    if (std::holds_alternative<wire::PolicyGroup>(scope)) return &maps.group_fields;
    const uint32_t channel = std::get<wire::PolicyChannel>(scope).channel;
    auto it = maps.channel_fields.find(channel);
    if (it != maps.channel_fields.end()) return &it->second;
    if (!create) return nullptr;
    return &maps.channel_fields[channel];
}

}  // namespace

uint16_t role_of(const KernelState& state, const GhostKey& member) {
    for (const MemberRole& m : state.member_roles)
        if (m.member == member) return m.role;
    return 0;
}

const Role* find_role(const KernelState& state, uint16_t id) {
    for (const Role& r : state.roles)
        if (r.id == id) return &r;
    return nullptr;
}

const Channel* find_channel(const KernelState& state, uint32_t id) {
    for (const Channel& c : state.channels)
        if (c.id == id) return &c;
    return nullptr;
}

bool is_owner(const KernelState& state, const GhostKey& member) {
    return state.owner == member;
}

MemberRights member_rights_of(const KernelState& state, const GhostKey& member) {
    if (is_owner(state, member)) return {0xFFFFFFFFu, 0xFFFF, true};
    const Role* role = find_role(state, role_of(state, member));
    if (!role) return {};
    return {role->perms, role->rank, true};
}

Check require_perm(const KernelState& state, const GhostKey& author, uint32_t bits) {
    if (is_owner(state, author)) return {};
    const MemberRights r = member_rights_of(state, author);
    if (!r.role_exists || (r.perms & bits) != bits) return refuse(GroupRefusal::Missing, bits);
    return {};
}

Check require_invite_perm(const KernelState& state, const GhostKey& author) {
    if (is_owner(state, author)) return {};
    const MemberRights r = member_rights_of(state, author);
    if (!r.role_exists || (r.perms & (perm::kInvite | perm::kManageInvites)) == 0)
        return refuse(GroupRefusal::Missing, perm::kInvite);
    return {};
}

Check require_outranks(const KernelState& state, const GhostKey& author, uint16_t rank) {
    if (is_owner(state, author)) return {};
    const MemberRights r = member_rights_of(state, author);
    if (!r.role_exists || r.rank <= rank) return refuse(GroupRefusal::Outranked);
    return {};
}

Check check_role_grant(const ValidationContext& ctx, const GhostKey& granter, uint16_t role) {
    const Role* granted = find_role(ctx.state, role);
    if (!roster_has(ctx.roster, granter) || !granted) return refuse(GroupRefusal::RoleGrantDenied);
    if (is_owner(ctx.state, granter)) return {};
    const MemberRights r = member_rights_of(ctx.state, granter);
    if (!r.role_exists) return refuse(GroupRefusal::RoleGrantDenied);
    bool allowed = false;
    if (r.perms & perm::kManageRoles)
        allowed = granted->rank < r.rank;
    else
        allowed = role == 0 && (r.perms & (perm::kInvite | perm::kManageInvites)) != 0;
    if (!allowed || (granted->perms & ~r.perms) != 0) return refuse(GroupRefusal::RoleGrantDenied);
    return {};
}

Check check_role_rights(const KernelState& state, const GhostKey& member) {
    if (is_owner(state, member)) return {};
    const Role* role = find_role(state, role_of(state, member));
    // The commit checks raise their refusals without a detail.
    if (!role || (role->perms & (perm::kInvite | perm::kManageInvites)) == 0)
        return refuse(GroupRefusal::Missing, 0);
    return {};
}

bool group_policy_admits(const KernelState& state, uint32_t channel, uint16_t role,
                         const GhostKey& member) {
    std::set<uint32_t> visited;
    for (;;) {
        const Channel* c = find_channel(state, channel);
        if (!c) return true;
        if (c->access && !contains(c->access->roles, role) && !contains(c->access->members, member))
            return false;
        if (state.channel_parents.empty() || !visited.insert(channel).second) return true;
        const ChannelParent* p = parent_of(state, channel);
        if (!p) return true;
        channel = p->parent;
    }
}

bool may_read_channel(const KernelState& state, const GhostKey& member, uint32_t channel) {
    if (is_owner(state, member)) return true;
    if (!find_channel(state, channel)) return false;
    return group_policy_admits(state, channel, role_of(state, member), member);
}

Check require_reads_channel(const KernelState& state, const GhostKey& member, uint32_t channel) {
    if (!may_read_channel(state, member, channel)) return refuse(GroupRefusal::NotReader);
    return {};
}

Check require_reads_channels(const KernelState& state, const GhostKey& member,
                             const std::vector<uint32_t>& channels) {
    if (is_owner(state, member)) return {};
    for (uint32_t id : channels)
        if (find_channel(state, id) && !may_read_channel(state, member, id))
            return refuse(GroupRefusal::NotReader);
    return {};
}

std::vector<uint32_t> channels_naming_role(const KernelState& state, uint16_t role) {
    std::vector<uint32_t> list;
    for (const Channel& c : state.channels)
        if (c.access && contains(c.access->roles, role)) list.push_back(c.id);
    return with_descendants(state, std::move(list));
}

std::vector<uint32_t> channels_changing_for_role(const KernelState& state,
                                                 const std::optional<GhostKey>& member,
                                                 uint16_t old_role, uint16_t new_role) {
    std::vector<uint32_t> list;
    for (const Channel& c : state.channels) {
        if (!c.access) continue;
        if (member && contains(c.access->members, *member)) continue;
        if (contains(c.access->roles, old_role) != contains(c.access->roles, new_role))
            list.push_back(c.id);
    }
    return with_descendants(state, std::move(list));
}

Check require_reads_granted(const KernelState& before, const KernelState& after,
                            const wire::Intent& intent) {
    const GhostKey& author = intent.author;
    if (const auto* join = std::get_if<wire::Join>(&intent.body)) {
        if (const auto* t = std::get_if<wire::InviteTicket>(&join->ticket)) {
            for (const Invite& inv : before.invites)
                if (inv.id == t->invite_id)
                    return require_reads_channels(before, inv.creator,
                                                  channels_naming_role(after, inv.role));
            return {};
        }
        const auto& sponsor = std::get<wire::SponsorTicket>(join->ticket).sponsor;
        return require_reads_channels(before, sponsor, channels_naming_role(after, 0));
    }
    if (const auto* assign = std::get_if<wire::AssignRole>(&intent.body))
        return require_reads_channels(
            before, author,
            channels_changing_for_role(after, assign->member, role_of(before, assign->member),
                                       assign->role));
    if (const auto* op = std::get_if<wire::RoleOp>(&intent.body)) {
        if (const auto* del = std::get_if<wire::RoleDelete>(&op->op))
            return require_reads_channels(
                before, author, channels_changing_for_role(after, std::nullopt, del->role, 0));
        return {};
    }
    if (const auto* inv = std::get_if<wire::CreateInvite>(&intent.body))
        return require_reads_channels(before, author, channels_naming_role(after, inv->role));
    if (const auto* p = std::get_if<wire::SetPolicyField>(&intent.body)) {
        const auto* scope = std::get_if<wire::PolicyChannel>(&p->scope);
        if (!scope || is_owner(before, author)) return {};
        if (!find_channel(before, scope->channel) && find_channel(after, scope->channel))
            return require_reads_channel(after, author, scope->channel);
    }
    return {};
}

uint8_t channel_role_gate(const KernelState& state, const GhostKey& member, uint32_t channel) {
    const auto list = publishers_of(state, channel);
    if (!list) return 2;
    if (is_owner(state, member)) return 1;
    const uint16_t role = role_of(state, member);
    const Role* r = find_role(state, role);
    if (r && (r->perms & perm::kManageChannels)) return 1;
    return contains(*list, role) ? 1 : 0;
}

uint8_t channel_post_allowed(const KernelState& state, const GhostKey& member, uint32_t channel) {
    return channel_role_gate(state, member, channel);
}

uint32_t channel_post_terms(const KernelState& state, const GhostKey& member, uint32_t channel) {
    uint32_t p = 0;
    if (is_owner(state, member)) {
        p = 0xFFFF;
    } else if (const Role* r = find_role(state, role_of(state, member))) {
        p = r->perms & 0xFFFF;
    }
    uint32_t out = (p & perm::kSend) ? (1u << 24) : 0;
    const Channel* c = find_channel(state, channel);
    if (c && !(p & perm::kBypassSlowmode)) out |= c->slowmode_s;
    const uint8_t allowed = channel_post_allowed(state, member, channel);
    const bool refused =
        allowed == 2 ? (c && c->read_only && !(p & perm::kManageChannels)) : allowed == 0;
    if (refused) out |= 1u << 16;
    return out;
}

Check validate_policy_field(const KernelState& state, const GhostKey& author,
                            const wire::PolicyScope& scope, uint32_t key,
                            const std::optional<Bytes>& value) {
    const uint32_t ns = key >> 24;
    if (ns >= 0x03 && ns <= 0x05) {
        if (auto r = require_perm(state, author, 1u << ns); !r) return r;
    } else if (ns == 0xFF) {
        if (!is_owner(state, author)) return refuse(GroupRefusal::Outranked);
    } else {
        return refuse(GroupRefusal::Unsupported);
    }
    if (value && value->size() > kMaxPolicyValue) return refuse(GroupRefusal::TooLong);
    if (const auto* c = std::get_if<wire::PolicyChannel>(&scope)) {
        if (!is_owner(state, author) && find_channel(state, c->channel) &&
            !may_read_channel(state, author, c->channel))
            return refuse(GroupRefusal::NotReader);
    }
    return {};
}

void put_policy_field(PolicyMaps maps, const wire::PolicyScope& scope, uint32_t key,
                      const std::optional<Bytes>& value) {
    PolicyMap* map = scope_map(maps, scope, value.has_value());
    if (!map) return;
    if (value) {
        (*map)[key] = *value;
        return;
    }
    map->erase(key);
    if (const auto* c = std::get_if<wire::PolicyChannel>(&scope); c && map->empty())
        maps.channel_fields.erase(c->channel);
}

Check check_policy_limits(const PolicyMap& group_fields,
                          const std::map<uint32_t, PolicyMap>& channel_fields) {
    std::map<uint32_t, std::pair<std::size_t, std::size_t>> per_namespace;  // entries, bytes
    auto count = [&](const PolicyMap& map) -> Check {
        for (const auto& [key, value] : map) {
            if (value.size() > kMaxPolicyValue) return refuse(GroupRefusal::TooLong);
            auto& [entries, bytes] = per_namespace[key >> 24];
            entries += 1;
            bytes += value.size() + 8;
        }
        return {};
    };
    if (auto r = count(group_fields); !r) return r;
    for (const auto& [channel, map] : channel_fields) {
        if (map.empty()) return refuse(GroupRefusal::Full);
        if (auto r = count(map); !r) return r;
    }
    for (const auto& [ns, use] : per_namespace)
        if (use.first > kMaxNamespaceEntries || use.second > kMaxNamespaceBytes)
            return refuse(GroupRefusal::Full);
    return {};
}

Check set_policy_field(PolicyMaps maps, const wire::PolicyScope& scope, uint32_t key,
                       const std::optional<Bytes>& value) {
    std::optional<Bytes> previous;
    if (PolicyMap* map = scope_map(maps, scope, false)) {
        auto it = map->find(key);
        if (it != map->end()) previous = it->second;
    }
    put_policy_field(maps, scope, key, value);
    if (auto r = check_policy_limits(maps.group_fields, maps.channel_fields); !r) {
        put_policy_field(maps, scope, key, previous);
        return r;
    }
    return {};
}

uint16_t leaf_precedence(const KernelState& state, const Roster& roster, uint32_t leaf) {
    const RosterMember* m = roster_at(roster, leaf);
    if (!m) return 0xFFFF;
    if (is_owner(state, m->ghost)) return 0;
    const Role* role = find_role(state, role_of(state, m->ghost));
    if (!role) return 0xFFFF;
    return static_cast<uint16_t>(0xFFFF - role->rank);
}

}  // namespace velmora::group
