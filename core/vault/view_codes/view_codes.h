// The fixed codes that views, events and small state files carry in JSON, their readers where
// views are rebuilt from JSON, the names request readers match, and the one routine that writes
// a field of a JSON object. Names are matched exactly, byte for byte.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_read.h"
#include "core/vault/msgstore/shared.h"

namespace velmora::vault {

enum class BluetoothWhy : uint8_t { NoAdapter, Off, PermissionDenied, Unsupported };
enum class DmSendCause : uint8_t { NoContact, Blocked, NoSession };
enum class CallRoute : uint8_t { Direct, PeerForward, RelayForward, Bluetooth };
enum class DegradedReason : uint8_t { Loss, Latency, Jitter, Delivery };
enum class LinkRoute : uint8_t { Direct, Punched, Forwarded, Bluetooth };
enum class StandingTier : uint8_t { New, Member, Trusted, Watch, Limited, CoolOff };
enum class SecurityAlertKind : uint8_t {
    EquivocatingCommitter,
    InvalidBranch,
    BadConfirmation,
    ConflictingWelcome,
    ForkAfterFinal,
    ForgedPresence,
    ChannelKeyEquivocation,
    ChannelKeyContradicted,
};
enum class RelayNotice : uint8_t { NoRelayForwards };
enum class ClockVerdict : uint8_t { TimeUnverified, Verified, ClockSampleRejected };
enum class RefusalCause : uint8_t {
    GroupFull,
    IdTaken,
    NotPermitted,
    NotMember,
    UnknownAccess,
    Expired,
    Other
};
enum class ScheduleAction : uint8_t {
    SendMessage,
    EditMessage,
    DeleteMessage,
    React,
    Pin,
    PollVote
};
// How an attempt to start a direct stream ended before it ran.
enum class StartOutcome : uint8_t { Sending, NoDirectPath, PeerPredates, Refused };
// How a running direct stream ended.
enum class StopOutcome : uint8_t {
    Stopped,
    CallEnded,
    NoDirectPath,
    Refused,
    PeerPredates,
    Locked,
    ConnectionLost
};

// Where the vault lives: the default place or a chosen folder.
struct LocationDefault {
    friend bool operator==(const LocationDefault&, const LocationDefault&) = default;
};
struct LocationFolder {
    std::string path;
    friend bool operator==(const LocationFolder&, const LocationFolder&) = default;
};
using LocationChoice = std::variant<LocationDefault, LocationFolder>;

// A move of the vault between places.
struct MoveIdle {
    friend bool operator==(const MoveIdle&, const MoveIdle&) = default;
};
struct MovePending {
    LocationChoice to;
    friend bool operator==(const MovePending&, const MovePending&) = default;
};
struct MoveInstalling {
    LocationChoice to;
    friend bool operator==(const MoveInstalling&, const MoveInstalling&) = default;
};
struct MoveCleaning {
    LocationChoice to;
    friend bool operator==(const MoveCleaning&, const MoveCleaning&) = default;
};
using MovePhase = std::variant<MoveIdle, MovePending, MoveInstalling, MoveCleaning>;

json::ReadResult<LocationChoice> read_location_choice(const json::Json& j);
json::ReadResult<MovePhase> read_move_phase(const json::Json& j);
json::Json location_choice_json(const LocationChoice& c);
// The vault location file's text of a choice, pretty-printed.
std::string fmt_folder_choice(const LocationChoice& c);

json::ReadResult<std::size_t> match_clock_verdict(std::string_view name);
json::ReadResult<std::size_t> match_refusal_cause(std::string_view name);
json::ReadResult<ClockVerdict> read_clock_verdict(const json::Json& j);

// ---- request field matchers: an unknown name answers one past the last field ----

inline constexpr std::array<std::string_view, 8> kShipNoteFields{
    "conv", "headline", "repo", "sha", "branch", "doors", "checksPassed", "checksTotal"};
inline constexpr std::array<std::string_view, 7> kThreadReplyFields{
    "conv", "root", "text", "replyTo", "mentions", "expiresInS", "silent"};
inline constexpr std::array<std::string_view, 7> kGroupUpdateFields{
    "group", "name", "iconPng", "clearIcon", "mode", "description", "openMemberCap"};
inline constexpr std::array<std::string_view, 7> kTunnelAllowFields{
    "id", "scope", "proto", "first", "last", "allow", "keep"};
inline constexpr std::array<std::string_view, 7> kPortShareFields{"id",   "scope", "port", "name",
                                                                  "kind", "allow", "keep"};
std::size_t match_field(std::span<const std::string_view> fields, std::string_view name);

// ---- writing JSON objects field by field ----

// The one field routine: a comma unless first, the quoted key, a colon, the value's text.
class ObjectWriter {
  public:
    ObjectWriter() : out_("{") {}
    void raw_field(std::string_view key, std::string_view value_text);
    template <class T>
    void field(std::string_view key, const T& value) {
        raw_field(key, json::dump(json::write<json::OrderedJson>(value)));
    }
    // An optional number: null when absent, infinite or not a number.
    void number_field(std::string_view key, std::optional<double> value);
    // A code chosen by a flag.
    void code_field(std::string_view key, bool flag, std::string_view clear, std::string_view set);
    std::string finish() &&;

  private:
    std::string out_;
    bool first_ = true;
};

// The unlock refusal's details: failures, attemptsLeft, retryAfterS.
void fmt_unlock_denied(ObjectWriter& w, uint32_t failures, uint8_t attempts_left,
                       uint64_t retry_after_s);

}  // namespace velmora::vault

namespace velmora::json {
template <>
struct EnumNames<vault::BluetoothWhy> {
    static constexpr std::array<std::string_view, 4> names{"noAdapter", "off", "permissionDenied",
                                                           "unsupported"};
};
template <>
struct EnumNames<vault::DmSendCause> {
    static constexpr std::array<std::string_view, 3> names{"noContact", "blocked", "noSession"};
};
template <>
struct EnumNames<vault::CallRoute> {
    static constexpr std::array<std::string_view, 4> names{"direct", "peerForward", "relayForward",
                                                           "bluetooth"};
};
template <>
struct EnumNames<vault::DegradedReason> {
    static constexpr std::array<std::string_view, 4> names{"Loss", "Latency", "Jitter", "Delivery"};
};
template <>
struct EnumNames<vault::LinkRoute> {
    static constexpr std::array<std::string_view, 4> names{"direct", "punched", "forwarded",
                                                           "bluetooth"};
};
template <>
struct EnumNames<vault::StandingTier> {
    static constexpr std::array<std::string_view, 6> names{"new",   "member",  "trusted",
                                                           "watch", "limited", "coolOff"};
};
template <>
struct EnumNames<vault::SecurityAlertKind> {
    static constexpr std::array<std::string_view, 8> names{
        "equivocatingCommitter",  "invalidBranch",         "badConfirmation",
        "conflictingWelcome",     "forkAfterFinal",        "forgedPresence",
        "channelKeyEquivocation", "channelKeyContradicted"};
};
template <>
struct EnumNames<vault::RelayNotice> {
    static constexpr std::array<std::string_view, 1> names{"noRelayForwards"};
};
template <>
struct EnumNames<vault::ClockVerdict> {
    static constexpr std::array<std::string_view, 3> names{"TimeUnverified", "Verified",
                                                           "ClockSampleRejected"};
};
template <>
struct EnumNames<vault::RefusalCause> {
    static constexpr std::array<std::string_view, 7> names{
        "groupFull", "idTaken", "notPermitted", "notMember", "unknownAccess", "expired", "other"};
};
template <>
struct EnumNames<vault::ActivityKind> {
    static constexpr std::array<std::string_view, 4> names{"mention", "reply", "reaction",
                                                           "announce"};
};
template <>
struct EnumNames<vault::ScheduleAction> {
    static constexpr std::array<std::string_view, 6> names{
        "sendMessage", "editMessage", "deleteMessage", "react", "pin", "pollVote"};
};
template <>
struct EnumNames<vault::StartOutcome> {
    static constexpr std::array<std::string_view, 4> names{"sending", "noDirectPath",
                                                           "peerPredates", "refused"};
};
template <>
struct EnumNames<vault::StopOutcome> {
    static constexpr std::array<std::string_view, 7> names{
        "stopped",      "callEnded", "noDirectPath",  "refused",
        "peerPredates", "locked",    "connectionLost"};
};
}  // namespace velmora::json
