// The frames of Invite streams: the join exchange between a joiner and the member that answers it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "wire/frame.h"
#include "wire/intent.h"
#include "wire/slot_cert.h"

namespace velmora::wire {

struct Picture {
    TwoWay format = TwoWay::Zero;  // 0 JPEG, 1 PNG
    uint16_t width = 0;
    uint16_t height = 0;
    Bytes data;
    VELMORA_RECORD(Picture, format, width, height, data);
};

// A sealed package: in GroupImport the group the joiner imports, in CommitterWelcome a Welcome
// and the commit that brings the joiner in.
struct SealedRecord {
    Bytes first;
    Bytes second;
    Bytes third;
    ByteArray<24> nonce{};
    Bytes sealed;
    VELMORA_RECORD(SealedRecord, first, second, third, nonce, sealed);
};

namespace refusal {
struct UnknownInvite {
    VELMORA_RECORD(UnknownInvite);
};
struct Expired {
    VELMORA_RECORD(Expired);
};
struct Exhausted {
    VELMORA_RECORD(Exhausted);
};
struct Banned {
    VELMORA_RECORD(Banned);
};
struct PakeFailed {
    VELMORA_RECORD(PakeFailed);
};
struct NotMember {
    VELMORA_RECORD(NotMember);
};
struct Busy {
    VELMORA_RECORD(Busy);
};
struct StaleEpoch {
    VELMORA_RECORD(StaleEpoch);
};
struct UnknownAdmission {
    VELMORA_RECORD(UnknownAdmission);
};
struct Full {
    VELMORA_RECORD(Full);
};
struct RoleGrantDenied {
    VELMORA_RECORD(RoleGrantDenied);
};
struct AccountAge {
    uint16_t days = 0;
    VELMORA_RECORD(AccountAge, days);
};
struct AgeUnchecked {
    VELMORA_RECORD(AgeUnchecked);
};
}  // namespace refusal
using AdmissionRefusal =
    std::variant<refusal::UnknownInvite, refusal::Expired, refusal::Exhausted, refusal::Banned,
                 refusal::PakeFailed, refusal::NotMember, refusal::Busy, refusal::StaleEpoch,
                 refusal::UnknownAdmission, refusal::Full, refusal::RoleGrantDenied,
                 refusal::AccountAge, refusal::AgeUnchecked>;

struct AdmissionUnset {
    VELMORA_RECORD(AdmissionUnset);
};
struct AdmissionGranted {
    uint32_t a = 0;
    uint64_t b = 0;
    ByteArray<8> c{};
    VELMORA_RECORD(AdmissionGranted, a, b, c);
};
struct AdmissionDenied {
    AdmissionRefusal reason;
    VELMORA_RECORD(AdmissionDenied, reason);
};
using AdmissionStatus = std::variant<AdmissionUnset, AdmissionGranted, AdmissionDenied>;

struct InviteOpening {  // 0
    std::optional<ByteArray<8>> invite_id;
    std::optional<uint16_t> code_number;
    VELMORA_RECORD(InviteOpening, invite_id, code_number);
};
struct InvitePreview {  // 1
    ByteArray<32> group{};
    ByteArray<32> member{};
    ByteArray<32> inviter{};
    std::string name;
    std::optional<Picture> picture;
    uint32_t members = 0;
    TwoWay is_public;
    uint64_t epoch = 0;
    VELMORA_RECORD(InvitePreview, group, member, inviter, name, picture, members, is_public, epoch);
};
struct InviteRefused {  // 2
    AdmissionRefusal reason;
    VELMORA_RECORD(InviteRefused, reason);
};
struct PakeMessage {  // 3
    Bytes message;
    VELMORA_RECORD(PakeMessage, message);
};
struct PakeConfirm {  // 4
    ByteArray<32> confirmation{};
    VELMORA_RECORD(PakeConfirm, confirmation);
};
struct TicketRequest {  // 5
    ByteArray<32> joiner{};
    ByteArray<32> subject{};
    uint64_t epoch = 0;
    VELMORA_RECORD(TicketRequest, joiner, subject, epoch);
};
struct TicketFrame {  // 6
    wire::Ticket ticket;
    VELMORA_RECORD(TicketFrame, ticket);
};
struct JoinIntent {  // 7
    wire::Intent intent;
    VELMORA_RECORD(JoinIntent, intent);
};
struct IntentAck {  // 8
    ByteArray<32> intent_id{};
    VELMORA_RECORD(IntentAck, intent_id);
};
struct GroupImport {  // 9
    SealedRecord record;
    VELMORA_RECORD(GroupImport, record);
};
struct KeyAtCount {  // 10
    uint64_t count = 0;
    ByteArray<32> key{};
    VELMORA_RECORD(KeyAtCount, count, key);
};
struct StatusQuery {  // 11
    ByteArray<32> intent_id{};
    ByteArray<32> signer{};
    ByteArray<16> nonce{};
    ByteArray<64> signature{};
    VELMORA_RECORD(StatusQuery, intent_id, signer, nonce, signature);
};
struct Admission {  // 12
    ByteArray<32> intent_id{};
    ByteArray<16> nonce{};
    AdmissionStatus status;
    VELMORA_RECORD(Admission, intent_id, nonce, status);
};
struct SlotCertFrame {  // 13
    wire::SlotCert cert;
    VELMORA_RECORD(SlotCertFrame, cert);
};
struct InviteNumber {  // 14
    uint16_t number = 0;
    VELMORA_RECORD(InviteNumber, number);
};
struct KeyedBlock {  // 15
    ByteArray<32> key{};
    uint32_t value = 0;
    ByteArray<48> block{};
    VELMORA_RECORD(KeyedBlock, key, value, block);
};

using InviteFrame =
    OpenEnum<InviteOpening, InvitePreview, InviteRefused, PakeMessage, PakeConfirm, TicketRequest,
             TicketFrame, JoinIntent, IntentAck, GroupImport, KeyAtCount, StatusQuery, Admission,
             SlotCertFrame, InviteNumber, KeyedBlock>;

// The lowest peer revision each variant may be sent to (35 for Unknown).
uint8_t invite_min_revision(const InviteFrame& f) noexcept;

template <>
struct FrameTraits<InviteFrame> {
    static constexpr StreamKind kind = StreamKind::Invite;
    static uint8_t min_rev(const InviteFrame& f) noexcept { return invite_min_revision(f); }
};

inline std::expected<Bytes, CodecError> encode_invite_frame(const InviteFrame& f) {
    return try_encode(f);
}
inline std::expected<InviteFrame, CodecError> decode_invite_frame(ByteView body) {
    return decode<InviteFrame>(body);
}

}  // namespace velmora::wire
