#include "core/group/kernel/state.h"

#include <algorithm>

#include "platform/crypto/blake3.h"

namespace velmora {

bool Codec<group::KernelState>::read(Reader& r, group::KernelState& out) {
    out = group::KernelState{};
    if (!r.byte(out.version)) return false;
    if (out.version < 1 || out.version > group::kMaxStateVersion)
        return r.fail(CodecError::UnknownVariant);
    const bool ok = r.read(out.creator) && r.read(out.owner) && r.read(out.mode) &&
                    r.read(out.name) && r.read(out.icon) && r.read(out.channels) &&
                    r.read(out.roles) && r.read(out.member_roles) && r.read(out.invites) &&
                    r.read(out.home_relays) && r.read(out.marker_digest) &&
                    (out.version < 2 || (r.read(out.group_fields) && r.read(out.channel_fields))) &&
                    (out.version < 3 || r.read(out.slot_floors)) &&
                    (out.version < 4 || r.read(out.channel_parents));
    if (!ok) return false;
    // Bounds are checked against the lists as read, so a list whose extra element is malformed
    // fails with that element's failure.
    if (!group::state_within_bounds(out)) return r.fail(CodecError::UnknownVariant);
    return true;
}

}  // namespace velmora

namespace velmora::group {

namespace {

template <class T, class Key>
void stable_sort_by(std::vector<T>& list, Key key) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(),
                     [&](const T& a, const T& b) { return key(a) < key(b); });
}

// Decoded and then encoded again to the very same bytes, or Malformed.
template <class T>
std::expected<T, Refused> decode_canonical(ByteView bytes) {
    auto value = decode_exact<T>(bytes);
    if (!value) return std::unexpected(Refused{GroupRefusal::Malformed, 0});
    auto again = try_encode(*value);
    if (!again || !std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()))
        return std::unexpected(Refused{GroupRefusal::Malformed, 0});
    return std::move(*value);
}

}  // namespace

KernelState genesis_state(const GhostKey& creator, std::string name, GroupMode mode) {
    KernelState s;
    s.version = 1;
    s.creator = creator;
    s.owner = creator;
    s.mode = mode;
    s.name = std::move(name);
    Channel general;
    general.id = 0;
    general.name = "general";
    s.channels.push_back(std::move(general));
    s.roles.push_back(Role{0, "Member", 0, 0x0003, true});
    s.marker_digest = intent_ledger_digest(s.markers);
    return s;
}

bool state_within_bounds(const KernelState& s) {
    if (s.channels.size() > kMaxChannels || s.roles.size() > kMaxRoles ||
        s.member_roles.size() > kMaxMemberRoles || s.invites.size() > kMaxInvites ||
        s.home_relays.size() > kMaxHomeRelays || s.slot_floors.size() > kMaxSlotFloors ||
        s.channel_parents.size() > kMaxChannelParents)
        return false;
    std::size_t entries = 0;
    for (const Channel& c : s.channels) {
        if (!c.access) continue;
        if (c.access->roles.size() > kMaxAccessRoles ||
            c.access->members.size() > kMaxAccessMembers)
            return false;
        entries += c.access->roles.size() + c.access->members.size();
    }
    return entries <= kMaxAccessEntries;
}

Bytes encode_kernel_state(const KernelState& state) {
    return encode(state);
}

ByteArray<32> kernel_state_hash(const KernelState& state) {
    return crypto::blake3(encode(state));
}

std::expected<KernelState, Refused> decode_kernel_state(ByteView bytes) {
    return decode_canonical<KernelState>(bytes);
}

std::expected<wire::Intent, Refused> decode_intent(ByteView bytes) {
    return decode_canonical<wire::Intent>(bytes);
}

Bytes encode_intent(const wire::Intent& intent) {
    auto bytes = try_encode(intent);
    // Only an access list over its bound refuses, and such an intent never decodes.
    if (!bytes) return {};
    return std::move(*bytes);
}

void sort_channels(std::vector<Channel>& list) {
    stable_sort_by(list, [](const Channel& c) { return std::pair(c.position, c.id); });
}
void sort_channel_parents(std::vector<ChannelParent>& list) {
    stable_sort_by(list, [](const ChannelParent& p) { return std::pair(p.child, p.parent); });
}
void sort_roles(std::vector<Role>& list) {
    stable_sort_by(list, [](const Role& r) { return r.id; });
}
void sort_member_roles(std::vector<MemberRole>& list) {
    stable_sort_by(list, [](const MemberRole& m) { return std::pair(m.member, m.role); });
}
void sort_invites(std::vector<Invite>& list) {
    stable_sort_by(list, [](const Invite& i) { return i.id; });
}
void sort_home_relays(std::vector<HomeRelay>& list) {
    stable_sort_by(list, [](const HomeRelay& h) { return h.relay_id; });
}
void sort_slot_floors(std::vector<SlotFloor>& list) {
    stable_sort_by(list, [](const SlotFloor& f) { return f.ghost; });
}

const RosterMember* roster_at(const Roster& roster, uint32_t leaf) {
    for (const RosterMember& m : roster.members)
        if (m.leaf == leaf) return &m;
    return nullptr;
}

bool roster_has(const Roster& roster, const GhostKey& ghost) {
    return std::any_of(roster.members.begin(), roster.members.end(),
                       [&](const RosterMember& m) { return m.ghost == ghost; });
}

}  // namespace velmora::group
