// The JSON forms of message content: the body records with their fields in declaration order,
// ids as Base58 text and absent optional values as null, and the views of the kinds that are
// shown through views of their own. Each writer exists as a value and as text; both give the
// same JSON.
//
// A forum mark's `answer` has three states, so its form keeps them apart: null leaves the
// answer alone, {"Clear":null} clears it and {"Set":"<id>"} sets it.
#pragma once

#include <string>
#include <string_view>

#include "base/json_read.h"
#include "core/api/json/kit.h"
#include "core/content/content.h"

namespace velmora::content {

// Externally tagged by the variant's name: {"Text": {...}}, {"Poll": {...}}, ...
json::OrderedJson content_json(const MessageContent& c);
json::Json content_json_value(const MessageContent& c);
std::string content_json_text(const MessageContent& c);

json::OrderedJson blob_view_json(const BlobRef& b);
json::OrderedJson thumb_view_json(const Thumb& t);
json::OrderedJson link_preview_view_json(const LinkPreview& p);
json::OrderedJson voice_state_json(const VoiceStateMsg& v);
json::OrderedJson agent_run_json(const AgentRunBody& r);
json::OrderedJson checklist_action_json(const ChecklistAction& a);
json::OrderedJson forum_mark_json(const ForumMarkBody& m);

// Readers.
json::ReadResult<ChartKind> read_chart_kind(const json::Json& j);
json::ReadResult<std::optional<Thumb>> read_opt_thumb(const json::Json& j);
json::ReadResult<std::optional<BlobOrigin>> read_opt_blob_origin(const json::Json& j);
// The same from JSON text: white space around it is skipped, null is absent, and malformed text
// fails with the reader's own error.
json::ReadResult<std::optional<BlobOrigin>> read_blob_origin_json(std::string_view text);
json::ReadResult<ForumMarkBody> read_forum_mark(const json::Json& j);

// The link preview a caller sends with a text, read by the API kit (by position or by key, a key
// given twice refused); `image` is the picture's bytes, absent or null for none.
struct LinkPreviewInput {
    std::string url;
    std::string title;
    std::string description;
    std::optional<Bytes> image;
    VEL_API_RECORD(LinkPreviewInput, (url, "url"), (title, "title"), (description, "description"),
                   (image, "image"));
    friend bool operator==(const LinkPreviewInput&, const LinkPreviewInput&) = default;
};

}  // namespace velmora::content
