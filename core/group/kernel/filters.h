// The in-place list filters that application runs: each keeps the order of the entries it keeps.
#pragma once

#include <set>

#include "core/group/kernel/state.h"

namespace velmora::group {

using MemberSet = std::set<GhostKey>;

bool invite_exhausted(const Invite& invite);
void drop_exhausted_invites(std::vector<Invite>& invites);
void drop_invite(std::vector<Invite>& invites, const ByteArray<8>& id);
void drop_role_invites(std::vector<Invite>& invites, uint16_t role);
void drop_role(std::vector<Role>& roles, uint16_t role);
void drop_role_assignments(std::vector<MemberRole>& assignments, uint16_t role);
void drop_member_assignment(std::vector<MemberRole>& assignments, const GhostKey& member);
void keep_member_assignments(std::vector<MemberRole>& assignments, const MemberSet& members);
void keep_member_access(std::vector<GhostKey>& allowed, const MemberSet& members);
void drop_channel(std::vector<Channel>& channels, uint32_t channel);
void drop_channel_link(std::vector<ChannelParent>& links, uint32_t channel);
void drop_child_links(std::vector<ChannelParent>& links, uint32_t parent);

// A channel's removal: its link goes; its children move to its parent, or become top level
// when it had none; its policy fields go.
void delete_channel(KernelState& state, uint32_t channel);
// A role's removal: the role, its assignments and the invites that give it.
void delete_role(KernelState& state, uint16_t role);

}  // namespace velmora::group
