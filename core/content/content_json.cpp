#include "core/content/content_json.h"

#include <array>
#include <cmath>

#include "base/base58.h"
#include "base/base64.h"
#include "base/try.h"

namespace velmora::content {
namespace {

using J = json::OrderedJson;

J b58(const Id32& id) {
    return J(to_base58(id));
}
J b58(const ByteArray<32>& a) {
    return J(base58_encode(ByteView(a)));
}
template <class T>
J opt(const std::optional<T>& v, auto&& f) {
    return v ? f(*v) : J(nullptr);
}
J num_or_null(double d) {
    return std::isfinite(d) ? J(d) : J(nullptr);
}
template <std::size_t N>
J byte_array(const ByteArray<N>& a) {
    J out = J::array();
    for (uint8_t b : a) out.push_back(b);
    return out;
}
J byte_list(ByteView a) {
    J out = J::array();
    for (uint8_t b : a) out.push_back(b);
    return out;
}
J ids(const std::vector<Id32>& v) {
    J out = J::array();
    for (const auto& i : v) out.push_back(b58(i));
    return out;
}
J strings(const std::vector<std::string>& v) {
    return J(v);
}
J tagged(std::string_view name, J value) {
    J out = J::object();
    out[std::string(name)] = std::move(value);
    return out;
}

J origin_json(const BlobOrigin& o) {
    return J{{"group", b58(o.group)},
             {"channel", o.channel},
             {"size", o.size},
             {"content_hash", b58(o.content_hash)}};
}

J media_json(const Media& m) {
    return std::visit(
        [](const auto& v) -> J {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, MediaImage>)
                return tagged("Image", J{{"w", v.w}, {"h", v.h}});
            if constexpr (std::is_same_v<T, MediaAudio>)
                return tagged("Audio", J{{"durationMs", v.duration_ms}});
            if constexpr (std::is_same_v<T, MediaVideo>)
                return tagged("Video", J{{"w", v.w}, {"h", v.h}, {"durationMs", v.duration_ms}});
            if constexpr (std::is_same_v<T, MediaFile>) return J("File");
        },
        m);
}

J attachment_json(const AttachmentContent& a) {
    return J{{"blob", blob_view_json(a.blob)},
             {"name", a.name},
             {"media", media_json(a.media)},
             {"thumb", opt(a.thumb, thumb_view_json)},
             {"caption", opt(a.caption, [](const std::string& s) { return J(s); })}};
}

J text_view(const TextContent& t) {
    return J{{"text", t.text},
             {"mentions", ids(t.mentions)},
             {"preview", opt(t.preview, link_preview_view_json)},
             {"replyTo", opt(t.reply_to, [](const Id32& i) { return b58(i); })}};
}

J opt_id(const std::optional<Id32>& v) {
    return opt(v, [](const Id32& i) { return b58(i); });
}
J opt_str(const std::optional<std::string>& v) {
    return opt(v, [](const std::string& s) { return J(s); });
}
template <class T>
J opt_num(const std::optional<T>& v) {
    return opt(v, [](const T& n) { return J(n); });
}

J chart_json(const ChartBody& c) {
    J series = J::array();
    for (const auto& s : c.series) {
        J points = J::array();
        for (const auto& p : s.points) points.push_back(J{{"x", p.x}, {"y", num_or_null(p.y)}});
        series.push_back(J{{"label", s.label}, {"points", std::move(points)}});
    }
    return J{{"title", c.title},
             {"kind", c.kind == ChartKind::Line ? "line" : "bar"},
             {"unit", opt_str(c.unit)},
             {"series", std::move(series)}};
}

J agent_value_json(const AgentValue& v) {
    return std::visit(
        [](const auto& x) -> J {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, AgentValueText>) return tagged("text", J(x.text));
            if constexpr (std::is_same_v<T, AgentValueNumber>)
                return tagged("number", num_or_null(x.number));
            if constexpr (std::is_same_v<T, AgentValueBool>) return tagged("bool", J(x.value));
            if constexpr (std::is_same_v<T, AgentValueMember>)
                return tagged("member", b58(x.member));
            if constexpr (std::is_same_v<T, AgentValueChoice>) return tagged("choice", J(x.choice));
        },
        v);
}

struct ViewWriter {
    J operator()(const TextContent& v) const { return tagged("Text", text_view(v)); }
    J operator()(const EditBody& v) const {
        return tagged("Edit", J{{"target", b58(v.target)}, {"text", v.text}});
    }
    J operator()(const TargetBody& v) const {
        return tagged("Delete", J{{"target", b58(v.target)}});
    }
    J operator()(const ReactBody& v) const {
        return tagged("React", J{{"target", b58(v.target)}, {"emoji", v.emoji}, {"on", v.on}});
    }
    J operator()(const PinBody& v) const {
        return tagged("Pin", J{{"target", b58(v.target)}, {"on", v.on}});
    }
    J operator()(const HighlightBody& v) const {
        return tagged("Highlight", J{{"target", b58(v.target)}, {"ttlS", v.ttl_s}});
    }
    J operator()(const PollBody& v) const {
        return tagged("Poll", J{{"question", v.question},
                                {"options", strings(v.options)},
                                {"multi", v.multi},
                                {"closesAt", opt_num(v.closes_at)}});
    }
    J operator()(const PollVoteBody& v) const {
        return tagged("PollVote", J{{"poll", b58(v.poll)}, {"selected", byte_list(v.selected)}});
    }
    J operator()(const AttachmentContent& v) const {
        return tagged("Attachment", attachment_json(v));
    }
    J operator()(const TypingBody& v) const { return tagged("Typing", J{{"active", v.active}}); }
    J operator()(const ReadCursorBody& v) const {
        return tagged("ReadCursor", J{{"upTo", b58(v.up_to)}});
    }
    J operator()(const ProfileCard& v) const {
        return tagged("Profile", J{{"displayName", v.display_name},
                                   {"avatar", opt(v.avatar, blob_view_json)},
                                   {"status", opt_str(v.status)}});
    }
    J operator()(const VoiceStateMsg& v) const { return tagged("VoiceState", voice_state_json(v)); }
    J operator()(const UnknownContent& v) const {
        return tagged("Unknown",
                      J{{"kind", v.kind}, {"flags", v.flags}, {"body", byte_list(v.body)}});
    }
    J operator()(const AttachmentReplyContent& v) const {
        return tagged("AttachmentReply", J{{"attachment", attachment_json(v.attachment)},
                                           {"replyTo", b58(v.reply_to)}});
    }
    J operator()(const ThreadReplyContent& v) const {
        J body = J{{"root", b58(v.root)}};
        const J text = text_view(v.text);
        for (const auto& [k, x] : text.items()) body[k] = x;
        return tagged("ThreadReply", std::move(body));
    }
    J operator()(const EventBody& v) const {
        return tagged("Event", J{{"title", v.title},
                                 {"startsAt", v.starts_at},
                                 {"endsAt", opt_num(v.ends_at)},
                                 {"location", opt_str(v.location)},
                                 {"notes", opt_str(v.notes)}});
    }
    J operator()(const RsvpBody& v) const {
        return tagged("Rsvp", J{{"event", b58(v.event)}, {"answer", v.answer}});
    }
    J operator()(const ChecklistBody& v) const {
        return tagged("Checklist", J{{"title", v.title}, {"items", strings(v.items)}});
    }
    J operator()(const ChecklistOpBody& v) const {
        return tagged("ChecklistOp", J{{"list", b58(v.list)}, {"op", checklist_action_json(v.op)}});
    }
    J operator()(const SensitiveAttachmentContent& v) const {
        return tagged("SensitiveAttachment", J{{"attachment", attachment_json(v.attachment)},
                                               {"replyTo", opt_id(v.reply_to)},
                                               {"warning", v.warning}});
    }
    J operator()(const AckBody& v) const { return tagged("Ack", J{{"target", b58(v.target)}}); }
    J operator()(const ShipNoteBody& v) const {
        return tagged("ShipNote", J{{"headline", v.headline},
                                    {"repo", v.repo},
                                    {"sha", v.sha},
                                    {"branch", v.branch},
                                    {"doors", strings(v.doors)},
                                    {"checksPassed", opt_num(v.checks_passed)},
                                    {"checksTotal", opt_num(v.checks_total)}});
    }
    J operator()(const PollCloseBody& v) const {
        return tagged("PollClose", J{{"poll", b58(v.poll)}, {"counted", ids(v.counted)}});
    }
    // The secret's text is never shown in a view.
    J operator()(const SecretBody& v) const { return tagged("Secret", J{{"label", v.label}}); }
    J operator()(const ChartBody& v) const { return tagged("Chart", chart_json(v)); }
    J operator()(const AttachmentSetContent& v) const {
        J list = J::array();
        for (const auto& a : v.attachments) list.push_back(attachment_json(a));
        return tagged("AttachmentSet", J{{"attachments", std::move(list)},
                                         {"caption", opt_str(v.caption)},
                                         {"replyTo", opt_id(v.reply_to)},
                                         {"warning", opt_str(v.warning)}});
    }
    J operator()(const AgentRunBody& v) const { return tagged("AgentRun", agent_run_json(v)); }
    J operator()(const ForumPostBody& v) const {
        return tagged("ForumPost",
                      J{{"title", v.title}, {"text", v.text.text}, {"labels", strings(v.labels)}});
    }
    J operator()(const ForumMarkBody& v) const { return tagged("ForumMark", forum_mark_json(v)); }
    J operator()(const ForwardBody& v) const { return tagged("Forward", J{{"text", v.text}}); }
    J operator()(const StatementBody& v) const { return tagged("Statement", J{{"text", v.text}}); }
    J operator()(const ForwardImageContent& v) const {
        return tagged("ForwardImage", attachment_json(v.attachment));
    }
    J operator()(const ThreadAgentRunBody& v) const {
        return tagged("ThreadAgentRun", J{{"root", b58(v.root)}, {"run", agent_run_json(v.run)}});
    }
};

json::ReadResult<Id32> read_id(const json::Json& j) {
    VELMORA_TRY(s, json::read<std::string>(j));
    auto id = id_from_base58<Id32>(*s);
    if (!id) return std::unexpected(json::invalid_value(j, "a 32-byte id in Base58"));
    return *id;
}

}  // namespace

J content_json(const MessageContent& c) {
    return std::visit(ViewWriter{}, c);
}
json::Json content_json_value(const MessageContent& c) {
    return json::Json::parse(content_json(c).dump());
}
std::string content_json_text(const MessageContent& c) {
    return json::dump(content_json(c));
}

J blob_view_json(const BlobRef& b) {
    return J{{"id", b58(b.id)}, {"size", b.size}, {"origin", opt(b.origin, origin_json)}};
}

J thumb_view_json(const Thumb& t) {
    const char* mime = t.format == ThumbFormat::Png ? "image/png" : "image/jpeg";
    // Data URLs carry padded base64.
    std::string data = base64_encode(t.bytes);
    while (data.size() % 4 != 0) data.push_back('=');
    return J{{"w", t.w}, {"h", t.h}, {"dataUrl", std::string("data:") + mime + ";base64," + data}};
}

J link_preview_view_json(const LinkPreview& p) {
    return J{{"url", p.url},
             {"title", p.title},
             {"description", p.description},
             {"thumb", opt(p.thumb, thumb_view_json)}};
}

J voice_state_json(const VoiceStateMsg& v) {
    return std::visit(
        [](const auto& x) -> J {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, VoiceJoin>)
                return tagged("Join",
                              J{{"call", byte_array(x.call)}, {"salt", byte_array(x.salt)}});
            if constexpr (std::is_same_v<T, VoiceLeave>)
                return tagged("Leave",
                              J{{"call", byte_array(x.call)}, {"salt", byte_array(x.salt)}});
            if constexpr (std::is_same_v<T, VoiceMute>) return tagged("Mute", J(x.on));
            if constexpr (std::is_same_v<T, VoiceDeafen>) return tagged("Deafen", J(x.on));
            if constexpr (std::is_same_v<T, VoiceSpeaking>) return tagged("Speaking", J(x.on));
            if constexpr (std::is_same_v<T, VoiceModMute>)
                return tagged("ModMute", J{{"call", byte_array(x.call)},
                                           {"target", b58(x.target)},
                                           {"on", x.on},
                                           {"moderator", b58(x.moderator)},
                                           {"sequence", x.sequence},
                                           {"sig", byte_array(x.sig)}});
            if constexpr (std::is_same_v<T, VoiceMedia>)
                return tagged("Media", J{{"call", byte_array(x.call)},
                                         {"voice", byte_array(x.voice)},
                                         {"salt", byte_array(x.salt)},
                                         {"on", x.on}});
            if constexpr (std::is_same_v<T, VoiceWatch>)
                return tagged("Watch", J{{"call", byte_array(x.call)},
                                         {"item", opt(x.item,
                                                      [](const WatchItem& w) {
                                                          return J{{"channel", opt_num(w.channel)},
                                                                   {"message", b58(w.message)},
                                                                   {"index", opt_num(w.index)}};
                                                      })},
                                         {"rev", x.rev},
                                         {"by", b58(x.by)},
                                         {"playing", x.playing},
                                         {"position_ms", x.position_ms}});
        },
        v);
}

J agent_run_json(const AgentRunBody& r) {
    J args = J::array();
    for (const auto& a : r.args)
        args.push_back(J{{"name", a.name}, {"value", agent_value_json(a.value)}});
    return J{{"agent", b58(r.agent)},
             {"command", r.command},
             {"args", std::move(args)},
             {"replyTo", opt_id(r.reply_to)}};
}

J checklist_action_json(const ChecklistAction& a) {
    if (const auto* c = std::get_if<ChecklistCheck>(&a))
        return tagged("Check", J{{"item", c->item}, {"on", c->on}});
    return tagged("Add", J{{"text", std::get<ChecklistAdd>(a).text}});
}

J forum_mark_json(const ForumMarkBody& m) {
    J answer = nullptr;
    if (m.answer) answer = *m.answer ? tagged("Set", b58(**m.answer)) : tagged("Clear", nullptr);
    return J{
        {"post", b58(m.post)}, {"resolved", opt_num(m.resolved)}, {"answer", std::move(answer)}};
}

json::ReadResult<ChartKind> read_chart_kind(const json::Json& j) {
    static constexpr std::array<std::string_view, 2> names = {"line", "bar"};
    if (!j.is_string()) return std::unexpected(json::invalid_type(j, "a chart kind"));
    const auto s = j.get_ref<const std::string&>();
    if (s == "line") return ChartKind::Line;
    if (s == "bar") return ChartKind::Bar;
    return std::unexpected(json::unknown_variant(s, names));
}

json::ReadResult<std::optional<Thumb>> read_opt_thumb(const json::Json& j) {
    if (j.is_null()) return std::optional<Thumb>{};
    if (!j.is_object()) return std::unexpected(json::invalid_type(j, "a thumbnail"));
    Thumb t;
    for (const char* key : {"format", "w", "h", "bytes"})
        if (!j.contains(key)) return std::unexpected(json::missing_field(key));
    const auto& f = j["format"];
    if (f == "Png")
        t.format = ThumbFormat::Png;
    else if (f == "Jpeg")
        t.format = ThumbFormat::Jpeg;
    else
        return std::unexpected(json::invalid_value(f, "\"Png\" or \"Jpeg\""));
    auto w = json::read<uint16_t>(j["w"]);
    auto h = json::read<uint16_t>(j["h"]);
    auto bytes = json::read<std::vector<uint8_t>>(j["bytes"]);
    if (!w) return std::unexpected(w.error());
    if (!h) return std::unexpected(h.error());
    if (!bytes) return std::unexpected(bytes.error());
    t.w = *w;
    t.h = *h;
    t.bytes = std::move(*bytes);
    return std::optional<Thumb>(std::move(t));
}

json::ReadResult<std::optional<BlobOrigin>> read_blob_origin_json(std::string_view text) {
    auto j = json::parse(text);
    if (!j) return std::unexpected(j.error());
    return read_opt_blob_origin(*j);
}

json::ReadResult<std::optional<BlobOrigin>> read_opt_blob_origin(const json::Json& j) {
    if (j.is_null()) return std::optional<BlobOrigin>{};
    const bool arr = j.is_array();
    if (arr && j.size() != 4) return std::unexpected(json::invalid_length(j.size(), "4 values"));
    if (!arr && !j.is_object()) return std::unexpected(json::invalid_type(j, "a blob origin"));
    static constexpr const char* keys[] = {"group", "channel", "size", "content_hash"};
    std::array<const json::Json*, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (arr) {
            v[i] = &j[i];
        } else {
            auto it = j.find(keys[i]);
            if (it == j.end()) return std::unexpected(json::missing_field(keys[i]));
            v[i] = &*it;
        }
    }
    auto group = read_id(*v[0]);
    auto channel = json::read<uint32_t>(*v[1]);
    auto size = json::read<uint64_t>(*v[2]);
    auto hash = read_id(*v[3]);
    if (!group) return std::unexpected(group.error());
    if (!channel) return std::unexpected(channel.error());
    if (!size) return std::unexpected(size.error());
    if (!hash) return std::unexpected(hash.error());
    return std::optional<BlobOrigin>(BlobOrigin{*group, *channel, *size, *hash});
}

json::ReadResult<ForumMarkBody> read_forum_mark(const json::Json& j) {
    if (!j.is_object()) return std::unexpected(json::invalid_type(j, "a forum mark"));
    ForumMarkBody m;
    auto post = j.find("post");
    if (post == j.end()) return std::unexpected(json::missing_field("post"));
    VELMORA_TRY(id, read_id(*post));
    m.post = *id;
    if (auto r = j.find("resolved"); r != j.end() && !r->is_null()) {
        VELMORA_TRY(b, json::read<bool>(*r));
        m.resolved = *b;
    }
    if (auto a = j.find("answer"); a != j.end() && !a->is_null()) {
        if (a->is_object() && a->size() == 1 && a->contains("Clear")) {
            m.answer = std::optional<Id32>{};
        } else if (a->is_object() && a->size() == 1 && a->contains("Set")) {
            VELMORA_TRY(set, read_id((*a)["Set"]));
            m.answer = std::optional<Id32>{*set};
        } else {
            return std::unexpected(
                json::invalid_value(*a, "null, {\"Clear\":null} or {\"Set\":id}"));
        }
    }
    return m;
}

}  // namespace velmora::content
