// Test helpers: one valid value of every content kind, and crafted thumbnail headers.
#pragma once

#include <string>
#include <vector>

#include "core/blob/blob.h"
#include "core/content/content.h"

namespace velmora::content::samples {

inline Id32 id(uint8_t b) {
    Id32 v{};
    v.fill(b);
    return v;
}

inline Bytes png(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    b.insert(b.end(), {8, 6, 0, 0, 0});
    return b;
}

// SOI, an APP0 segment, fill bytes, a restart marker, then SOF0 with height and width.
inline Bytes jpeg(uint16_t w, uint16_t h) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB,
               0xFF, 0xFF, 0xD0, 0xFF, 0xC0, 0x00, 0x0B, 0x08};
    b.insert(b.end(), {static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                       static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 1, 1, 0x11, 0});
    return b;
}

inline Thumb png_thumb(uint16_t w, uint16_t h) {
    return Thumb{ThumbFormat::Png, w, h, png(w, h)};
}

inline AttachmentContent attachment(Media media = MediaImage{64, 48}) {
    AttachmentContent a;
    a.blob.id = id(7);
    a.blob.size = 1234;
    a.blob.key.fill(9);
    a.name = "report.pdf";
    a.media = media;
    a.thumb = png_thumb(64, 48);
    return a;
}

inline AttachmentContent origin_attachment() {
    AttachmentContent a = attachment(MediaFile{});
    BlobOrigin o{id(1), 3, 1234, id(2)};
    a.blob.origin = o;
    a.blob.id = blob::blob_ref_id(o.group, o.channel, o.size, o.content_hash);
    a.thumb.reset();
    return a;
}

inline TextContent text(std::string t) {
    TextContent c;
    c.text = std::move(t);
    c.reply_to = id(3);
    c.mentions = {id(4), id(5)};
    c.preview = LinkPreview{"https://example.org", "Title", "About", png_thumb(10, 10)};
    return c;
}

inline AgentRunBody run() {
    return AgentRunBody{id(8),
                        "deploy",
                        {{"target", AgentValueText{"prod"}},
                         {"count", AgentValueNumber{2.5}},
                         {"dry", AgentValueBool{true}},
                         {"who", AgentValueMember{id(9)}},
                         {"mode", AgentValueChoice{"fast"}}},
                        id(10)};
}

// One valid value of every variant, in variant order.
inline std::vector<MessageContent> every_kind() {
    SlotCert cert{};
    cert.epoch = 300;
    cert.identity_key.fill(1);
    std::vector<MessageContent> out;
    out.emplace_back(text("hello"));
    out.emplace_back(EditBody{id(1), "edited"});
    out.emplace_back(TargetBody{id(1)});
    out.emplace_back(ReactBody{id(1), "👍", false});
    out.emplace_back(PinBody{id(1), true});
    out.emplace_back(HighlightBody{id(1), 3600});
    out.emplace_back(PollBody{"Lunch?", {"yes", "no"}, true, 1700000000000});
    out.emplace_back(PollVoteBody{id(1), {0, 1}});
    out.emplace_back(attachment());
    out.emplace_back(TypingBody{true});
    out.emplace_back(ReadCursorBody{id(2)});
    out.emplace_back(ProfileCard{"Ann", BlobRef{id(3), 4000, {}, std::nullopt}, "away"});
    out.emplace_back(VoiceStateMsg{
        VoiceWatch{{1, 2, 3, 4, 5, 6, 7, 8}, WatchItem{7, id(4), 2}, 9, id(5), true, 1500}});
    out.emplace_back(UnknownContent{300, 1, {1, 2, 3}});
    out.emplace_back(AttachmentReplyContent{attachment(MediaVideo{640, 480, 9000}), id(6)});
    out.emplace_back(ThreadReplyContent{id(6), text("in thread")});
    out.emplace_back(EventBody{"Party", 1000, 2000, "Home", std::nullopt});
    out.emplace_back(RsvpBody{id(6), 2});
    out.emplace_back(ChecklistBody{"Trip", {"tent", "map"}});
    out.emplace_back(ChecklistOpBody{id(6), ChecklistAdd{"stove"}});
    out.emplace_back(SensitiveAttachmentContent{attachment(), std::nullopt, "spoilers"});
    out.emplace_back(AckBody{id(6)});
    out.emplace_back(ShipNoteBody{"v2", "repo", "abc123", "main", {"web"}, 4, 5});
    out.emplace_back(PollCloseBody{id(6), {id(1), id(2), id(3)}});
    out.emplace_back(SecretBody{"wifi", "hunter2"});
    out.emplace_back(ChartBody{"Load", ChartKind::Bar, "ms", {{"p50", {{-1, 1.5}, {2, 3.25}}}}});
    out.emplace_back(
        AttachmentSetContent{{attachment(), origin_attachment()}, "album", id(2), std::nullopt});
    out.emplace_back(run());
    out.emplace_back(ForumPostBody{"Question", text("body"), {"help"}});
    out.back() = [] {
        ForumPostBody f{"Question", text("body"), {"help"}};
        f.text.reply_to.reset();
        return MessageContent{f};
    }();
    out.emplace_back(ForumMarkBody{id(6), std::nullopt, std::optional<Id32>{}});
    out.emplace_back(ForwardBody{"fwd"});
    out.emplace_back(StatementBody{"I said so", {}, cert});
    out.emplace_back(ForwardImageContent{attachment()});
    out.emplace_back(ThreadAgentRunBody{id(6), run()});
    return out;
}

}  // namespace velmora::content::samples
