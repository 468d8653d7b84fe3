// Invite link records, the join and contact links that carry them, and the invite commitment.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "wire/wire_error.h"

namespace velmora::wire {

inline constexpr std::string_view kJoinLinkPrefix = "velmora://join/";
inline constexpr std::string_view kDmLinkPrefix = "velmora://dm/";
inline constexpr std::string_view kInviteCommitLabel = "velmora/invite/commit/v1";
inline constexpr std::string_view kNotALinkText = "This doesn't look like a velmora:// link";
inline constexpr std::size_t kInviteRecordMax = 290;
// The unpadded base64url text of the largest record: ceil(290 * 4 / 3).
inline constexpr std::size_t kInvitePayloadMax = 387;
inline constexpr std::size_t kInviteHostMax = 253;

enum class InviteKind : uint8_t { Group = 0, DirectoryListing = 1, Contact = 2 };

struct RelayHint {
    ByteArray<8> relay_tag{};
    std::string host;
    uint16_t port = 0;
    friend bool operator==(const RelayHint&, const RelayHint&) = default;
};

struct InviteLinkRecord {
    InviteKind kind = InviteKind::Group;
    Secret<16> seed;
    std::optional<uint64_t> commitment;  // kinds 0 and 1
    std::optional<RelayHint> hint;

    InviteLinkRecord clone() const { return {kind, seed.clone(), commitment, hint}; }
    friend bool operator==(const InviteLinkRecord&, const InviteLinkRecord&) = default;
};

WireResult<InviteLinkRecord> decode_wire_record(ByteView bytes);
// A hint whose host is empty or longer than 253 bytes is left out.
Bytes encode_invite_record(const InviteLinkRecord& record);
// "velmora://join/" (kinds 0, 1) or "velmora://dm/" (kind 2) and the record in base64url.
std::string invite_link_text(const InviteLinkRecord& record);

WireResult<InviteLinkRecord> parse_link(std::string_view text);
// parse_link with every failure replaced by kNotALinkText.
std::expected<InviteLinkRecord, std::string> parse_invite_link(std::string_view text);

uint64_t invite_commitment(const ByteArray<32>& a, const ByteArray<32>& b, const ByteArray<32>& c);

}  // namespace velmora::wire
