#include "core/api/json/unions.h"

#include <gtest/gtest.h>

#include "core/api/json/test_support.h"
#include "core/api/json/value.h"

namespace velmora::api::json {

// Stand-ins for enumerations and unions whose real homes come with their records.
enum class GroupMode : uint8_t { Private, Public };
VEL_API_ENUM(GroupMode, "Private", "Public");
enum class ForumStatus : uint8_t { Open, Resolved, All };
VEL_API_ENUM(ForumStatus, "Open", "Resolved", "All");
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
enum class PortShareKind : uint8_t { Web, Files, Other };
VEL_API_ENUM(PortShareKind, "web", "files", "other");

struct AllowOwner {
    VEL_API_RECORD(AllowOwner);
    friend bool operator==(const AllowOwner&, const AllowOwner&) = default;
};
struct AllowMembers {
    std::vector<Id32> ghosts;
    VEL_API_NEWTYPE(AllowMembers, ghosts);
    friend bool operator==(const AllowMembers&, const AllowMembers&) = default;
};
struct AllowEveryone {
    VEL_API_RECORD(AllowEveryone);
    friend bool operator==(const AllowEveryone&, const AllowEveryone&) = default;
};
using AgentAllow = std::variant<AllowOwner, AllowMembers, AllowEveryone>;
VEL_API_EXTERNAL(AgentAllow, ("owner", Unit), ("members", Newtype), ("everyone", Unit));

struct RawText {
    std::string body;
    std::optional<std::string> reply_to;
    VEL_API_RECORD(RawText, (body, "body"), (reply_to, "replyTo"));
    friend bool operator==(const RawText&, const RawText&) = default;
};
struct RawSecret {
    std::string label;
    VEL_API_RECORD(RawSecret, (label, "label"));
    friend bool operator==(const RawSecret&, const RawSecret&) = default;
};
using RawBody = std::variant<RawText, RawSecret>;
VEL_API_EXTERNAL(RawBody, ("Text", Newtype), ("Secret", Newtype));

struct ActionPin {
    Id32 id;
    bool on = false;
    VEL_API_RECORD(ActionPin, (id, "id"), (on, "on"));
    friend bool operator==(const ActionPin&, const ActionPin&) = default;
};
struct ActionReact {
    Id32 id;
    std::string emoji;
    bool on = false;
    VEL_API_RECORD(ActionReact, (id, "id"), (emoji, "emoji"), (on, "on"));
    friend bool operator==(const ActionReact&, const ActionReact&) = default;
};
struct ActionSend {
    RawBody body;
    std::optional<uint32_t> expires_in_s;
    VEL_API_RECORD(ActionSend, (body, "body"), (expires_in_s, "expiresInS"));
    friend bool operator==(const ActionSend&, const ActionSend&) = default;
};
using ScheduleAction = std::variant<ActionSend, ActionReact, ActionPin>;
VEL_API_INTERNAL(ScheduleAction, "kind", ("SendMessage", "sendMessage"), ("React", "react"),
                 ("Pin", "pin"));

namespace {

using testing::from_text;
using testing::from_value;
using testing::text_error;
using testing::value_error;

const std::string kG = base58_encode(Bytes(32, 0x11));
const std::string kH = base58_encode(Bytes(32, 0x22));

Id32 id_of(uint8_t fill) {
    Id32 id;
    id.fill(fill);
    return id;
}

TEST(ApiJsonConvRef, ValueForms) {
    using wire::ConvRef;
    struct Case {
        std::string input;
        std::string want;
    };
    std::vector<Case> refusals = {
        {R"({"Me":{}})", "invalid type: map, expected unit"},
        {R"({"Me":5})", "invalid type: integer `5`, expected unit"},
        {R"("me")", "unknown variant `me`, expected one of `Channel`, `Dm`, `Me`"},
        {R"({"dm":"x"})", "unknown variant `dm`, expected one of `Channel`, `Dm`, `Me`"},
        {R"("Dm")", "invalid type: unit variant, expected newtype variant"},
        {R"("Channel")", "invalid type: unit variant, expected tuple variant"},
        {R"({"Dm":")" + kH + R"(","Me":null})",
         "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"Me":null,"Me":null})", "invalid value: map, expected map with a single key"},
        {R"({"Channel":[]})", "invalid type: null, expected tuple variant ConvRef::Channel"},
        {R"({"Channel":[")" + kG + R"("]})",
         "invalid length 1, expected tuple variant ConvRef::Channel with 2 elements"},
        {R"({"Channel":[")" + kG + R"(",3,4]})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"Channel":[")" + kG + R"(",-3]})", "invalid value: integer `-3`, expected u32"},
        {R"({"Channel":[")" + kG + R"(",4294967296]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"Channel":[")" + kG + R"(","3"]})", R"(invalid type: string "3", expected u32)"},
        {R"({"Channel":{"group":")" + kG + R"(","channel":3}})",
         "invalid type: map, expected tuple variant"},
        {R"({"Dm":")" + base58_encode(Bytes(31, 0x22)) + R"("})",
         "expected 32 decoded bytes, got 31"},
        {"null", "invalid type: null, expected string or map"},
        {"3", "invalid type: integer `3`, expected string or map"},
        {R"(["Me"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : refusals) EXPECT_EQ(value_error<ConvRef>(c.input), c.want) << c.input;

    EXPECT_EQ(from_value<ConvRef>(R"("Me")"), ConvRef(wire::ConvMe{}));
    EXPECT_EQ(from_value<ConvRef>(R"({"Me":null})"), ConvRef(wire::ConvMe{}));
    EXPECT_EQ(from_value<ConvRef>(R"({"Dm":")" + kH + R"("})"), ConvRef(wire::ConvDm{id_of(0x22)}));
    EXPECT_EQ(from_value<ConvRef>(R"({"Channel":[")" + kG + R"(",4294967295]})"),
              ConvRef(wire::ConvChannel{id_of(0x11), 4294967295u}));
}

TEST(ApiJsonConvRef, TextFormsFollowTheTextRules) {
    using wire::ConvRef;
    EXPECT_EQ(from_text<ConvRef>(R"({"Me":{}})"), ConvRef(wire::ConvMe{}));
    EXPECT_EQ(from_text<ConvRef>(R"( { "Channel" : [ ")" + kG + R"(" , 0 ] } )"),
              ConvRef(wire::ConvChannel{id_of(0x11), 0}));
    EXPECT_EQ(text_error<ConvRef>(R"({"Channel":5})"),
              "invalid type: integer `5`, expected tuple variant");
    EXPECT_EQ(text_error<ConvRef>(R"({"Channel":[]})"),
              "invalid length 0, expected tuple variant ConvRef::Channel with 2 elements");
    EXPECT_EQ(text_error<ConvRef>(R"({"Channel":[")" + kG + R"(",3,4]})"),
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(text_error<ConvRef>(R"({"Me":null,"Dm":"x"})"),
              "invalid value: map, expected map with a single key");
}

TEST(ApiJsonConvRef, WrittenWithoutSpaces) {
    wire::ConvRef ch = wire::ConvChannel{id_of(0x11), 7};
    EXPECT_EQ(write_text(ch), R"({"Channel":[")" + kG + R"(",7]})");
    EXPECT_EQ(dump(to_value(ch)), write_text(ch));
    EXPECT_EQ(write_text(wire::ConvRef(wire::ConvDm{id_of(0x22)})), R"({"Dm":")" + kH + R"("})");
    EXPECT_EQ(write_text(wire::ConvRef(wire::ConvMe{})), R"("Me")");
    for (const auto& v : {ch, wire::ConvRef(wire::ConvMe{})}) {
        EXPECT_EQ(from_value<wire::ConvRef>(write_text(v)), v);
        EXPECT_EQ(from_text<wire::ConvRef>(write_text(v)), v);
    }
}

TEST(ApiJsonEnum, PlainStrings) {
    EXPECT_EQ(value_error<GroupMode>(R"("private")"),
              "unknown variant `private`, expected `Private` or `Public`");
    EXPECT_EQ(value_error<ForumStatus>(R"("resolved")"),
              "unknown variant `resolved`, expected one of `Open`, `Resolved`, `All`");
    EXPECT_EQ(from_value<ForumStatus>(R"({"Resolved":null})"), ForumStatus::Resolved);
    EXPECT_EQ(from_value<ForumStatus>(R"("Resolved")"), ForumStatus::Resolved);
    EXPECT_EQ(value_error<PortShareKind>(R"({"web":true})"),
              "invalid type: boolean `true`, expected unit");
    EXPECT_EQ(value_error<PortShareKind>("0"), "invalid type: integer `0`, expected string or map");
    EXPECT_EQ(value_error<PortShareKind>("null"), "invalid type: null, expected string or map");
    EXPECT_EQ(value_error<PortShareKind>(R"({"web":null,"files":null})"),
              "invalid value: map, expected map with a single key");
    // A unit variant's data `{}` is refused over values and accepted over text.
    EXPECT_EQ(value_error<PortShareKind>(R"({"web":{}})"), "invalid type: map, expected unit");
    EXPECT_EQ(from_text<PortShareKind>(R"({"web":{}})"), PortShareKind::Web);
    EXPECT_EQ(text_error<PortShareKind>(R"({"web":true})"),
              "invalid type: boolean `true`, expected unit");
    EXPECT_EQ(write_text(DeliveryState::ReDelivered), R"("ReDelivered")");
    EXPECT_EQ(dump(to_value(GroupMode::Private)), R"("Private")");
}

TEST(ApiJsonEnum, VariantsWithData) {
    EXPECT_EQ(value_error<AgentAllow>(R"("members")"),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(from_value<AgentAllow>(R"({"members":[]})"), AgentAllow(AllowMembers{}));
    EXPECT_EQ(value_error<AgentAllow>(R"({"members":"x"})"),
              R"(invalid type: string "x", expected a sequence)");
    EXPECT_EQ(from_value<AgentAllow>(R"("everyone")"), AgentAllow(AllowEveryone{}));
    AgentAllow members = AllowMembers{{id_of(0x11)}};
    EXPECT_EQ(write_text(members), R"({"members":[")" + kG + R"("]})");
    EXPECT_EQ(from_text<AgentAllow>(write_text(members)), members);

    EXPECT_EQ(value_error<RawBody>(R"("Text")"),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(value_error<RawBody>(R"({"Text":5})"),
              "invalid type: integer `5`, expected struct RawText");
    EXPECT_EQ(value_error<RawBody>(R"({"Txt":{}})"),
              "unknown variant `Txt`, expected `Text` or `Secret`");
    EXPECT_EQ(from_value<RawBody>(R"({"Text":["hi",null]})"), RawBody(RawText{"hi", {}}));
}

TEST(ApiJsonTagged, SplitOverValuesAndText) {
    struct Case {
        std::string input;
        std::string want;
    };
    // Over values.
    for (
        const auto& c : std::vector<Case>{
            {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
            {"{}", "missing field `kind`"},
            {"[]", "missing field `kind`"},
            {R"({"kind":"everyone","kind":"everyone"})", "duplicate field `kind`"},
            {R"({"kind":"Everyone"})",
             "unknown variant `Everyone`, expected one of `everyone`, `nobody`, `chosen`"},
            {R"("everyone")",
             R"(invalid type: string "everyone", expected internally tagged enum CardAudienceView)"},
            {R"({"kind":"chosen","groups":[]})", "missing field `dms`"},
            {R"({"kind":"chosen","dms":[],"groups":[],"dms":[]})", "duplicate field `dms`"},
        })
        EXPECT_EQ(value_error<CardAudienceView>(c.input), c.want) << c.input;
    EXPECT_EQ(value_error<InviteKind>("{}"), "missing field `type`");
    EXPECT_EQ(value_error<InviteKind>(R"({"kind":"link"})"), "missing field `type`");
    EXPECT_EQ(value_error<InviteKind>(R"(["link"])"),
              "invalid length 0, expected struct variant InviteKind::Link with 2 elements");
    EXPECT_EQ(value_error<InviteKind>(R"(["link",1,2,3])"),
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(value_error<ScheduleAction>(R"("pin")"),
              R"(invalid type: string "pin", expected internally tagged enum ScheduleAction)");
    EXPECT_EQ(value_error<ScheduleAction>(R"(["react",")" + kG + R"(","x"])"),
              "invalid length 2, expected struct variant ScheduleAction::React with 3 elements");
    EXPECT_EQ(value_error<ScheduleAction>(R"({"kind":"react","id":")" + kG + R"(","emoji":"x"})"),
              "missing field `on`");
    EXPECT_EQ(value_error<ScheduleAction>(R"({"kind":"sendMessage","body":"Text"})"),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(value_error<ScheduleAction>(R"({"kind":"Pin"})"),
              "unknown variant `Pin`, expected one of `sendMessage`, `react`, `pin`");

    auto link = from_value<InviteKind>(R"({"type":"link"})");
    ASSERT_TRUE(link);
    EXPECT_EQ(from_value<InviteKind>(R"(["link",null,null])"), *link);
    EXPECT_EQ(*link, InviteKind(InviteLink{}));
    EXPECT_EQ(from_value<InviteKind>(R"(["spokenCode",1,2])"), InviteKind(InviteSpokenCode{}));
    EXPECT_EQ(from_value<InviteKind>(R"({"type":"spokenCode","x":1})"),
              InviteKind(InviteSpokenCode{}));
    // The tag may stand anywhere.
    ScheduleAction pin = ActionPin{id_of(0x11), true};
    EXPECT_EQ(from_value<ScheduleAction>(R"({"on":true,"kind":"pin","id":")" + kG + R"("})"), pin);
    EXPECT_EQ(from_text<ScheduleAction>(R"({"on":true,"kind":"pin","id":")" + kG + R"("})"), pin);
    EXPECT_EQ(from_text<ScheduleAction>(R"({"id":")" + kG + R"(","on":true,"kind":"pin"})"), pin);
    ScheduleAction send = ActionSend{RawText{"hi", {}}, 60};
    EXPECT_EQ(from_value<ScheduleAction>(
                  R"({"kind":"sendMessage","body":{"Text":{"body":"hi"}},"expiresInS":60})"),
              send);

    // Over text.
    EXPECT_EQ(text_error<CardAudienceView>(R"({"kind":"everyone","kind":"everyone"})"),
              "duplicate field `kind`");
    EXPECT_EQ(text_error<CardAudienceView>(R"({"x":1})"), "missing field `kind`");
    EXPECT_EQ(text_error<CardAudienceView>(R"(["nobody",1])"),
              "invalid length 1, expected 0 elements in sequence");
    EXPECT_EQ(from_text<CardAudienceView>(R"(["nobody"])"), CardAudienceView(AudienceNobody{}));
    EXPECT_EQ(text_error<InviteKind>(R"(["link",1,2,3])"),
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(
        text_error<ScheduleAction>(R"({"kind":"pin","id":")" + kG + R"(","on":true,"on":false})"),
        "duplicate field `on`");
}

TEST(ApiJsonTagged, Writing) {
    EXPECT_EQ(write_text(CardAudienceView(AudienceEveryone{})), R"({"kind":"everyone"})");
    PortShareScope dm = ScopeDm{id_of(0x22)};
    EXPECT_EQ(write_text(dm), R"({"kind":"dm","peer":")" + kH + R"("})");
    EXPECT_EQ(dump(to_value(dm)), write_text(dm));
    CanvasEdit ins = CanvasInsert{CanvasCharRef{id_of(0x11), 1, 7}, "x"};
    // Text: the tag first, then declaration order; value: byte order.
    EXPECT_EQ(write_text(ins), R"({"kind":"insert","after":{"author":")" + kG +
                                   R"(","site":1,"seq":7},"text":"x"})");
    EXPECT_EQ(dump(to_value(ins)), R"({"after":{"author":")" + kG +
                                       R"(","seq":7,"site":1},"kind":"insert","text":"x"})");
    for (const auto& text : {write_text(ins), dump(to_value(ins))}) {
        EXPECT_EQ(from_value<CanvasEdit>(text), ins);
        EXPECT_EQ(from_text<CanvasEdit>(text), ins);
    }
    EXPECT_EQ(from_value<CanvasCharRef>(R"([")" + kG + R"(",1,7])"),
              (CanvasCharRef{id_of(0x11), 1, 7}));
    EXPECT_EQ(value_error<CanvasCharRef>(R"({"author":")" + kG + R"(","site":1})"),
              "missing field `seq`");
    EXPECT_EQ(value_error<CanvasEdit>(R"({"kind":"delete","from":5,"to":5})"),
              "invalid type: integer `5`, expected struct CanvasCharRef");
}

TEST(ApiJsonTagged, Media) {
    EXPECT_EQ(from_text<Media>(R"("File")"), Media(MediaFile{}));
    EXPECT_EQ(from_text<Media>(R"({"File":null})"), Media(MediaFile{}));
    EXPECT_EQ(from_text<Media>(R"({"Image":[640,480]})"), Media(MediaImage{640, 480}));
    EXPECT_EQ(from_text<Media>(R"({"Video":{"durationMs":5,"h":2,"w":1}})"),
              Media(MediaVideo{1, 2, 5}));
    EXPECT_EQ(text_error<Media>(R"("Image")"),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(text_error<Media>(R"({"Image":5})"),
              "invalid type: integer `5`, expected struct variant Media::Image");
    EXPECT_EQ(text_error<Media>(R"({"Video":[1,2]})"),
              "invalid length 2, expected struct variant Media::Video with 3 elements");
    EXPECT_EQ(text_error<Media>(R"({"Audio":[]})"),
              "invalid length 0, expected struct variant Media::Audio with 1 element");
    EXPECT_EQ(text_error<Media>(R"({"Image":{"w":1}})"), "missing field `h`");
    EXPECT_EQ(text_error<Media>(R"({"File":1})"), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(text_error<Media>(R"({"Gif":1})"),
              "unknown variant `Gif`, expected one of `Image`, `Audio`, `Video`, `File`");
    Media v = MediaVideo{1, 2, 3};
    EXPECT_EQ(write_text(v), R"({"Video":{"w":1,"h":2,"durationMs":3}})");
    EXPECT_EQ(from_text<Media>(write_text(v)), v);
}

}  // namespace
}  // namespace velmora::api::json
