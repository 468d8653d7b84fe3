// The records that the devices of one Ghost exchange on Smoke streams besides the fence record:
// the bind record, slot and slot-static records, the cluster member list, version vectors, and the
// call and voice state that the fence holder pushes to its companions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/base58.h"
#include "base/bytes.h"
#include "base/codec.h"
#include "wire/conv_ref.h"

namespace velmora::wire {

// A 16-byte identifier written as its Base58 text; a text that does not decode to exactly 16
// bytes fails the decode.
struct Id16Text {
    Id16 id;
    friend bool operator==(const Id16Text&, const Id16Text&) = default;
};

// Per device, the counter of its logged operations; written in ascending device order.
using VersionVector = std::map<Id16, uint64_t>;

struct BindRecord {
    ByteArray<32> a{};
    ByteArray<32> b{};
    std::string name;
    uint64_t counter = 0;
    ByteArray<64> signature{};
    VELMORA_RECORD(BindRecord, a, b, name, counter, signature);
};

// Only the leading fields of the slot record and of the cluster member list are fixed so far;
// their owners complete them.
struct DatedId {
    Id16 id;
    uint64_t at = 0;
    VELMORA_RECORD(DatedId, id, at);
};
struct SlotRecord {
    ByteArray<32> a{};
    ByteArray<32> b{};
    ByteArray<32> c{};
    DatedId dated;
    VELMORA_RECORD(SlotRecord, a, b, c, dated);
};
struct ClusterMemberList {
    ByteArray<32> key{};
    uint64_t counter = 0;
    std::vector<Id16> members;
    uint64_t second_counter = 0;
    std::vector<Id16> removed;
    VELMORA_RECORD(ClusterMemberList, key, counter, members, second_counter, removed);
};

struct SlotStaticRecord {
    ByteArray<32> key{};
    ByteArray<64> value{};
    VELMORA_RECORD(SlotStaticRecord, key, value);
};

struct CallMember {
    ByteArray<32> key{};
    uint64_t a = 0;
    bool b = false;
    uint64_t c = 0;
    bool d = false;
    uint64_t e = 0;
    VELMORA_RECORD(CallMember, key, a, b, c, d, e);
};

// The members of a call: the list on the wire may be longer, but only the first seven are kept.
struct CallMembers {
    static constexpr std::size_t kKept = 7;
    std::vector<CallMember> members;
    friend bool operator==(const CallMembers&, const CallMembers&) = default;
};

struct CallState {
    Id16Text id;
    ByteArray<32> key{};
    wire::ConvRef conv;
    CallMembers members;
    bool a = false;
    bool b = false;
    bool c = false;
    VELMORA_RECORD(CallState, id, key, conv, members, a, b, c);
};

struct VoiceParticipantView {
    ByteArray<32> ghost{};
    bool muted = false;
    bool deafened = false;
    bool moderator_muted = false;
    bool sharing = false;
    VELMORA_RECORD(VoiceParticipantView, ghost, muted, deafened, moderator_muted, sharing);
};

struct WatchView {
    std::optional<uint32_t> channel;
    ByteArray<32> message_id{};
    std::optional<uint8_t> index;
    bool playing = false;
    uint64_t position_ms = 0;
    ByteArray<32> by{};
    uint64_t rev = 0;
    VELMORA_RECORD(WatchView, channel, message_id, index, playing, position_ms, by, rev);
};

struct VoiceView {
    std::optional<wire::ConvRef> conv;
    std::optional<ByteArray<32>> me;
    std::optional<Id16Text> generation;
    std::vector<VoiceParticipantView> participants;
    uint32_t capacity = 0;
    bool muted = false;
    bool deafened = false;
    std::optional<WatchView> watch;
    VELMORA_RECORD(VoiceView, conv, me, generation, participants, capacity, muted, deafened, watch);
};

// The form of VoiceView that peers of revisions 16 to 34 push: no watch state, participants
// without `sharing`.
struct VoiceParticipantRev16 {
    ByteArray<32> ghost{};
    bool muted = false;
    bool deafened = false;
    bool moderator_muted = false;
    VELMORA_RECORD(VoiceParticipantRev16, ghost, muted, deafened, moderator_muted);
};
struct VoiceViewRev16 {
    std::optional<wire::ConvRef> conv;
    std::optional<ByteArray<32>> me;
    std::optional<Id16Text> generation;
    std::vector<VoiceParticipantRev16> participants;
    uint32_t capacity = 0;
    bool muted = false;
    bool deafened = false;
    VELMORA_RECORD(VoiceViewRev16, conv, me, generation, participants, capacity, muted, deafened);
};

}  // namespace velmora::wire

template <>
struct velmora::Codec<velmora::wire::Id16Text> {
    template <class W>
    static void write(W& w, const velmora::wire::Id16Text& v) {
        w.write(to_base58(v.id));
    }
    static bool read(Reader& r, velmora::wire::Id16Text& out);
};

template <>
struct velmora::Codec<velmora::wire::CallMembers> {
    template <class W>
    static void write(W& w, const velmora::wire::CallMembers& v) {
        w.write(v.members);
    }
    static bool read(Reader& r, velmora::wire::CallMembers& out);
};
