// The signed group intent: who asks the group for what, in the compact record encoding the vault
// keeps and the Group and Invite frames carry, and the records its bodies share with the group's
// kernel state (channels, roles, home relays). IntentBody has no catch-all: an intent of a body
// kind this build does not know cannot be applied, so it fails the decode of whatever holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::wire {

// A two-valued setting of the frames (JPEG or PNG, private or public); any other index fails the
// decode.
enum class TwoWay : uint8_t { Zero, One };
VELMORA_ENUM(TwoWay, One);

struct BlobOrigin {
    Id32 group;
    uint32_t channel = 0;
    uint64_t size = 0;
    ByteArray<32> content_hash{};
    VELMORA_RECORD(BlobOrigin, group, channel, size, content_hash);
};

struct BlobRef {
    Id32 id;
    uint64_t size = 0;
    ByteArray<32> key{};
    std::optional<BlobOrigin> origin;
    VELMORA_RECORD(BlobRef, id, size, key, origin);
};

// A restricted channel's readers: at most 32 role ids and 64 member Ghost keys; longer lists fail
// the decode.
struct AccessList {
    std::vector<uint16_t> roles;
    std::vector<ByteArray<32>> members;
    static constexpr std::size_t kMaxRoles = 32;
    static constexpr std::size_t kMaxMembers = 64;
    friend bool operator==(const AccessList&, const AccessList&) = default;
};

enum class GroupMode : uint8_t { Private, Public };
VELMORA_ENUM(GroupMode, Public);
enum class ChannelKind : uint8_t { Text, Voice };
VELMORA_ENUM(ChannelKind, Voice);

// A channel as Create and CreateChild bring it.
struct ChannelSpec {
    uint32_t id = 0;
    std::string name;
    ChannelKind kind = ChannelKind::Text;
    uint16_t position = 0;
    bool read_only = false;
    uint16_t slowmode_s = 0;
    std::optional<uint32_t> ephemeral_s;
    std::optional<AccessList> access;
    VELMORA_RECORD(ChannelSpec, id, name, kind, position, read_only, slowmode_s, ephemeral_s,
                   access);
};

// Absent fields change nothing; for the doubly optional ones a present empty inner value clears.
struct ChannelEdit {
    uint32_t channel = 0;
    uint32_t revision = 0;  // the revision the author last saw
    std::optional<std::string> name;
    std::optional<bool> read_only;
    std::optional<uint16_t> slowmode_s;
    std::optional<std::optional<uint32_t>> ephemeral_s;
    std::optional<std::optional<AccessList>> access;
    VELMORA_RECORD(ChannelEdit, channel, revision, name, read_only, slowmode_s, ephemeral_s,
                   access);
};

struct ChannelCreate {  // 0
    ChannelSpec spec;
    VELMORA_RECORD(ChannelCreate, spec);
};
struct ChannelEditOp {  // 1
    ChannelEdit edit;
    VELMORA_RECORD(ChannelEditOp, edit);
};
struct ChannelDelete {  // 2
    uint32_t channel = 0;
    VELMORA_RECORD(ChannelDelete, channel);
};
struct ChannelReorder {  // 3: every channel id, in the new order
    std::vector<uint32_t> channels;
    VELMORA_RECORD(ChannelReorder, channels);
};
struct Rekey {  // 4
    uint32_t channel = 0;
    VELMORA_RECORD(Rekey, channel);
};
struct CreateChild {  // 5
    ChannelSpec spec;
    uint32_t parent = 0;
    VELMORA_RECORD(CreateChild, spec, parent);
};
using ChannelOperation =
    std::variant<ChannelCreate, ChannelEditOp, ChannelDelete, ChannelReorder, Rekey, CreateChild>;

struct Role {
    uint16_t id = 0;
    std::string name;
    uint16_t rank = 0;
    uint32_t perms = 0;
    bool builtin = false;
    VELMORA_RECORD(Role, id, name, rank, perms, builtin);
};
struct RoleCreate {  // 0
    Role role;
    VELMORA_RECORD(RoleCreate, role);
};
struct RoleEdit {  // 1
    Role role;
    VELMORA_RECORD(RoleEdit, role);
};
struct RoleDelete {  // 2
    uint16_t role = 0;
    VELMORA_RECORD(RoleDelete, role);
};
using RoleOperation = std::variant<RoleCreate, RoleEdit, RoleDelete>;

struct HomeRelay {
    ByteArray<8> relay_id{};
    std::string host;  // at most 253 bytes
    uint16_t port = 0;
    VELMORA_RECORD(HomeRelay, relay_id, host, port);
};

struct PolicyGroup {
    VELMORA_RECORD(PolicyGroup);
};
struct PolicyChannel {
    uint32_t channel = 0;
    VELMORA_RECORD(PolicyChannel, channel);
};
using PolicyScope = std::variant<PolicyGroup, PolicyChannel>;

// The proof a Join carries. `key` is the key of the leaf the joiner will hold.
struct InviteTicket {
    ByteArray<8> invite_id{};
    ByteArray<32> key{};
    uint64_t epoch = 0;
    ByteArray<64> signature{};
    VELMORA_RECORD(InviteTicket, invite_id, key, epoch, signature);
};
struct SponsorTicket {
    ByteArray<32> sponsor{};
    ByteArray<32> key{};
    uint64_t epoch = 0;
    ByteArray<64> signature{};
    VELMORA_RECORD(SponsorTicket, sponsor, key, epoch, signature);
};
using Ticket = std::variant<InviteTicket, SponsorTicket>;

// The 14 body kinds, in index order.
struct Join {  // 0
    Bytes key_package;
    Ticket ticket;
    VELMORA_RECORD(Join, key_package, ticket);
};
struct Rejoin {  // 1
    uint32_t old_leaf = 0;
    Bytes key_package;
    VELMORA_RECORD(Rejoin, old_leaf, key_package);
};
struct Leave {  // 2: the author's own leaf
    uint32_t leaf = 0;
    VELMORA_RECORD(Leave, leaf);
};
struct Kick {  // 3
    uint32_t leaf = 0;
    ByteArray<32> member{};
    VELMORA_RECORD(Kick, leaf, member);
};
struct AssignRole {  // 4
    uint32_t leaf = 0;
    ByteArray<32> member{};
    uint16_t role = 0;
    VELMORA_RECORD(AssignRole, leaf, member, role);
};
struct Refresh {  // 5
    VELMORA_RECORD(Refresh);
};
struct UpdateGroup {  // 6
    std::optional<std::string> name;
    std::optional<std::optional<BlobRef>> icon;
    std::optional<GroupMode> mode;
    VELMORA_RECORD(UpdateGroup, name, icon, mode);
};
struct ChannelOp {  // 7
    ChannelOperation op;
    VELMORA_RECORD(ChannelOp, op);
};
struct RoleOp {  // 8
    RoleOperation op;
    VELMORA_RECORD(RoleOp, op);
};
struct CreateInvite {  // 9
    ByteArray<32> seed{};
    ByteArray<32> ticket_key{};
    uint16_t role = 0;
    std::optional<uint16_t> max_uses;
    std::optional<uint64_t> expires_at;
    VELMORA_RECORD(CreateInvite, seed, ticket_key, role, max_uses, expires_at);
};
struct RevokeInvite {  // 10
    ByteArray<8> invite_id{};
    VELMORA_RECORD(RevokeInvite, invite_id);
};
struct SetHomeRelays {  // 11
    std::vector<HomeRelay> relays;
    VELMORA_RECORD(SetHomeRelays, relays);
};
struct TransferOwnership {  // 12
    uint32_t leaf = 0;
    ByteArray<32> new_owner{};
    VELMORA_RECORD(TransferOwnership, leaf, new_owner);
};
struct SetPolicyField {  // 13
    PolicyScope scope;
    uint32_t key = 0;
    std::optional<Bytes> value;
    VELMORA_RECORD(SetPolicyField, scope, key, value);
};

using IntentBody =
    std::variant<Join, Rejoin, Leave, Kick, AssignRole, Refresh, UpdateGroup, ChannelOp, RoleOp,
                 CreateInvite, RevokeInvite, SetHomeRelays, TransferOwnership, SetPolicyField>;

// One signed group change. The stamp opens with "VSt1" when the author stamped it; the signature
// (domain 0, "velmora/intent/v1") covers the group id, author, stamp, the parent epoch as 8
// big-endian bytes and the body's encoding.
struct Intent {
    ByteArray<32> author{};
    ByteArray<16> stamp{};
    uint64_t parent_epoch = 0;
    IntentBody body;
    ByteArray<64> signature{};
    VELMORA_RECORD(Intent, author, stamp, parent_epoch, body, signature);
};

}  // namespace velmora::wire

template <>
struct velmora::Codec<velmora::wire::AccessList> {
    static constexpr bool may_refuse = true;
    template <class W>
    static void write(W& w, const velmora::wire::AccessList& v) {
        if (v.roles.size() > v.kMaxRoles || v.members.size() > v.kMaxMembers)
            return w.fail(CodecError::CannotWrite);
        w.write(v.roles);
        w.write(v.members);
    }
    static bool read(Reader& r, velmora::wire::AccessList& out);
};
