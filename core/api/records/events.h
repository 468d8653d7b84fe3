// The node's events: one internally tagged union of 57 kinds, `type` naming the kind beside
// the payload's fields ({"type":"typing","conv":"Me","ghost":"...","active":true}). Written as
// text with `type` first and the fields in declaration order, as a value with every object's
// keys in byte order, and read back from text by the kit's tag pass. Fields that hold a view not
// yet declared on the kit are raw members: written as held, read as any value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/api/json/kit.h"
#include "core/api/records/link_file.h"
#include "wire/conv_ref.h"

namespace velmora::api {

// The delivery state of a sent message.
enum class DeliveryState : uint8_t {
    Queued,
    Sent,
    Delivered,
    Read,
    ReDelivered,
    Undelivered,
    NeedsRepublish
};
VEL_API_ENUM(DeliveryState, "Queued", "Sent", "Delivered", "Read", "ReDelivered", "Undelivered",
             "NeedsRepublish");

// Why a message triggered an agent.
enum class TriggerReason : uint8_t { Message, Mention, Reply, Command };
VEL_API_ENUM(TriggerReason, "message", "mention", "reply", "command");

enum class ArchiveKind : uint8_t { Export, Import };
VEL_API_ENUM(ArchiveKind, "export", "import");

// A breach of a group's rules that the group engine detected.
enum class SecurityAlertKind : uint8_t {
    EquivocatingCommitter,
    InvalidBranch,
    BadConfirmation,
    ConflictingWelcome,
    ForkAfterFinal,
    ForgedPresence,
    ChannelKeyEquivocation,
    ChannelKeyContradicted
};
VEL_API_ENUM(SecurityAlertKind, "equivocatingCommitter", "invalidBranch", "badConfirmation",
             "conflictingWelcome", "forkAfterFinal", "forgedPresence", "channelKeyEquivocation",
             "channelKeyContradicted");

// How the enrolment of a new linked device stands.
enum class SmokeEnrollPhase : uint8_t {
    Code,
    Done,
    Mismatch,
    Expired,
    Used,
    Cancelled,
    Failed,
    Unreachable
};
VEL_API_ENUM(SmokeEnrollPhase, "code", "done", "mismatch", "expired", "used", "cancelled", "failed",
             "unreachable");

namespace ev {

struct GroupLifecycle {
    std::optional<Id32> group;
    std::optional<Id8> join;
    json::RawJson phase;
    std::optional<json::RawJson> route;
    VEL_API_RECORD(GroupLifecycle, (group, "group"), (join, "join"), (phase, "phase"),
                   (route, "route"));
    friend bool operator==(const GroupLifecycle&, const GroupLifecycle&) = default;
};
struct GroupChanged {
    Id32 group;
    VEL_API_RECORD(GroupChanged, (group, "group"));
    friend bool operator==(const GroupChanged&, const GroupChanged&) = default;
};
struct AdmissionSuperseded {
    Id32 group;
    std::vector<Id32> ghosts;
    VEL_API_RECORD(AdmissionSuperseded, (group, "group"), (ghosts, "ghosts"));
    friend bool operator==(const AdmissionSuperseded&, const AdmissionSuperseded&) = default;
};
struct ChannelNotCreated {
    Id32 group;
    uint32_t channel = {};
    ChannelNotCreatedCause cause = {};
    VEL_API_RECORD(ChannelNotCreated, (group, "group"), (channel, "channel"), (cause, "cause"));
    friend bool operator==(const ChannelNotCreated&, const ChannelNotCreated&) = default;
};
struct InvitesWithdrawn {
    Id32 group;
    std::vector<Id8> invites;
    VEL_API_RECORD(InvitesWithdrawn, (group, "group"), (invites, "invites"));
    friend bool operator==(const InvitesWithdrawn&, const InvitesWithdrawn&) = default;
};
struct GroupDeleted {
    Id32 group;
    std::string name;
    Id32 by;
    std::optional<std::string> by_name;
    VEL_API_RECORD(GroupDeleted, (group, "group"), (name, "name"), (by, "by"), (by_name, "byName"));
    friend bool operator==(const GroupDeleted&, const GroupDeleted&) = default;
};
struct MessageUpserted {
    json::RawJson message;
    bool update = {};
    bool silent = {};
    bool catch_up = {};
    bool alert = {};
    VEL_API_RECORD(MessageUpserted, (message, "message"), (update, "update"), (silent, "silent"),
                   (catch_up, "catchUp"), (alert, "alert"));
    friend bool operator==(const MessageUpserted&, const MessageUpserted&) = default;
};
struct MessageDelivery {
    wire::ConvRef conv;
    Id32 id;
    DeliveryState delivery = {};
    VEL_API_RECORD(MessageDelivery, (conv, "conv"), (id, "id"), (delivery, "delivery"));
    friend bool operator==(const MessageDelivery&, const MessageDelivery&) = default;
};
struct ThreadUpdated {
    wire::ConvRef conv;
    Id32 root;
    std::optional<json::RawJson> thread;
    json::RawJson message;
    bool update = {};
    bool catch_up = {};
    VEL_API_RECORD(ThreadUpdated, (conv, "conv"), (root, "root"), (thread, "thread"),
                   (message, "message"), (update, "update"), (catch_up, "catchUp"));
    friend bool operator==(const ThreadUpdated&, const ThreadUpdated&) = default;
};
struct ActivityAdded {
    json::RawJson item;
    uint32_t unread = {};
    bool silent = {};
    VEL_API_RECORD(ActivityAdded, (item, "item"), (unread, "unread"), (silent, "silent"));
    friend bool operator==(const ActivityAdded&, const ActivityAdded&) = default;
};
struct AgentTriggered {
    json::RawJson message;
    TriggerReason reason = {};
    std::optional<std::string> problem;
    VEL_API_RECORD(AgentTriggered, (message, "message"), (reason, "reason"), (problem, "problem"));
    friend bool operator==(const AgentTriggered&, const AgentTriggered&) = default;
};
struct GhostAliasChanged {
    Id32 ghost;
    std::optional<std::string> nickname;
    std::optional<std::string> note;
    VEL_API_RECORD(GhostAliasChanged, (ghost, "ghost"), (nickname, "nickname"), (note, "note"));
    friend bool operator==(const GhostAliasChanged&, const GhostAliasChanged&) = default;
};
struct ScheduleChanged {
    json::RawJson schedule;
    VEL_API_RECORD(ScheduleChanged, (schedule, "schedule"));
    friend bool operator==(const ScheduleChanged&, const ScheduleChanged&) = default;
};
struct ScheduleRemoved {
    Id16 id;
    wire::ConvRef conv;
    bool sent = {};
    VEL_API_RECORD(ScheduleRemoved, (id, "id"), (conv, "conv"), (sent, "sent"));
    friend bool operator==(const ScheduleRemoved&, const ScheduleRemoved&) = default;
};
struct HoldChanged {
    json::RawJson hold;
    VEL_API_RECORD(HoldChanged, (hold, "hold"));
    friend bool operator==(const HoldChanged&, const HoldChanged&) = default;
};
struct HoldRemoved {
    Id16 id;
    wire::ConvRef conv;
    bool sent = {};
    VEL_API_RECORD(HoldRemoved, (id, "id"), (conv, "conv"), (sent, "sent"));
    friend bool operator==(const HoldRemoved&, const HoldRemoved&) = default;
};
struct SavedChanged {
    wire::ConvRef conv;
    Id32 message;
    std::optional<uint64_t> saved_at;
    std::optional<uint64_t> remind_at;
    VEL_API_RECORD(SavedChanged, (conv, "conv"), (message, "message"), (saved_at, "savedAt"),
                   (remind_at, "remindAt"));
    friend bool operator==(const SavedChanged&, const SavedChanged&) = default;
};
struct ReminderDue {
    wire::ConvRef conv;
    Id32 message;
    uint64_t at = {};
    VEL_API_RECORD(ReminderDue, (conv, "conv"), (message, "message"), (at, "at"));
    friend bool operator==(const ReminderDue&, const ReminderDue&) = default;
};
struct Typing {
    wire::ConvRef conv;
    Id32 ghost;
    bool active = {};
    VEL_API_RECORD(Typing, (conv, "conv"), (ghost, "ghost"), (active, "active"));
    friend bool operator==(const Typing&, const Typing&) = default;
};
struct ReadCursor {
    wire::ConvRef conv;
    Id32 ghost;
    Id32 up_to;
    VEL_API_RECORD(ReadCursor, (conv, "conv"), (ghost, "ghost"), (up_to, "upTo"));
    friend bool operator==(const ReadCursor&, const ReadCursor&) = default;
};
struct DmRequest {
    json::RawJson request;
    VEL_API_RECORD(DmRequest, (request, "request"));
    friend bool operator==(const DmRequest&, const DmRequest&) = default;
};
struct MeetPaired {
    Id32 ghost;
    std::string digits;
    VEL_API_RECORD(MeetPaired, (ghost, "ghost"), (digits, "digits"));
    friend bool operator==(const MeetPaired&, const MeetPaired&) = default;
};
struct DmGroupInvite {
    json::RawJson invite;
    VEL_API_RECORD(DmGroupInvite, (invite, "invite"));
    friend bool operator==(const DmGroupInvite&, const DmGroupInvite&) = default;
};
struct DmSession {
    json::RawJson session;
    VEL_API_RECORD(DmSession, (session, "session"));
    friend bool operator==(const DmSession&, const DmSession&) = default;
};
struct Presence {
    Id32 ghost;
    bool online = {};
    VEL_API_RECORD(Presence, (ghost, "ghost"), (online, "online"));
    friend bool operator==(const Presence&, const Presence&) = default;
};
struct VoiceState {
    json::RawJson voice;
    VEL_API_RECORD(VoiceState, (voice, "voice"));
    friend bool operator==(const VoiceState&, const VoiceState&) = default;
};
struct DmCallIncoming {
    Id32 peer;
    Id8 call;
    VEL_API_RECORD(DmCallIncoming, (peer, "peer"), (call, "call"));
    friend bool operator==(const DmCallIncoming&, const DmCallIncoming&) = default;
};
struct DmCallEnded {
    Id32 peer;
    Id8 call;
    VEL_API_RECORD(DmCallEnded, (peer, "peer"), (call, "call"));
    friend bool operator==(const DmCallEnded&, const DmCallEnded&) = default;
};
struct DmCallRingStopped {
    Id32 peer;
    Id8 call;
    VEL_API_RECORD(DmCallRingStopped, (peer, "peer"), (call, "call"));
    friend bool operator==(const DmCallRingStopped&, const DmCallRingStopped&) = default;
};
struct TransferProgress {
    Id32 id;
    uint64_t done = {};
    uint64_t total = {};
    bool complete = {};
    bool held = {};
    VEL_API_RECORD(TransferProgress, (id, "id"), (done, "done"), (total, "total"),
                   (complete, "complete"), (held, "held"));
    friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};
struct TransferFailed {
    Id32 id;
    VEL_API_RECORD(TransferFailed, (id, "id"));
    friend bool operator==(const TransferFailed&, const TransferFailed&) = default;
};
struct ArchiveProgress {
    ArchiveKind kind = {};
    uint64_t done = {};
    uint64_t total = {};
    VEL_API_RECORD(ArchiveProgress, (kind, "kind"), (done, "done"), (total, "total"));
    friend bool operator==(const ArchiveProgress&, const ArchiveProgress&) = default;
};
struct Network {
    json::RawJson network;
    VEL_API_RECORD(Network, (network, "network"));
    friend bool operator==(const Network&, const Network&) = default;
};
struct Bluetooth {
    json::RawJson bluetooth;
    VEL_API_RECORD(Bluetooth, (bluetooth, "bluetooth"));
    friend bool operator==(const Bluetooth&, const Bluetooth&) = default;
};
struct Transcribe {
    json::RawJson transcribe;
    VEL_API_RECORD(Transcribe, (transcribe, "transcribe"));
    friend bool operator==(const Transcribe&, const Transcribe&) = default;
};
struct EphemeralExpired {
    wire::ConvRef conv;
    std::vector<Id32> ids;
    VEL_API_RECORD(EphemeralExpired, (conv, "conv"), (ids, "ids"));
    friend bool operator==(const EphemeralExpired&, const EphemeralExpired&) = default;
};
struct SecurityAlert {
    SecurityAlertKind kind = {};
    std::optional<Id32> group;
    std::optional<Id32> ghost;
    VEL_API_RECORD(SecurityAlert, (kind, "kind"), (group, "group"), (ghost, "ghost"));
    friend bool operator==(const SecurityAlert&, const SecurityAlert&) = default;
};
struct Release {
    json::RawJson status;
    VEL_API_RECORD(Release, (status, "status"));
    friend bool operator==(const Release&, const Release&) = default;
};
struct SmokeChanged {
    VEL_API_RECORD(SmokeChanged);
    friend bool operator==(const SmokeChanged&, const SmokeChanged&) = default;
};
struct GuardiansChanged {
    VEL_API_RECORD(GuardiansChanged);
    friend bool operator==(const GuardiansChanged&, const GuardiansChanged&) = default;
};
struct GuardianReleased {
    Id32 guardian;
    VEL_API_RECORD(GuardianReleased, (guardian, "guardian"));
    friend bool operator==(const GuardianReleased&, const GuardianReleased&) = default;
};
struct SmokeEnroll {
    SmokeEnrollPhase phase = {};
    std::optional<std::string> code;
    std::optional<std::string> name;
    VEL_API_RECORD(SmokeEnroll, (phase, "phase"), (code, "code"), (name, "name"));
    friend bool operator==(const SmokeEnroll&, const SmokeEnroll&) = default;
};
struct SmokeQueueChanged {
    VEL_API_RECORD(SmokeQueueChanged);
    friend bool operator==(const SmokeQueueChanged&, const SmokeQueueChanged&) = default;
};
struct SmokeQueueRefused {
    uint64_t id = {};
    std::string reason;
    VEL_API_RECORD(SmokeQueueRefused, (id, "id"), (reason, "reason"));
    friend bool operator==(const SmokeQueueRefused&, const SmokeQueueRefused&) = default;
};
struct SmokeRemoved {
    Id16 device;
    bool confirmed = {};
    VEL_API_RECORD(SmokeRemoved, (device, "device"), (confirmed, "confirmed"));
    friend bool operator==(const SmokeRemoved&, const SmokeRemoved&) = default;
};
struct SmokeFenceMoved {
    Id16 holder;
    bool current = {};
    VEL_API_RECORD(SmokeFenceMoved, (holder, "holder"), (current, "current"));
    friend bool operator==(const SmokeFenceMoved&, const SmokeFenceMoved&) = default;
};
struct SmokeUpdateAsked {
    Id16 from;
    VEL_API_RECORD(SmokeUpdateAsked, (from, "from"));
    friend bool operator==(const SmokeUpdateAsked&, const SmokeUpdateAsked&) = default;
};
struct Lagged {
    VEL_API_RECORD(Lagged);
    friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct SettingsChanged {
    VEL_API_RECORD(SettingsChanged);
    friend bool operator==(const SettingsChanged&, const SettingsChanged&) = default;
};
struct SentinelJoinHeld {
    Id32 group;
    Id32 ghost;
    VEL_API_RECORD(SentinelJoinHeld, (group, "group"), (ghost, "ghost"));
    friend bool operator==(const SentinelJoinHeld&, const SentinelJoinHeld&) = default;
};
struct PortSharesChanged {
    VEL_API_RECORD(PortSharesChanged);
    friend bool operator==(const PortSharesChanged&, const PortSharesChanged&) = default;
};
struct CanvasChanged {
    wire::ConvRef conv;
    VEL_API_RECORD(CanvasChanged, (conv, "conv"));
    friend bool operator==(const CanvasChanged&, const CanvasChanged&) = default;
};
struct PortOpensChanged {
    VEL_API_RECORD(PortOpensChanged);
    friend bool operator==(const PortOpensChanged&, const PortOpensChanged&) = default;
};
struct TunnelChanged {
    VEL_API_RECORD(TunnelChanged);
    friend bool operator==(const TunnelChanged&, const TunnelChanged&) = default;
};
struct SentinelTier {
    Id32 group;
    json::RawJson standing;
    VEL_API_RECORD(SentinelTier, (group, "group"), (standing, "standing"));
    friend bool operator==(const SentinelTier&, const SentinelTier&) = default;
};
struct SentinelEffectMoved {
    Id32 group;
    Id32 ghost;
    VEL_API_RECORD(SentinelEffectMoved, (group, "group"), (ghost, "ghost"));
    friend bool operator==(const SentinelEffectMoved&, const SentinelEffectMoved&) = default;
};
struct ScreenState {
    json::RawJson screen;
    VEL_API_RECORD(ScreenState, (screen, "screen"));
    friend bool operator==(const ScreenState&, const ScreenState&) = default;
};
using Event = std::variant<
    ev::GroupLifecycle, ev::GroupChanged, ev::AdmissionSuperseded, ev::ChannelNotCreated,
    ev::InvitesWithdrawn, ev::GroupDeleted, ev::MessageUpserted, ev::MessageDelivery,
    ev::ThreadUpdated, ev::ActivityAdded, ev::AgentTriggered, ev::GhostAliasChanged,
    ev::ScheduleChanged, ev::ScheduleRemoved, ev::HoldChanged, ev::HoldRemoved, ev::SavedChanged,
    ev::ReminderDue, ev::Typing, ev::ReadCursor, ev::DmRequest, ev::MeetPaired, ev::DmGroupInvite,
    ev::DmSession, ev::Presence, ev::VoiceState, ev::DmCallIncoming, ev::DmCallEnded,
    ev::DmCallRingStopped, ev::TransferProgress, ev::TransferFailed, ev::ArchiveProgress,
    ev::Network, ev::Bluetooth, ev::Transcribe, ev::EphemeralExpired, ev::SecurityAlert,
    ev::Release, ev::SmokeChanged, ev::GuardiansChanged, ev::GuardianReleased, ev::SmokeEnroll,
    ev::SmokeQueueChanged, ev::SmokeQueueRefused, ev::SmokeRemoved, ev::SmokeFenceMoved,
    ev::SmokeUpdateAsked, ev::Lagged, ev::SettingsChanged, ev::SentinelJoinHeld,
    ev::PortSharesChanged, ev::CanvasChanged, ev::PortOpensChanged, ev::TunnelChanged,
    ev::SentinelTier, ev::SentinelEffectMoved, ev::ScreenState>;
VEL_API_INTERNAL(
    Event, "type", ("GroupLifecycle", "groupLifecycle"), ("GroupChanged", "groupChanged"),
    ("AdmissionSuperseded", "admissionSuperseded"), ("ChannelNotCreated", "channelNotCreated"),
    ("InvitesWithdrawn", "invitesWithdrawn"), ("GroupDeleted", "groupDeleted"),
    ("MessageUpserted", "messageUpserted"), ("MessageDelivery", "messageDelivery"),
    ("ThreadUpdated", "threadUpdated"), ("ActivityAdded", "activityAdded"),
    ("AgentTriggered", "agentTriggered"), ("GhostAliasChanged", "ghostAliasChanged"),
    ("ScheduleChanged", "scheduleChanged"), ("ScheduleRemoved", "scheduleRemoved"),
    ("HoldChanged", "holdChanged"), ("HoldRemoved", "holdRemoved"),
    ("SavedChanged", "savedChanged"), ("ReminderDue", "reminderDue"), ("Typing", "typing"),
    ("ReadCursor", "readCursor"), ("DmRequest", "dmRequest"), ("MeetPaired", "meetPaired"),
    ("DmGroupInvite", "dmGroupInvite"), ("DmSession", "dmSession"), ("Presence", "presence"),
    ("VoiceState", "voiceState"), ("DmCallIncoming", "dmCallIncoming"),
    ("DmCallEnded", "dmCallEnded"), ("DmCallRingStopped", "dmCallRingStopped"),
    ("TransferProgress", "transferProgress"), ("TransferFailed", "transferFailed"),
    ("ArchiveProgress", "archiveProgress"), ("Network", "network"), ("Bluetooth", "bluetooth"),
    ("Transcribe", "transcribe"), ("EphemeralExpired", "ephemeralExpired"),
    ("SecurityAlert", "securityAlert"), ("Release", "release"), ("SmokeChanged", "smokeChanged"),
    ("GuardiansChanged", "guardiansChanged"), ("GuardianReleased", "guardianReleased"),
    ("SmokeEnroll", "smokeEnroll"), ("SmokeQueueChanged", "smokeQueueChanged"),
    ("SmokeQueueRefused", "smokeQueueRefused"), ("SmokeRemoved", "smokeRemoved"),
    ("SmokeFenceMoved", "smokeFenceMoved"), ("SmokeUpdateAsked", "smokeUpdateAsked"),
    ("Lagged", "lagged"), ("SettingsChanged", "settingsChanged"),
    ("SentinelJoinHeld", "sentinelJoinHeld"), ("PortSharesChanged", "portSharesChanged"),
    ("CanvasChanged", "canvasChanged"), ("PortOpensChanged", "portOpensChanged"),
    ("TunnelChanged", "tunnelChanged"), ("SentinelTier", "sentinelTier"),
    ("SentinelEffectMoved", "sentinelEffectMoved"), ("ScreenState", "screenState"));

}  // namespace ev

using ev::Event;

// The kind's index for a `type` name, exactly as written; none for any other text.
std::optional<std::size_t> event_kind(std::string_view type);
std::string_view event_type_name(const Event& e);
// The compact text of an event, built in one buffer that starts at 128 bytes.
std::string event_text(const Event& e);

}  // namespace velmora::api
