#include "core/group/kernel/filters.h"

#include <algorithm>
#include <optional>

namespace velmora::group {

bool invite_exhausted(const Invite& invite) {
    return invite.max_uses && invite.uses >= *invite.max_uses;
}
void drop_exhausted_invites(std::vector<Invite>& invites) {
    std::erase_if(invites, invite_exhausted);
}
void drop_invite(std::vector<Invite>& invites, const ByteArray<8>& id) {
    std::erase_if(invites, [&](const Invite& i) { return i.id == id; });
}
void drop_role_invites(std::vector<Invite>& invites, uint16_t role) {
    std::erase_if(invites, [&](const Invite& i) { return i.role == role; });
}
void drop_role(std::vector<Role>& roles, uint16_t role) {
    std::erase_if(roles, [&](const Role& r) { return r.id == role; });
}
void drop_role_assignments(std::vector<MemberRole>& assignments, uint16_t role) {
    std::erase_if(assignments, [&](const MemberRole& m) { return m.role == role; });
}
void drop_member_assignment(std::vector<MemberRole>& assignments, const GhostKey& member) {
    std::erase_if(assignments, [&](const MemberRole& m) { return m.member == member; });
}
void keep_member_assignments(std::vector<MemberRole>& assignments, const MemberSet& members) {
    std::erase_if(assignments, [&](const MemberRole& m) { return !members.contains(m.member); });
}
void keep_member_access(std::vector<GhostKey>& allowed, const MemberSet& members) {
    std::erase_if(allowed, [&](const GhostKey& k) { return !members.contains(k); });
}
void drop_channel(std::vector<Channel>& channels, uint32_t channel) {
    std::erase_if(channels, [&](const Channel& c) { return c.id == channel; });
}
void drop_channel_link(std::vector<ChannelParent>& links, uint32_t channel) {
    std::erase_if(links, [&](const ChannelParent& p) { return p.child == channel; });
}
void drop_child_links(std::vector<ChannelParent>& links, uint32_t parent) {
    std::erase_if(links, [&](const ChannelParent& p) { return p.parent == parent; });
}

void delete_channel(KernelState& state, uint32_t channel) {
    std::optional<uint32_t> parent;
    for (const ChannelParent& p : state.channel_parents)
        if (p.child == channel) {
            parent = p.parent;
            break;
        }
    drop_channel(state.channels, channel);
    drop_channel_link(state.channel_parents, channel);
    if (parent) {
        for (ChannelParent& p : state.channel_parents)
            if (p.parent == channel) p.parent = *parent;
    } else {
        drop_child_links(state.channel_parents, channel);
    }
    state.channel_fields.erase(channel);
}

void delete_role(KernelState& state, uint16_t role) {
    drop_role(state.roles, role);
    drop_role_assignments(state.member_roles, role);
    drop_role_invites(state.invites, role);
}

}  // namespace velmora::group
