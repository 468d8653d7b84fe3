// Message content: the one tagged union every message carries, its message-body form (kind,
// flags, body bytes with an optional extension block) and its stored form (the compact
// encoding of the whole union). Both directions of the body form apply the same size limits and
// content checks, so a node never sends what its peers would refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/api/json/kit.h"
#include "wire/intent.h"
#include "wire/slot_cert.h"

namespace velmora::content {

using wire::BlobOrigin;
using wire::BlobRef;
using wire::SlotCert;

// ---- thumbnails and link previews ----

enum class ThumbFormat : uint8_t { Png, Jpeg };
VELMORA_ENUM(ThumbFormat, Jpeg);

struct Thumb {
    ThumbFormat format = ThumbFormat::Png;
    uint16_t w = 0;
    uint16_t h = 0;
    Bytes bytes;
    VELMORA_RECORD(Thumb, format, w, h, bytes);
};

struct LinkPreview {
    std::string url;
    std::string title;
    std::string description;
    std::optional<Thumb> thumb;
    VELMORA_RECORD(LinkPreview, url, title, description, thumb);
};

// ---- text-like bodies ----

struct TextContent {
    std::string text;
    std::optional<Id32> reply_to;
    std::vector<Id32> mentions;
    std::optional<LinkPreview> preview;
    VELMORA_RECORD(TextContent, text, reply_to, mentions, preview);
};
struct EditBody {
    Id32 target;
    std::string text;
    VELMORA_RECORD(EditBody, target, text);
};
struct TargetBody {
    Id32 target;
    VELMORA_RECORD(TargetBody, target);
};
struct ReactBody {
    Id32 target;
    std::string emoji;
    bool on = true;
    VELMORA_RECORD(ReactBody, target, emoji, on);
};
struct PinBody {
    Id32 target;
    bool on = true;
    VELMORA_RECORD(PinBody, target, on);
};
struct HighlightBody {
    Id32 target;
    uint32_t ttl_s = 0;
    VELMORA_RECORD(HighlightBody, target, ttl_s);
};
struct TypingBody {
    bool active = false;
    VELMORA_RECORD(TypingBody, active);
};
struct ReadCursorBody {
    Id32 up_to;
    VELMORA_RECORD(ReadCursorBody, up_to);
};
struct AckBody {
    Id32 target;
    VELMORA_RECORD(AckBody, target);
};
struct ForwardBody {
    std::string text;
    VELMORA_RECORD(ForwardBody, text);
};
struct SecretBody {
    std::string label;
    std::string text;
    VELMORA_RECORD(SecretBody, label, text);
};
struct ThreadReplyContent {
    Id32 root;
    TextContent text;  // its four fields follow `root` directly
    VELMORA_RECORD(ThreadReplyContent, root, text);
};
struct ForumPostBody {
    std::string title;
    TextContent text;
    std::vector<std::string> labels;
    VELMORA_RECORD(ForumPostBody, title, text, labels);
};
struct StatementBody {
    std::string text;
    ByteArray<64> sig{};
    std::optional<SlotCert> cert;
    VELMORA_RECORD(StatementBody, text, sig, cert);
};

// ---- polls, events, checklists, forum marks ----

struct PollBody {
    std::string question;
    std::vector<std::string> options;
    bool multi = false;
    std::optional<uint64_t> closes_at;
    VELMORA_RECORD(PollBody, question, options, multi, closes_at);
};
struct PollVoteBody {
    Id32 poll;
    Bytes selected;  // one option index per byte
    VELMORA_RECORD(PollVoteBody, poll, selected);
};
struct PollCloseBody {
    Id32 poll;
    std::vector<Id32> counted;  // strictly ascending
    VELMORA_RECORD(PollCloseBody, poll, counted);
};
struct EventBody {
    std::string title;
    uint64_t starts_at = 0;  // milliseconds since the Unix epoch
    std::optional<uint64_t> ends_at;
    std::optional<std::string> location;
    std::optional<std::string> notes;
    VELMORA_RECORD(EventBody, title, starts_at, ends_at, location, notes);
};
struct RsvpBody {
    Id32 event;
    uint8_t answer = 0;  // 0, 1 or 2
    VELMORA_RECORD(RsvpBody, event, answer);
};
struct ChecklistBody {
    std::string title;
    std::vector<std::string> items;
    VELMORA_RECORD(ChecklistBody, title, items);
};
struct ChecklistCheck {
    uint16_t item = 0;
    bool on = false;
    VELMORA_RECORD(ChecklistCheck, item, on);
};
struct ChecklistAdd {
    std::string text;
    VELMORA_RECORD(ChecklistAdd, text);
};
using ChecklistAction = std::variant<ChecklistCheck, ChecklistAdd>;
struct ChecklistOpBody {
    Id32 list;
    ChecklistAction op;
    VELMORA_RECORD(ChecklistOpBody, list, op);
};
// `answer`: absent leaves the answer alone; present and empty clears it; an id sets it.
struct ForumMarkBody {
    Id32 post;
    std::optional<bool> resolved;
    std::optional<std::optional<Id32>> answer;
    VELMORA_RECORD(ForumMarkBody, post, resolved, answer);
};

// ---- charts and ship notes ----

enum class ChartKind : uint8_t { Line, Bar };
VELMORA_ENUM(ChartKind, Bar);

struct ChartPoint {
    int64_t x = 0;
    double y = 0;
    VELMORA_RECORD(ChartPoint, x, y);
};
struct ChartSeries {
    std::string label;
    std::vector<ChartPoint> points;
    VELMORA_RECORD(ChartSeries, label, points);
};
struct ChartBody {
    std::string title;
    ChartKind kind = ChartKind::Line;
    std::optional<std::string> unit;
    std::vector<ChartSeries> series;
    VELMORA_RECORD(ChartBody, title, kind, unit, series);
};
struct ShipNoteBody {
    std::string headline;
    std::string repo;
    std::string sha;
    std::string branch;
    std::vector<std::string> doors;
    std::optional<uint16_t> checks_passed;
    std::optional<uint16_t> checks_total;
    VELMORA_RECORD(ShipNoteBody, headline, repo, sha, branch, doors, checks_passed, checks_total);
};

// ---- attachments and profile cards ----

struct MediaImage {
    uint16_t w = 0;
    uint16_t h = 0;
    VELMORA_RECORD(MediaImage, w, h);
};
struct MediaAudio {
    uint32_t duration_ms = 0;
    VELMORA_RECORD(MediaAudio, duration_ms);
};
struct MediaVideo {
    uint16_t w = 0;
    uint16_t h = 0;
    uint32_t duration_ms = 0;
    VELMORA_RECORD(MediaVideo, w, h, duration_ms);
};
struct MediaFile {
    VELMORA_RECORD(MediaFile);
};
using Media = std::variant<MediaImage, MediaAudio, MediaVideo, MediaFile>;

// The attachment record. Its decoder makes `name` safe to use as a file name (safe_file_name),
// in the message body and in the stored form alike.
struct AttachmentContent {
    BlobRef blob;
    std::string name;
    Media media = MediaFile{};
    std::optional<Thumb> thumb;
    std::optional<std::string> caption;
    friend bool operator==(const AttachmentContent&, const AttachmentContent&) = default;
};
struct AttachmentReplyContent {
    AttachmentContent attachment;
    Id32 reply_to;
    VELMORA_RECORD(AttachmentReplyContent, attachment, reply_to);
};
struct SensitiveAttachmentContent {
    AttachmentContent attachment;
    std::optional<Id32> reply_to;
    std::string warning;
    VELMORA_RECORD(SensitiveAttachmentContent, attachment, reply_to, warning);
};
struct AttachmentSetContent {
    std::vector<AttachmentContent> attachments;
    std::optional<std::string> caption;
    std::optional<Id32> reply_to;
    std::optional<std::string> warning;
    VELMORA_RECORD(AttachmentSetContent, attachments, caption, reply_to, warning);
};
// An image forwarded alone: `media` is an image and there is no caption.
struct ForwardImageContent {
    AttachmentContent attachment;
    VELMORA_RECORD(ForwardImageContent, attachment);
};
struct ProfileCard {
    std::string display_name;
    std::optional<BlobRef> avatar;
    std::optional<std::string> status;
    VELMORA_RECORD(ProfileCard, display_name, avatar, status);
};

// ---- voice state ----

using Bytes8 = ByteArray<8>;

struct VoiceJoin {
    Bytes8 call{};
    Bytes8 salt{};
    VELMORA_RECORD(VoiceJoin, call, salt);
};
struct VoiceLeave {
    Bytes8 call{};
    Bytes8 salt{};
    VELMORA_RECORD(VoiceLeave, call, salt);
};
struct VoiceMute {
    bool on = false;
    VELMORA_RECORD(VoiceMute, on);
};
struct VoiceDeafen {
    bool on = false;
    VELMORA_RECORD(VoiceDeafen, on);
};
struct VoiceSpeaking {
    bool on = false;
    VELMORA_RECORD(VoiceSpeaking, on);
};
struct VoiceModMute {
    Bytes8 call{};
    Id32 target;
    bool on = false;
    Id32 moderator;
    uint64_t sequence = 0;
    ByteArray<64> sig{};
    VELMORA_RECORD(VoiceModMute, call, target, on, moderator, sequence, sig);
};
struct VoiceMedia {
    Bytes8 call{};
    Bytes8 voice{};
    Bytes8 salt{};
    bool on = false;
    VELMORA_RECORD(VoiceMedia, call, voice, salt, on);
};
struct WatchItem {
    std::optional<uint32_t> channel;
    Id32 message;
    std::optional<uint8_t> index;
    VELMORA_RECORD(WatchItem, channel, message, index);
};
struct VoiceWatch {
    Bytes8 call{};
    std::optional<WatchItem> item;
    uint64_t rev = 0;
    Id32 by;
    bool playing = false;
    uint64_t position_ms = 0;
    VELMORA_RECORD(VoiceWatch, call, item, rev, by, playing, position_ms);
};
using VoiceStateMsg = std::variant<VoiceJoin, VoiceLeave, VoiceMute, VoiceDeafen, VoiceSpeaking,
                                   VoiceModMute, VoiceMedia, VoiceWatch>;

// ---- agent runs ----

struct AgentValueText {
    std::string text;
    VELMORA_RECORD(AgentValueText, text);
    VEL_API_NEWTYPE(AgentValueText, text);
};
struct AgentValueNumber {
    double number = 0;
    VELMORA_RECORD(AgentValueNumber, number);
    VEL_API_NEWTYPE(AgentValueNumber, number);
};
struct AgentValueBool {
    bool value = false;
    VELMORA_RECORD(AgentValueBool, value);
    VEL_API_NEWTYPE(AgentValueBool, value);
};
struct AgentValueMember {
    Id32 member;
    VELMORA_RECORD(AgentValueMember, member);
    VEL_API_NEWTYPE(AgentValueMember, member);
};
struct AgentValueChoice {
    std::string choice;
    VELMORA_RECORD(AgentValueChoice, choice);
    VEL_API_NEWTYPE(AgentValueChoice, choice);
};
// The value given for an agent command's argument: always a one-key object, such as
// {"number":3.5}; the five names are those of `AgentArgKind`.
using AgentValue = std::variant<AgentValueText, AgentValueNumber, AgentValueBool, AgentValueMember,
                                AgentValueChoice>;
VEL_API_EXTERNAL(AgentValue, ("text", Newtype), ("number", Newtype), ("bool", Newtype),
                 ("member", Newtype), ("choice", Newtype));

struct AgentArgValue {
    std::string name;
    AgentValue value;
    VELMORA_RECORD(AgentArgValue, name, value);
};
struct AgentRunBody {
    Id32 agent;
    std::string command;
    std::vector<AgentArgValue> args;
    std::optional<Id32> reply_to;
    VELMORA_RECORD(AgentRunBody, agent, command, args, reply_to);
};
struct ThreadAgentRunBody {
    Id32 root;
    AgentRunBody run;
    VELMORA_RECORD(ThreadAgentRunBody, root, run);
};

// ---- the union ----

// A body of a kind this build does not know, kept byte for byte.
struct UnknownContent {
    uint16_t kind = 0;
    uint16_t flags = 0;
    Bytes body;
    VELMORA_RECORD(UnknownContent, kind, flags, body);
};

// The variant index is the stored form's index: never reorder.
using MessageContent = std::variant<TextContent,                 // 0  kind 1
                                    EditBody,                    // 1  kind 2
                                    TargetBody,                  // 2  kind 3 (delete)
                                    ReactBody,                   // 3  kind 4
                                    PinBody,                     // 4  kind 5
                                    HighlightBody,               // 5  kind 6
                                    PollBody,                    // 6  kind 7
                                    PollVoteBody,                // 7  kind 8
                                    AttachmentContent,           // 8  kind 9
                                    TypingBody,                  // 9  kind 256
                                    ReadCursorBody,              // 10 kind 257
                                    ProfileCard,                 // 11 kind 258
                                    VoiceStateMsg,               // 12 kind 259
                                    UnknownContent,              // 13
                                    AttachmentReplyContent,      // 14 kind 10
                                    ThreadReplyContent,          // 15 kind 11
                                    EventBody,                   // 16 kind 12
                                    RsvpBody,                    // 17 kind 13
                                    ChecklistBody,               // 18 kind 14
                                    ChecklistOpBody,             // 19 kind 15
                                    SensitiveAttachmentContent,  // 20 kind 17
                                    AckBody,                     // 21 kind 16
                                    ShipNoteBody,                // 22 kind 18
                                    PollCloseBody,               // 23 kind 267
                                    SecretBody,                  // 24 kind 19
                                    ChartBody,                   // 25 kind 20
                                    AttachmentSetContent,        // 26 kind 21
                                    AgentRunBody,                // 27 kind 22
                                    ForumPostBody,               // 28 kind 23
                                    ForumMarkBody,               // 29 kind 24
                                    ForwardBody,                 // 30 kind 25
                                    StatementBody,               // 31 kind 26
                                    ForwardImageContent,         // 32 kind 27
                                    ThreadAgentRunBody>;         // 33 kind 28

inline constexpr std::size_t kContentVariantCount = std::variant_size_v<MessageContent>;
static_assert(kContentVariantCount == 34);
inline constexpr std::size_t kUnknownContentIndex = 13;

// The message-body form.
struct ContentBody {
    uint16_t kind = 0;
    uint16_t flags = 0;
    Bytes body;
    VELMORA_RECORD(ContentBody, kind, flags, body);
};

enum class ContentCodecReason : uint16_t { TooLarge = 0, Invalid = 1 };
struct ContentCodecError {
    ContentCodecReason reason = ContentCodecReason::Invalid;
    uint16_t kind = 0;
    friend bool operator==(const ContentCodecError&, const ContentCodecError&) = default;
};
// "body too large for kind 4", "invalid body for kind 4": for logs; users see the commands' own
// texts.
std::string to_text(const ContentCodecError& e);

// The kind number, the flags it is sent with and the largest body it may have, per variant
// index; `known` is false for Unknown.
struct KindInfo {
    uint16_t kind;
    uint16_t flags;
    std::size_t limit;
    bool known;
};
KindInfo kind_info(std::size_t variant_index) noexcept;
// The variant index of a kind number this build knows.
std::optional<std::size_t> variant_of_kind(uint16_t kind) noexcept;

// Longest text a message may carry; an edit may always carry as much.
inline constexpr std::size_t kMaxTextBytes = 16384;

std::expected<MessageContent, ContentCodecError> decode_content(uint16_t kind, uint16_t flags,
                                                                ByteView body);
std::expected<ContentBody, ContentCodecError> encode_content(const MessageContent& content);

// The bytes after a body's last field: empty, or a well-made extension block.
bool content_ext_valid(ByteView rest) noexcept;

// The stored form: the union's variant index, then the variant's fields.
std::expected<MessageContent, CodecError> decode_stored_content(Reader& r);
void encode_stored_content(Bytes& out, const MessageContent& content);

// Content stored under a kind this build did not know then goes through decode_content again
// when loaded; a known kind is checked like a received body, so nothing unchecked is re-sent.
std::expected<MessageContent, ContentCodecError> reread_unknown(const MessageContent& stored);

// The content rule of a variant: accepted (nothing) or a refusal text.
std::optional<std::string> check_content(const MessageContent& content);

}  // namespace velmora::content

template <>
struct velmora::Codec<velmora::content::AttachmentContent> {
    template <class W>
    static void write(W& w, const velmora::content::AttachmentContent& v) {
        w.write(v.blob);
        w.write(v.name);
        w.write(v.media);
        w.write(v.thumb);
        w.write(v.caption);
    }
    static bool read(Reader& r, velmora::content::AttachmentContent& out);
};
