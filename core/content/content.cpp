#include "core/content/content.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "base/unicode.h"
#include "core/blob/blob.h"
#include "core/content/checks.h"
#include "core/content/file_names.h"
#include "core/content/text_rules.h"

bool velmora::Codec<velmora::content::AttachmentContent>::read(
    Reader& r, velmora::content::AttachmentContent& out) {
    if (!r.read(out.blob) || !r.read(out.name) || !r.read(out.media) || !r.read(out.thumb) ||
        !r.read(out.caption))
        return false;
    out.name = velmora::content::safe_file_name(out.name);
    return true;
}

namespace velmora::content {

bool content_ext_valid(ByteView rest) noexcept {
    return ext_block_valid(rest);
}
namespace {

// Per variant index: kind, flags sent, largest body.
// An edit carries its target id and a length prefix around a text of up to kMaxTextBytes, so
// its limit leaves room for them: any text a message may carry can be edited.
constexpr std::size_t kEditLimit = kMaxTextBytes + 32 + 3;

constexpr std::array<KindInfo, kContentVariantCount> kinds = {{
    {1, 0, 49152, true},  {2, 0, kEditLimit, true}, {3, 0, 64, true},     {4, 0, 128, true},
    {5, 0, 64, true},     {6, 0, 64, true},         {7, 0, 4096, true},   {8, 0, 64, true},
    {9, 0, 49152, true},  {256, 1, 8, true},        {257, 1, 64, true},   {258, 1, 1024, true},
    {259, 1, 160, true},  {0, 0, 0, false},         {10, 0, 49184, true}, {11, 0, 49184, true},
    {12, 0, 4096, true},  {13, 0, 64, true},        {14, 0, 24576, true}, {15, 0, 512, true},
    {17, 0, 49664, true}, {16, 0, 64, true},        {18, 0, 16384, true}, {267, 1, 33856, true},
    {19, 0, 16800, true}, {20, 0, 16384, true},     {21, 0, 57344, true}, {22, 0, 32448, true},
    {23, 0, 50176, true}, {24, 0, 128, true},       {25, 0, 16400, true}, {26, 0, 16896, true},
    {27, 0, 49152, true}, {28, 0, 32480, true},
}};

using Refusal = std::optional<std::string>;

Refusal fits_chars(std::string_view text, std::size_t max, std::string_view sentence) {
    if (is_blank(text) || unicode::char_count(text) > max)
        return fmt::format(fmt::runtime(sentence), max);
    return std::nullopt;
}

Refusal check_text(const TextContent& t) {
    if (t.text.size() > kMaxTextBytes) return std::string("A message is at most 16384 bytes.");
    if (t.preview) {
        const LinkPreview& p = *t.preview;
        if (p.url.size() > 2048 || p.title.size() > 256 || p.description.size() > 1024)
            return std::string("A link preview is too long.");
        if (p.thumb && !thumb_matches(*p.thumb))
            return std::string("A thumbnail does not match its picture.");
    }
    return std::nullopt;
}

bool blob_ok(const AttachmentContent& a) {
    if (!a.blob.origin) return true;
    const BlobOrigin& o = *a.blob.origin;
    return blob::blob_ref_id(o.group, o.channel, o.size, o.content_hash) == a.blob.id;
}

Refusal check_attachment(const AttachmentContent& a) {
    if (!blob_ok(a)) return std::string("An attachment's blob id does not match.");
    if (a.thumb && !thumb_matches(*a.thumb))
        return std::string("A thumbnail does not match its picture.");
    return std::nullopt;
}

Refusal check_warning(std::string_view warning) {
    return fits_chars(warning, 100, "A content warning must be 1 to {} characters.");
}

Id32 content_id(const AttachmentContent& a) {
    return a.blob.origin ? Id32{a.blob.origin->content_hash} : a.blob.id;
}

Refusal check_set(const AttachmentSetContent& s) {
    if (s.attachments.empty()) return std::string("An album holds at least one file.");
    std::size_t thumbs = 0;
    for (const auto& a : s.attachments) {
        if (auto r = check_attachment(a)) return r;
        if (a.caption) return std::string("An album's files carry no captions of their own.");
        if (std::holds_alternative<MediaAudio>(a.media))
            return std::string("An album holds no voice clips.");
        if (a.thumb) thumbs += a.thumb->bytes.size();
    }
    if (thumbs > kMaxThumbBytes)
        return std::string("An album's thumbnails are too large together.");
    if (s.warning)
        if (auto r = check_warning(*s.warning)) return r;
    return check_attachment_set<AttachmentContent>(
        s.attachments, s.warning,
        [](const auto& a, const auto& b) { return content_id(a) == content_id(b); },
        [](const auto& a, const auto& b) { return a.blob.origin == b.blob.origin; });
}

constexpr uint64_t kLastMsOf9999 = 253402300799999ULL;

Refusal check_event(const EventBody& e) {
    if (auto r = fits_chars(unicode::trim_white_space(e.title), 100,
                            "An event title must be 1 to {} characters."))
        return r;
    if (e.location && unicode::char_count(*e.location) > 100)
        return fmt::format("An event location is at most {} characters.", 100);
    if (e.notes && unicode::char_count(*e.notes) > 500)
        return fmt::format("Event notes are at most {} characters.", 500);
    if (e.starts_at > kLastMsOf9999 || (e.ends_at && *e.ends_at > kLastMsOf9999))
        return std::string("An event must be before the year 10000.");
    if (e.ends_at && *e.ends_at < e.starts_at)
        return std::string("An event cannot end before it starts.");
    return std::nullopt;
}

constexpr std::string_view kItemSentence = "A checklist item must be 1 to {} characters.";

Refusal check_checklist(const ChecklistBody& c) {
    if (auto r = fits_chars(unicode::trim_white_space(c.title), 100,
                            "A checklist title must be 1 to {} characters."))
        return r;
    if (c.items.empty() || c.items.size() > 50)
        return fmt::format("A checklist starts with 1 to {} items.", 50);
    for (const auto& item : c.items)
        if (auto r = fits_chars(item, 100, kItemSentence)) return r;
    return std::nullopt;
}

Refusal check_checklist_item(const ChecklistOpBody& op) {
    if (const auto* check = std::get_if<ChecklistCheck>(&op.op)) {
        if (check->item >= 50) return std::string("That checklist has no such item.");
        return std::nullopt;
    }
    return fits_chars(std::get<ChecklistAdd>(op.op).text, 100, kItemSentence);
}

Refusal check_ship_note(const ShipNoteBody& s) {
    constexpr std::string_view field = "A ship note's {} must be 1 to {} characters.";
    const std::pair<std::string_view, std::pair<const std::string*, std::size_t>> fields[] = {
        {"headline", {&s.headline, 200}},
        {"repo", {&s.repo, 100}},
        {"commit", {&s.sha, 64}},
        {"branch", {&s.branch, 100}}};
    for (const auto& [name, value] : fields)
        if (is_blank(*value.first) || unicode::char_count(*value.first) > value.second)
            return fmt::format(fmt::runtime(field), name, value.second);
    if (s.doors.size() > 16) return fmt::format("A ship note names at most {} doors.", 16);
    for (const auto& door : s.doors)
        if (auto r = fits_chars(door, 200, "A ship note door must be 1 to {} characters."))
            return r;
    if (s.checks_passed && s.checks_total && *s.checks_passed > *s.checks_total)
        return std::string("Passed checks cannot exceed the checks that ran.");
    return std::nullopt;
}

Refusal check_chart(const ChartBody& c) {
    if (auto r = fits_chars(c.title, 200, "A chart's title must be 1 to {} characters.")) return r;
    if (c.unit)
        if (auto r = fits_chars(*c.unit, 16, "A chart's unit must be 1 to {} characters."))
            return r;
    if (c.series.empty() || c.series.size() > 8)
        return fmt::format("A chart carries 1 to {} series.", 8);
    for (const auto& s : c.series) {
        if (auto r = fits_chars(s.label, 100, "A chart series' label must be 1 to {} characters."))
            return r;
        if (s.points.empty() || s.points.size() > 500)
            return fmt::format("A chart series carries 1 to {} points.", 500);
        for (const auto& p : s.points)
            if (!std::isfinite(p.y)) return std::string("A chart's values must be finite numbers.");
    }
    return std::nullopt;
}

Refusal check_secret(const SecretBody& s) {
    if (auto r = fits_chars(s.label, 100, "A secret's label must be 1 to {} characters.")) return r;
    if (s.text.empty() || s.text.size() > kMaxTextBytes)
        return fmt::format("A secret's text must be 1 to {} bytes.", kMaxTextBytes);
    return std::nullopt;
}

Refusal validate_agent_args(const AgentRunBody& run) {
    if (!agent_name_valid(run.command))
        return fmt::format("A command name is {}.", agent_name_syntax);
    if (run.args.size() > kMaxAgentArgs)
        return fmt::format("A command run carries at most {} values.", kMaxAgentArgs);
    for (const auto& a : run.args) {
        if (!agent_name_valid(a.name))
            return fmt::format("An argument name is {}.", agent_name_syntax);
        if (const auto* n = std::get_if<AgentValueNumber>(&a.value); n && !std::isfinite(n->number))
            return std::string("A number value must be finite.");
        const std::string* text = nullptr;
        if (const auto* t = std::get_if<AgentValueText>(&a.value)) text = &t->text;
        if (const auto* c = std::get_if<AgentValueChoice>(&a.value)) text = &c->choice;
        if (text && unicode::char_count(*text) > 1000)
            return fmt::format("A value is at most {} characters.", 1000);
    }
    return std::nullopt;
}

Refusal check_forum(const ForumPostBody& f) {
    if (auto r = check_text(f.text)) return r;
    return check_forum_post(f.title, f.text.reply_to.has_value(), f.labels);
}

Refusal check_profile(const ProfileCard& p) {
    if (!p.avatar) return std::nullopt;
    if (p.avatar->origin) return std::string("A profile picture cannot be a group file.");
    if (p.avatar->size > 65536) return std::string("A profile picture is at most 65536 bytes.");
    return std::nullopt;
}

struct Checker {
    Refusal operator()(const TextContent& v) const { return check_text(v); }
    Refusal operator()(const ThreadReplyContent& v) const { return check_text(v.text); }
    Refusal operator()(const EditBody& v) const {
        if (v.text.size() > kMaxTextBytes) return std::string("A message is at most 16384 bytes.");
        return std::nullopt;
    }
    Refusal operator()(const ReactBody& v) const {
        if (v.emoji.size() > 64) return std::string("A reaction is at most 64 bytes.");
        return std::nullopt;
    }
    Refusal operator()(const PollBody& v) const {
        if (v.options.size() > 10) return fmt::format("A poll has at most {} options.", 10);
        return std::nullopt;
    }
    Refusal operator()(const AttachmentContent& v) const { return check_attachment(v); }
    Refusal operator()(const AttachmentReplyContent& v) const {
        return check_attachment(v.attachment);
    }
    Refusal operator()(const ForwardImageContent& v) const {
        if (auto r = check_attachment(v.attachment)) return r;
        if (!std::holds_alternative<MediaImage>(v.attachment.media) || v.attachment.caption)
            return std::string("A forwarded image is an image without a caption.");
        return std::nullopt;
    }
    Refusal operator()(const SensitiveAttachmentContent& v) const {
        if (auto r = check_attachment(v.attachment)) return r;
        return check_warning(v.warning);
    }
    Refusal operator()(const AttachmentSetContent& v) const { return check_set(v); }
    Refusal operator()(const ForumPostBody& v) const { return check_forum(v); }
    Refusal operator()(const EventBody& v) const { return check_event(v); }
    Refusal operator()(const ChecklistBody& v) const { return check_checklist(v); }
    Refusal operator()(const ChecklistOpBody& v) const { return check_checklist_item(v); }
    Refusal operator()(const RsvpBody& v) const {
        if (v.answer > 2) return std::string("An answer is 0, 1 or 2.");
        return std::nullopt;
    }
    Refusal operator()(const ShipNoteBody& v) const { return check_ship_note(v); }
    Refusal operator()(const ChartBody& v) const { return check_chart(v); }
    Refusal operator()(const PollCloseBody& v) const {
        if (v.counted.size() > 1000) return std::string("A poll close counts at most 1000 votes.");
        for (std::size_t i = 1; i < v.counted.size(); ++i)
            if (!(v.counted[i - 1] < v.counted[i]))
                return std::string("Counted votes must be in ascending order.");
        return std::nullopt;
    }
    Refusal operator()(const SecretBody& v) const { return check_secret(v); }
    Refusal operator()(const AgentRunBody& v) const { return validate_agent_args(v); }
    Refusal operator()(const ThreadAgentRunBody& v) const { return validate_agent_args(v.run); }
    Refusal operator()(const ForumMarkBody& v) const {
        if (!v.resolved && !v.answer) return std::string("A forum mark changes something.");
        return std::nullopt;
    }
    Refusal operator()(const ForwardBody& v) const {
        if (v.text.size() > kMaxTextBytes) return std::string("A message is at most 16384 bytes.");
        return std::nullopt;
    }
    Refusal operator()(const StatementBody& v) const {
        if (v.text.size() > kMaxTextBytes) return std::string("A message is at most 16384 bytes.");
        return std::nullopt;
    }
    Refusal operator()(const ProfileCard& v) const { return check_profile(v); }
    template <class T>
    Refusal operator()(const T&) const {
        return std::nullopt;
    }
};

template <std::size_t I>
std::expected<MessageContent, ContentCodecError> decode_as(uint16_t kind, ByteView body) {
    const ContentCodecError invalid{ContentCodecReason::Invalid, kind};
    Reader r(body);
    MessageContent out{std::in_place_index<I>};
    if (!Codec<std::variant_alternative_t<I, MessageContent>>::read(r, std::get<I>(out)))
        return std::unexpected(invalid);
    if (!content_ext_valid(r.rest())) return std::unexpected(invalid);
    if (check_content(out)) return std::unexpected(invalid);
    return out;
}

template <std::size_t... I>
std::expected<MessageContent, ContentCodecError> decode_index(std::size_t index, uint16_t kind,
                                                              ByteView body,
                                                              std::index_sequence<I...>) {
    using Fn = std::expected<MessageContent, ContentCodecError> (*)(uint16_t, ByteView);
    static constexpr Fn table[] = {&decode_as<I>...};
    return table[index](kind, body);
}

}  // namespace

std::string to_text(const ContentCodecError& e) {
    if (e.reason == ContentCodecReason::TooLarge)
        return fmt::format("body too large for kind {}", e.kind);
    return fmt::format("invalid body for kind {}", e.kind);
}

KindInfo kind_info(std::size_t variant_index) noexcept {
    return variant_index < kinds.size() ? kinds[variant_index] : KindInfo{0, 0, 0, false};
}

std::optional<std::size_t> variant_of_kind(uint16_t kind) noexcept {
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].known && kinds[i].kind == kind) return i;
    return std::nullopt;
}

std::optional<std::string> check_content(const MessageContent& content) {
    return std::visit(Checker{}, content);
}

std::expected<MessageContent, ContentCodecError> decode_content(uint16_t kind, uint16_t flags,
                                                                ByteView body) {
    const auto index = variant_of_kind(kind);
    if (!index) return MessageContent{UnknownContent{kind, flags, to_bytes(body)}};
    const KindInfo& info = kinds[*index];
    if (body.size() > info.limit)
        return std::unexpected(ContentCodecError{ContentCodecReason::TooLarge, kind});
    if (info.flags == 0 && (flags & 1) != 0)
        return std::unexpected(ContentCodecError{ContentCodecReason::Invalid, kind});
    return decode_index(*index, kind, body, std::make_index_sequence<kContentVariantCount>{});
}

std::expected<ContentBody, ContentCodecError> encode_content(const MessageContent& content) {
    if (const auto* u = std::get_if<UnknownContent>(&content))
        return ContentBody{u->kind, u->flags, u->body};
    const KindInfo& info = kinds[content.index()];
    if (check_content(content))
        return std::unexpected(ContentCodecError{ContentCodecReason::Invalid, info.kind});
    Bytes body = std::visit([](const auto& v) { return encode(v); }, content);
    if (body.size() > info.limit)
        return std::unexpected(ContentCodecError{ContentCodecReason::TooLarge, info.kind});
    return ContentBody{info.kind, info.flags, std::move(body)};
}

std::expected<MessageContent, CodecError> decode_stored_content(Reader& r) {
    return r.read<MessageContent>();
}

void encode_stored_content(Bytes& out, const MessageContent& content) {
    encode_to(out, content);
}

std::expected<MessageContent, ContentCodecError> reread_unknown(const MessageContent& stored) {
    const auto* u = std::get_if<UnknownContent>(&stored);
    if (!u) return stored;
    return decode_content(u->kind, u->flags, u->body);
}

}  // namespace velmora::content
