#include "core/content/content_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/base58.h"
#include "core/api/json/value.h"
#include "core/content/checks.h"
#include "core/content/content_samples.h"

namespace velmora::content {
namespace {

using namespace samples;

// The link preview is read through the API kit: a key given twice is refused like any record's.
TEST(ContentJson, LinkPreviewInput) {
    auto read = [](std::string_view text) -> std::string {
        auto v = api::json::parse_value(text, api::json::Limits{});
        if (!v) return v.error().text;
        auto p = api::json::read_value<LinkPreviewInput>(*v);
        return p ? "<read>" : p.error().text;
    };
    EXPECT_EQ(read(R"({"url":"u","title":"t","description":"d","x":1})"), "<read>");
    EXPECT_EQ(read(R"({"url":"u","title":"t","description":"d","url":"v"})"),
              "duplicate field `url`");
    EXPECT_EQ(read(R"({"url":"u","description":"d"})"), "missing field `title`");
    EXPECT_EQ(read(R"(["u","t","d"])"),
              "invalid length 3, expected struct LinkPreviewInput with 4 elements");
    EXPECT_EQ(read(R"(["u",1,"d",null])"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read(R"("u")"), "invalid type: string \"u\", expected struct LinkPreviewInput");
    EXPECT_EQ(read(R"(["u","t","d",[1,256]])"), "invalid value: integer `256`, expected u8");
    auto v = api::json::parse_value(R"(["u","t","d",[1,2]])", api::json::Limits{});
    ASSERT_TRUE(v);
    auto p = api::json::read_value<LinkPreviewInput>(*v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->image, (Bytes{1, 2}));
    EXPECT_EQ(api::json::write_text(*p),
              R"({"url":"u","title":"t","description":"d","image":[1,2]})");
}

// The agent argument enums share their five names; an agent value always carries data.
TEST(ContentJson, AgentArgumentEnums) {
    auto value = [](std::string_view text) -> api::json::ReadResult<AgentValue> {
        auto v = api::json::parse_value(text, api::json::Limits{});
        if (!v) return std::unexpected(v.error());
        return api::json::read_value<AgentValue>(*v);
    };
    auto kind = [](std::string_view text) -> api::json::ReadResult<AgentArgKind> {
        auto v = api::json::parse_value(text, api::json::Limits{});
        if (!v) return std::unexpected(v.error());
        return api::json::read_value<AgentArgKind>(*v);
    };
    EXPECT_EQ(value(R"({"number":2.5})"), AgentValue{AgentValueNumber{2.5}});
    EXPECT_EQ(value(R"({"number":3})"), AgentValue{AgentValueNumber{3}});
    EXPECT_EQ(value(R"({"member":")" + to_base58(id(3)) + "\"}"),
              AgentValue{AgentValueMember{id(3)}});
    EXPECT_EQ(value(R"("text")").error().text,
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(
        value(R"({"colour":"red"})").error().text,
        "unknown variant `colour`, expected one of `text`, `number`, `bool`, `member`, `choice`");
    EXPECT_EQ(value(R"({"bool":1})").error().text, "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(value(R"({"number":"1"})").error().text, R"(invalid type: string "1", expected f64)");
    EXPECT_EQ(value("null").error().text, "invalid type: null, expected string or map");
    EXPECT_EQ(value("[]").error().text, "invalid type: sequence, expected string or map");

    EXPECT_EQ(kind(R"("bool")"), AgentArgKind{AgentArgBool{}});
    EXPECT_EQ(kind(R"({"bool":null})"), AgentArgKind{AgentArgBool{}});
    EXPECT_EQ(kind(R"({"choice":["a","b"]})"), (AgentArgKind{AgentArgChoice{{"a", "b"}}}));
    EXPECT_EQ(kind(R"({"choice":[1]})").error().text,
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(kind(R"("choice")").error().text,
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(api::json::write_text(AgentArgKind{AgentArgChoice{{"a"}}}), R"({"choice":["a"]})");
    EXPECT_EQ(api::json::write_text(AgentArgKind{AgentArgMember{}}), R"("member")");
    EXPECT_EQ(api::json::write_text(AgentValue{AgentValueNumber{3.5}}), R"({"number":3.5})");
}

TEST(ContentJson, EveryKindWritesTheSameValueAndText) {
    for (const auto& c : every_kind()) {
        const auto text = content_json_text(c);
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed) << c.index();
        EXPECT_EQ(*parsed, content_json_value(c)) << c.index();
        EXPECT_EQ(content_json_value(c).size(), 1u);
    }
}

TEST(ContentJson, GoldenViews) {
    const std::string a = to_base58(id(1));
    EXPECT_EQ(content_json_text(TypingBody{true}), R"({"Typing":{"active":true}})");
    EXPECT_EQ(content_json_text(UnknownContent{300, 1, {1, 2}}),
              R"({"Unknown":{"kind":300,"flags":1,"body":[1,2]}})");
    EXPECT_EQ(
        content_json_text(TextContent{"hi", {}, {id(1)}, {}}),
        R"({"Text":{"text":"hi","mentions":[")" + a + R"("],"preview":null,"replyTo":null}})");
    EXPECT_EQ(content_json_text(SecretBody{"wifi", "hunter2"}), R"({"Secret":{"label":"wifi"}})");
    EXPECT_EQ(content_json_text(ChecklistOpBody{id(1), ChecklistCheck{3, true}}),
              R"({"ChecklistOp":{"list":")" + a + R"(","op":{"Check":{"item":3,"on":true}}}})");
    EXPECT_EQ(content_json_text(PollBody{"q", {"a"}, false, {}}),
              R"({"Poll":{"question":"q","options":["a"],"multi":false,"closesAt":null}})");
    EXPECT_EQ(
        content_json_text(ChartBody{"t", ChartKind::Bar, {}, {{"s", {{-1, NAN}}}}}),
        R"({"Chart":{"title":"t","kind":"bar","unit":null,"series":[{"label":"s","points":[{"x":-1,"y":null}]}]}})");
    EXPECT_EQ(content_json_text(VoiceStateMsg{VoiceMute{false}}),
              R"({"VoiceState":{"Mute":false}})");
    EXPECT_EQ(
        content_json_text(VoiceStateMsg{VoiceWatch{}}).find(R"("item":null)") != std::string::npos,
        true);
    EXPECT_EQ(json::dump(thumb_view_json(Thumb{ThumbFormat::Png, 1, 2, {0xFF}})),
              R"({"w":1,"h":2,"dataUrl":"data:image/png;base64,/w=="})");
    EXPECT_EQ(json::dump(agent_run_json(AgentRunBody{id(1), "go", {}, {}})),
              R"({"agent":")" + a + R"(","command":"go","args":[],"replyTo":null})");
    EXPECT_EQ(json::dump(blob_view_json(BlobRef{id(1), 5, {}, {}})),
              R"({"id":")" + a + R"(","size":5,"origin":null})");
}

TEST(ContentJson, ForumMarkKeepsLeaveClearAndSetApart) {
    const ForumMarkBody marks[] = {
        {id(1), true, std::nullopt},
        {id(1), std::nullopt, std::optional<Id32>{}},
        {id(1), std::nullopt, std::optional<Id32>{id(2)}},
    };
    std::vector<std::string> texts;
    for (const auto& m : marks) {
        const auto j = forum_mark_json(m);
        texts.push_back(json::dump(j));
        auto back = read_forum_mark(json::Json::parse(j.dump()));
        ASSERT_TRUE(back) << texts.back();
        EXPECT_EQ(*back, m);
    }
    EXPECT_NE(texts[0], texts[1]);
    EXPECT_NE(texts[1], texts[2]);
    EXPECT_FALSE(read_forum_mark(json::Json::parse(R"({"post":"x"})")));
    EXPECT_FALSE(read_forum_mark(
        json::Json::parse(R"({"post":")" + to_base58(id(1)) + R"(","answer":"Clear"})")));
}

TEST(ContentJson, Readers) {
    EXPECT_EQ(read_chart_kind("line"), ChartKind::Line);
    EXPECT_EQ(read_chart_kind("bar"), ChartKind::Bar);
    EXPECT_FALSE(read_chart_kind("Line"));
    EXPECT_FALSE(read_chart_kind(1));

    EXPECT_FALSE(read_opt_thumb(nullptr).value());
    auto t = read_opt_thumb(json::Json::parse(R"({"format":"Jpeg","w":3,"h":4,"bytes":[1,2]})"));
    ASSERT_TRUE(t && *t);
    EXPECT_EQ(**t, (Thumb{ThumbFormat::Jpeg, 3, 4, {1, 2}}));
    EXPECT_FALSE(read_opt_thumb(json::Json::parse(R"({"format":"Jpeg","w":3,"bytes":[]})")));
    EXPECT_FALSE(read_opt_thumb(json::Json::parse(R"({"format":"Gif","w":3,"h":4,"bytes":[]})")));
    EXPECT_FALSE(
        read_opt_thumb(json::Json::parse(R"({"format":"Png","w":70000,"h":4,"bytes":[]})")));

    const std::string g = to_base58(id(1));
    auto o = read_opt_blob_origin(json::Json::parse("[\"" + g + "\",2,3,\"" + g + "\"]"));
    ASSERT_TRUE(o && *o);
    EXPECT_EQ((*o)->channel, 2u);
    EXPECT_FALSE(read_opt_blob_origin(
        json::Json::parse(R"({"group":")" + g + R"(","channel":1,"size":2})")));
    EXPECT_FALSE(read_opt_blob_origin(nullptr).value());

    // From text: null among spaces and line breaks is absent; an extra key is skipped; text that
    // starts like null but is not, or ends inside the value, is the reader's error.
    auto absent = read_blob_origin_json(" \r\n\t null \n");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    auto extra =
        read_blob_origin_json(R"( {"group":")" + g + R"(","channel":7,"size":9,"extra":[1],)" +
                              R"("content_hash":")" + g + R"("})");
    ASSERT_TRUE(extra && *extra);
    EXPECT_EQ((*extra)->channel, 7u);
    EXPECT_EQ((*extra)->size, 9u);
    EXPECT_FALSE(read_blob_origin_json("nul"));
    EXPECT_FALSE(read_blob_origin_json("nulx"));
    EXPECT_FALSE(read_blob_origin_json(R"({"group":")" + g));
    EXPECT_FALSE(read_blob_origin_json("7"));
}

}  // namespace
}  // namespace velmora::content
