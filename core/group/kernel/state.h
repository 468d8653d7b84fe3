// The kernel state of a group: the part of the group's shared state that every member holds byte
// for byte and changes only by applying signed intents carried in commits. Its compact encoding is
// hashed (kernel_state_hash) and compared across members, so this one codec serves every place
// that stores or sends the state; a member whose codec differed would split from the group.
//
// Versions 1 to 4 decide which trailing fields exist: version 1 ends after the marker digest,
// 2 adds the policy maps, 3 the slot floors, 4 the channel parents. A decoder fills what a lower
// version lacks with empty values and the encoder writes exactly the fields of the state's
// version, so a state read from peers re-encodes to its own bytes. The decoder enforces every
// list bound; apply_intent enforces the same bounds, so the kernel never builds a state another
// member refuses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/error/error.h"
#include "core/group/log/ledger.h"
#include "wire/intent.h"
#include "wire/slot_cert.h"

namespace velmora::group {

using GhostKey = ByteArray<32>;
using wire::ChannelKind;
using wire::GroupMode;
using wire::HomeRelay;
using wire::Role;

// List bounds of the state.
inline constexpr std::size_t kMaxChannels = 64;
inline constexpr std::size_t kMaxRoles = 32;
inline constexpr std::size_t kMaxMemberRoles = 256;
inline constexpr std::size_t kMaxInvites = 32;
inline constexpr std::size_t kMaxHomeRelays = 3;
inline constexpr std::size_t kMaxSlotFloors = 32;
inline constexpr std::size_t kMaxChannelParents = 64;
inline constexpr std::size_t kMaxAccessRoles = 32;
inline constexpr std::size_t kMaxAccessMembers = 64;
// Role ids and member keys of all access lists together.
inline constexpr std::size_t kMaxAccessEntries = 256;
inline constexpr uint8_t kMaxStateVersion = 4;

struct ChannelAccess {
    std::vector<uint16_t> roles;
    std::vector<GhostKey> members;
    uint64_t key_epoch = 0;
    VELMORA_RECORD(ChannelAccess, roles, members, key_epoch);
};

struct Channel {
    uint32_t id = 0;
    std::string name;
    ChannelKind kind = ChannelKind::Text;
    uint16_t position = 0;
    bool read_only = false;
    uint16_t slowmode_s = 0;
    std::optional<uint32_t> ephemeral_s;
    uint32_t revision = 0;                // incremented by every edit
    std::optional<ChannelAccess> access;  // absent: open to every member
    VELMORA_RECORD(Channel, id, name, kind, position, read_only, slowmode_s, ephemeral_s, revision,
                   access);
};

struct MemberRole {
    GhostKey member{};
    uint16_t role = 0;  // never 0
    VELMORA_RECORD(MemberRole, member, role);
};

struct Invite {
    ByteArray<8> id{};  // the first 8 bytes of BLAKE3(ticket_key)
    ByteArray<32> seed{};
    ByteArray<32> ticket_key{};
    GhostKey creator{};
    uint16_t role = 0;
    std::optional<uint16_t> max_uses;
    uint32_t uses = 0;
    std::optional<uint64_t> expires_at;
    VELMORA_RECORD(Invite, id, seed, ticket_key, creator, role, max_uses, uses, expires_at);
};

struct SlotFloor {
    GhostKey ghost{};
    uint64_t epoch = 0;
    VELMORA_RECORD(SlotFloor, ghost, epoch);
};

struct ChannelParent {
    uint32_t child = 0;
    uint32_t parent = 0;
    VELMORA_RECORD(ChannelParent, child, parent);
};

using PolicyMap = std::map<uint32_t, Bytes>;

struct KernelState {
    uint8_t version = kMaxStateVersion;
    GhostKey creator{};
    GhostKey owner{};
    GroupMode mode = GroupMode::Private;
    std::string name;
    std::optional<wire::BlobRef> icon;
    std::vector<Channel> channels;
    std::vector<Role> roles;
    std::vector<MemberRole> member_roles;
    std::vector<Invite> invites;
    std::vector<HomeRelay> home_relays;
    ByteArray<32> marker_digest{};
    PolicyMap group_fields;                        // version 2+
    std::map<uint32_t, PolicyMap> channel_fields;  // version 2+
    std::vector<SlotFloor> slot_floors;            // version 3+
    std::vector<ChannelParent> channel_parents;    // version 4+

    // Kept beside the state, not encoded: only its digest is part of the state's bytes.
    IntentLedger markers;

    // Every field, the marker list included.
    friend bool operator==(const KernelState&, const KernelState&) = default;
};

// The name other parts of the system use for the same record.
using GroupState = KernelState;

// A new group's state, at version 1: the creator owns it; one open text channel "general" (id 0,
// position 0) and the built-in role 0 "Member" with SEND and INVITE at rank 0; the marker digest
// of the empty ledger.
KernelState genesis_state(const GhostKey& creator, std::string name, GroupMode mode);

// BLAKE3 of the state's encoding.
ByteArray<32> kernel_state_hash(const KernelState& state);
Bytes encode_kernel_state(const KernelState& state);
// For bytes from a peer or from MLS: the whole input, and only its one canonical encoding
// (re-encoding gives the same bytes); anything else is Malformed.
std::expected<KernelState, Refused> decode_kernel_state(ByteView bytes);
// The same for one intent.
std::expected<wire::Intent, Refused> decode_intent(ByteView bytes);
Bytes encode_intent(const wire::Intent& intent);
// Whether every list bound of the state holds.
bool state_within_bounds(const KernelState& state);

// Canonical orders (stable sorts).
void sort_channels(std::vector<Channel>& list);
void sort_channel_parents(std::vector<ChannelParent>& list);
void sort_roles(std::vector<Role>& list);
void sort_member_roles(std::vector<MemberRole>& list);
void sort_invites(std::vector<Invite>& list);
void sort_home_relays(std::vector<HomeRelay>& list);
void sort_slot_floors(std::vector<SlotFloor>& list);

// ---- What the MLS layer tells the kernel ----

struct RosterMember {
    GhostKey ghost{};
    uint32_t leaf = 0;
    bool bound = false;
    VELMORA_RECORD(RosterMember, ghost, leaf, bound);
};
struct LeafSlotCert {
    uint32_t leaf = 0;
    wire::SlotCert cert;
    VELMORA_RECORD(LeafSlotCert, leaf, cert);
};
// The group's MLS membership as the kernel sees it. The kernel never changes it.
struct Roster {
    std::vector<RosterMember> members;
    std::vector<LeafSlotCert> slot_certs;
    VELMORA_RECORD(Roster, members, slot_certs);
};

// The first member at a leaf, or none.
const RosterMember* roster_at(const Roster& roster, uint32_t leaf);
bool roster_has(const Roster& roster, const GhostKey& ghost);

// The facts of the MLS leaf a commit adds for a Join or Rejoin.
struct LeafFacts {
    ByteArray<32> leaf_key{};
    uint64_t not_before = 0;
    uint64_t not_after = UINT64_MAX;
    std::optional<GhostKey> credential;  // none: a credential of another kind
    std::optional<wire::SlotCert> slot_cert;
    friend bool operator==(const LeafFacts&, const LeafFacts&) = default;
};

struct AppliedIntent {
    wire::Intent intent;
    std::optional<LeafFacts> leaf;
    friend bool operator==(const AppliedIntent&, const AppliedIntent&) = default;
};

// What validation and application read besides the group id and the intent.
struct ValidationContext {
    const KernelState& state;  // with its marker list
    const Roster& roster;
    uint64_t epoch = 0;  // the group's current epoch
};

}  // namespace velmora::group

template <>
struct velmora::Codec<velmora::group::KernelState> {
    template <class W>
    static void write(W& w, const velmora::group::KernelState& s) {
        w.byte(s.version);
        w.write(s.creator);
        w.write(s.owner);
        w.write(s.mode);
        w.write(s.name);
        w.write(s.icon);
        w.write(s.channels);
        w.write(s.roles);
        w.write(s.member_roles);
        w.write(s.invites);
        w.write(s.home_relays);
        w.write(s.marker_digest);
        if (s.version >= 2) {
            w.write(s.group_fields);
            w.write(s.channel_fields);
        }
        if (s.version >= 3) w.write(s.slot_floors);
        if (s.version >= 4) w.write(s.channel_parents);
    }
    static bool read(Reader& r, velmora::group::KernelState& out);
};
