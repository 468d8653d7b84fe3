// The frames of Smoke streams: the link between the devices of one Ghost (bind, sync, forwarded
// calls, handoff of the main role, removal, roster, colour, events, voice state, Sentinel state)
// and the short enrolment exchange of a new companion (variants 3 to 8).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "wire/fence.h"
#include "wire/frame.h"
#include "wire/smoke_records.h"

namespace velmora::wire {

enum class DmCallKind : uint8_t { Incoming, Ended, RingStopped };
VELMORA_ENUM(DmCallKind, RingStopped);

struct DmCallNotice {
    DmCallKind kind = DmCallKind::Incoming;
    ByteArray<32> peer{};
    ByteArray<8> call{};
    VELMORA_RECORD(DmCallNotice, kind, peer, call);
};

struct ClusterOrder {
    uint64_t counter = 0;
    ByteArray<32> key{};
    ByteArray<64> signature{};
    VELMORA_RECORD(ClusterOrder, counter, key, signature);
};

struct SmokeBind {  // 0
    wire::BindRecord bind;
    ByteArray<64> signature{};
    VELMORA_RECORD(SmokeBind, bind, signature);
};
struct SyncVector {  // 1
    VersionVector vector;
    VELMORA_RECORD(SyncVector, vector);
};
struct SmokeBlank {  // 2
    VELMORA_RECORD(SmokeBlank);
};
struct EnrollHandshake {  // 3
    Bytes message;
    VELMORA_RECORD(EnrollHandshake, message);
};
struct EnrollJoinerPayload {  // 4
    Bytes payload;
    VELMORA_RECORD(EnrollJoinerPayload, payload);
};
struct EnrollInviterPayload {  // 5
    Bytes payload;
    VELMORA_RECORD(EnrollInviterPayload, payload);
};
struct EnrollJoinerFinal {  // 6
    Bytes payload;
    VELMORA_RECORD(EnrollJoinerFinal, payload);
};
struct EnrollVerdict {  // 7
    uint8_t code = 0;
    VELMORA_RECORD(EnrollVerdict, code);
};
struct EnrollCode {  // 8
    Bytes message;
    VELMORA_RECORD(EnrollCode, message);
};
struct SyncPlan {  // 9
    VersionVector first;
    VersionVector second;
    Bytes body;
    VELMORA_RECORD(SyncPlan, first, second, body);
};
struct SyncOps {  // 10
    uint64_t counter = 0;
    std::vector<Bytes> operations;
    VELMORA_RECORD(SyncOps, counter, operations);
};
struct SyncSnapshot {  // 11
    uint64_t counter = 0;
    VersionVector vector;
    Bytes body;
    std::vector<Bytes> parts;
    bool flag = false;
    VELMORA_RECORD(SyncSnapshot, counter, vector, body, parts, flag);
};
struct SyncAck {  // 12
    uint64_t counter = 0;
    VersionVector vector;
    VELMORA_RECORD(SyncAck, counter, vector);
};
struct ClusterMembers {  // 13
    std::optional<ClusterOrder> order;
    std::optional<wire::ClusterMemberList> members;
    VELMORA_RECORD(ClusterMembers, order, members);
};
struct WipeOrder {  // 14
    ByteArray<64> signature{};
    VELMORA_RECORD(WipeOrder, signature);
};
struct WipeAck {  // 15
    VELMORA_RECORD(WipeAck);
};
struct CallForward {  // 16
    uint64_t id = 0;
    uint8_t call_class = 0;
    std::string verb;
    Bytes arguments;
    VELMORA_RECORD(CallForward, id, call_class, verb, arguments);
};
struct CallAnswer {  // 17
    uint64_t id = 0;
    uint8_t status = 0;
    Bytes body;
    VELMORA_RECORD(CallAnswer, id, status, body);
};
struct SlotUpdate {  // 18
    wire::SlotRecord slot;
    VELMORA_RECORD(SlotUpdate, slot);
};
struct FenceRecordFrame {  // 19
    wire::FenceRecord fence;
    VELMORA_RECORD(FenceRecordFrame, fence);
};
struct SlotStatic {  // 20
    uint64_t counter = 0;
    wire::SlotStaticRecord record;
    VELMORA_RECORD(SlotStatic, counter, record);
};
struct HandoffAsk {  // 21
    uint64_t counter = 0;
    bool flag = false;
    VELMORA_RECORD(HandoffAsk, counter, flag);
};
struct HandoffRows {  // 22
    uint64_t counter = 0;
    std::vector<Bytes> rows;
    bool flag = false;
    VELMORA_RECORD(HandoffRows, counter, rows, flag);
};
struct HandoffRecord {  // 23
    wire::FenceRecord fence;
    uint64_t counter = 0;
    ByteArray<32> key{};
    VELMORA_RECORD(HandoffRecord, fence, counter, key);
};
struct HandoffConfirm {  // 24
    VELMORA_RECORD(HandoffConfirm);
};
struct HandoffAck {  // 25
    VELMORA_RECORD(HandoffAck);
};
struct HandoffCommit {  // 26
    uint64_t counter = 0;
    VELMORA_RECORD(HandoffCommit, counter);
};
struct HandoffStop {  // 27
    uint8_t reason = 0;
    VELMORA_RECORD(HandoffStop, reason);
};
struct RemovedNotice {  // 28
    uint64_t bind = 0;
    ByteArray<64> proof{};
    VELMORA_RECORD(RemovedNotice, bind, proof);
};
struct FenceOffer {  // 29
    uint64_t counter = 0;
    VELMORA_RECORD(FenceOffer, counter);
};
struct UpdateAbout {  // 30
    std::string offer;
    std::optional<std::string> note;
    VELMORA_RECORD(UpdateAbout, offer, note);
};
struct UpdateAsk {  // 31
    VELMORA_RECORD(UpdateAsk);
};
struct Resident {  // 32
    bool on = false;
    VELMORA_RECORD(Resident, on);
};
// The fence holder's voice state as peers from revision 16 push it; 40 is its later form.
struct VoicePushRev16 {  // 33
    std::optional<wire::CallState> call;
    wire::VoiceViewRev16 state;
    VELMORA_RECORD(VoicePushRev16, call, state);
};
struct DmCallNotices {  // 34
    std::vector<DmCallNotice> notices;
    VELMORA_RECORD(DmCallNotices, notices);
};
struct SmokeEvents {  // 35
    uint8_t kind = 0;
    std::vector<Bytes> events;
    VELMORA_RECORD(SmokeEvents, kind, events);
};
struct Colour {  // 36
    std::optional<uint16_t> hue;
    uint8_t tone = 0;
    VELMORA_RECORD(Colour, hue, tone);
};
struct Roster {  // 37
    uint8_t kind = 0;
    Bytes body;
    VELMORA_RECORD(Roster, kind, body);
};
struct OwnWake {  // 38
    uint8_t kind = 0;
    uint64_t counter = 0;
    std::optional<ByteArray<16>> device;
    VELMORA_RECORD(OwnWake, kind, counter, device);
};
struct SentinelState {  // 39
    uint8_t kind = 0;
    Bytes body;
    VELMORA_RECORD(SentinelState, kind, body);
};
// The voice state with the participants' sharing flag and the watch state (revision 35).
struct VoicePushRev35 {  // 40
    std::optional<wire::CallState> call;
    wire::VoiceView state;
    VELMORA_RECORD(VoicePushRev35, call, state);
};

using SmokeFrame =
    OpenEnum<SmokeBind, SyncVector, SmokeBlank, EnrollHandshake, EnrollJoinerPayload,
             EnrollInviterPayload, EnrollJoinerFinal, EnrollVerdict, EnrollCode, SyncPlan, SyncOps,
             SyncSnapshot, SyncAck, ClusterMembers, WipeOrder, WipeAck, CallForward, CallAnswer,
             SlotUpdate, FenceRecordFrame, SlotStatic, HandoffAsk, HandoffRows, HandoffRecord,
             HandoffConfirm, HandoffAck, HandoffCommit, HandoffStop, RemovedNotice, FenceOffer,
             UpdateAbout, UpdateAsk, Resident, VoicePushRev16, DmCallNotices, SmokeEvents, Colour,
             Roster, OwnWake, SentinelState, VoicePushRev35>;

// The minimum revision by variant index (35 for Unknown).
uint8_t min_smoke_rev(std::size_t index) noexcept;

template <>
struct FrameTraits<SmokeFrame> {
    static constexpr StreamKind kind = StreamKind::Smoke;
    static uint8_t min_rev(const SmokeFrame& f) noexcept { return min_smoke_rev(f.index()); }
};

inline std::expected<Bytes, CodecError> encode_smoke_frame(const SmokeFrame& f) {
    return try_encode(f);
}
inline std::expected<SmokeFrame, CodecError> decode_smoke_frame(ByteView body) {
    return decode<SmokeFrame>(body);
}

// The reason of a HandoffStop and the text a device shows for it.
enum class HandoffRefusal : uint8_t {
    NotHolder,
    Unlinked,
    Removed,
    SlotEpoch,
    NoSlotStatic,
    PeerRev,
    StagedCommit,
    LiveCall,
    Busy,
    TooLarge,
    NotReopened,
    Unreadable,
    Stale,
    Rejected,
    Stalled,
    Failed,
};
std::optional<HandoffRefusal> handoff_refusal_from(uint8_t b) noexcept;
std::string_view to_text(HandoffRefusal r) noexcept;

// Size rules of the forwarded-call answer.
inline constexpr std::size_t kCallAnswerMaxBody = 524'288;
inline constexpr std::string_view kAnswerTooLargeText =
    "The answer was too large to send to this device.";
inline constexpr std::string_view kVersionMismatchText =
    "The two devices don't speak the same version of Velmora. Update it on both.";
inline constexpr std::string_view kCompanionRunsNothingText =
    "This device is a companion and runs nothing for another device.";

// Handoff row batches: each batch starts at the next unsent row and always takes it; it then
// takes further rows while it holds fewer than 256 and the sizes, the next row included, stay at
// or below 262,144 bytes. The result is each batch's [first, end) row range, in order; the last
// batch is the one sent with `flag` 1.
inline constexpr std::size_t kHandoffBatchRows = 256;
inline constexpr std::size_t kHandoffBatchBytes = 262'144;
struct RowBatch {
    std::size_t first = 0;
    std::size_t end = 0;
    friend bool operator==(const RowBatch&, const RowBatch&) = default;
};
std::vector<RowBatch> handoff_batches(const std::vector<std::size_t>& row_sizes);

}  // namespace velmora::wire
