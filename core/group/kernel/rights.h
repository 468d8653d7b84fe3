// Who may do what in a group, from the kernel state alone: the owner, the roles with their
// permission bits and ranks, the role each member holds, the access lists of restricted channels
// along their parent chain, and the policy fields with their limits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/group/kernel/state.h"

namespace velmora::group {

// Permission bits.
namespace perm {
inline constexpr uint32_t kSend = 0x0001;
inline constexpr uint32_t kInvite = 0x0002;
inline constexpr uint32_t kKick = 0x0004;
inline constexpr uint32_t kManageRoles = 0x0008;
inline constexpr uint32_t kManageChannels = 0x0010;
inline constexpr uint32_t kManageGroup = 0x0020;
inline constexpr uint32_t kManageInvites = 0x0200;
inline constexpr uint32_t kBypassSlowmode = 0x0400;
}  // namespace perm

// Policy keys the kernel and the command layer read.
inline constexpr uint32_t kOpenMemberCap = 0x05000002;
inline constexpr uint32_t kPublishers = 0x04000002;
inline constexpr uint32_t kGroupLabels = 0x05000005;
inline constexpr uint32_t kGroupRuleBase = 0x05000010;
inline constexpr std::size_t kMaxPolicyValue = 1024;
inline constexpr std::size_t kMaxNamespaceEntries = 128;
inline constexpr std::size_t kMaxNamespaceBytes = 4096;

using Check = std::expected<void, Refused>;
inline std::unexpected<Refused> refuse(GroupRefusal r, uint32_t detail = 0) {
    return std::unexpected(Refused{r, detail});
}

uint16_t role_of(const KernelState& state, const GhostKey& member);
const Role* find_role(const KernelState& state, uint16_t id);
const Channel* find_channel(const KernelState& state, uint32_t id);
bool is_owner(const KernelState& state, const GhostKey& member);

// The member's bits and rank: everything and 0xFFFF for the owner; none and 0 when the role is
// missing.
struct MemberRights {
    uint32_t perms = 0;
    uint16_t rank = 0;
    bool role_exists = false;
};
MemberRights member_rights_of(const KernelState& state, const GhostKey& member);

Check require_perm(const KernelState& state, const GhostKey& author, uint32_t bits);
Check require_invite_perm(const KernelState& state, const GhostKey& author);
Check require_outranks(const KernelState& state, const GhostKey& author, uint16_t rank);
Check check_role_grant(const ValidationContext& ctx, const GhostKey& granter, uint16_t role);
// INVITE or MANAGE_INVITES, as the commit checks ask it.
Check check_role_rights(const KernelState& state, const GhostKey& member);

// The read rule: the channel's access list and every ancestor's admit the role or the member.
bool group_policy_admits(const KernelState& state, uint32_t channel, uint16_t role,
                         const GhostKey& member);
bool may_read_channel(const KernelState& state, const GhostKey& member, uint32_t channel);
Check require_reads_channel(const KernelState& state, const GhostKey& member, uint32_t channel);
Check require_reads_channels(const KernelState& state, const GhostKey& member,
                             const std::vector<uint32_t>& channels);
std::vector<uint32_t> channels_naming_role(const KernelState& state, uint16_t role);
std::vector<uint32_t> channels_changing_for_role(const KernelState& state,
                                                 const std::optional<GhostKey>& member,
                                                 uint16_t old_role, uint16_t new_role);
// Who must read which channels so that an intent opens nothing its author cannot read.
Check require_reads_granted(const KernelState& before, const KernelState& after,
                            const wire::Intent& intent);

// 2: no usable allowed-role list; 1: allowed; 0: refused.
uint8_t channel_role_gate(const KernelState& state, const GhostKey& member, uint32_t channel);
uint8_t channel_post_allowed(const KernelState& state, const GhostKey& member, uint32_t channel);
// Bit 24: may send; bit 16: posting refused; low 16 bits: the slow mode in seconds.
uint32_t channel_post_terms(const KernelState& state, const GhostKey& member, uint32_t channel);

// ---- Policy fields ----

struct PolicyMaps {
    PolicyMap& group_fields;
    std::map<uint32_t, PolicyMap>& channel_fields;
};
Check validate_policy_field(const KernelState& state, const GhostKey& author,
                            const wire::PolicyScope& scope, uint32_t key,
                            const std::optional<Bytes>& value);
void put_policy_field(PolicyMaps maps, const wire::PolicyScope& scope, uint32_t key,
                      const std::optional<Bytes>& value);
Check check_policy_limits(const PolicyMap& group_fields,
                          const std::map<uint32_t, PolicyMap>& channel_fields);
Check set_policy_field(PolicyMaps maps, const wire::PolicyScope& scope, uint32_t key,
                       const std::optional<Bytes>& value);

// 0 for the owner's leaf, else 0xFFFF minus the rank of the member's role; 0xFFFF when the leaf or
// the role is unknown. Smaller comes first.
uint16_t leaf_precedence(const KernelState& state, const Roster& roster, uint32_t leaf);

}  // namespace velmora::group
