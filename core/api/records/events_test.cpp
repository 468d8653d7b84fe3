#include "core/api/records/events.h"

#include <gtest/gtest.h>

#include "base/base58.h"
#include "core/api/json/test_support.h"
#include "core/api/json/value.h"

namespace velmora::api {
namespace {

using json::testing::from_text;
using json::testing::text_error;

Id32 id_of(uint8_t fill) {
    Id32 id;
    id.fill(fill);
    return id;
}
const std::string kG = base58_encode(Bytes(32, 0x11));

// One sample of every kind, so that each is written and read back.
std::vector<Event> every_kind() {
    std::vector<Event> out;
    auto raw = [](std::string_view text) { return json::RawJson(json::Json::parse(text)); };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.push_back(Event(std::in_place_index<I>)), ...);
    }
    (std::make_index_sequence<std::variant_size_v<Event>>{});
    out[0] = ev::GroupLifecycle{id_of(1), {}, raw(R"({"phase":"ready"})"), {}};
    out[6] = ev::MessageUpserted{raw(R"({"id":"x","body":[1,2]})"), true, false, true, false};
    out[7] = ev::MessageDelivery{wire::ConvMe{}, id_of(2), DeliveryState::ReDelivered};
    out[18] = ev::Typing{wire::ConvChannel{id_of(1), 3}, id_of(2), true};
    out[29] = ev::TransferProgress{id_of(3), UINT64_MAX, 5, false, true};
    out[36] = ev::SecurityAlert{SecurityAlertKind::ForgedPresence, id_of(1), {}};
    return out;
}

TEST(Event, Writers) {
    Event typing = ev::Typing{wire::ConvMe{}, id_of(0x11), true};
    EXPECT_EQ(json::write_text(typing),
              R"({"type":"typing","conv":"Me","ghost":")" + kG + R"(","active":true})");
    EXPECT_EQ(json::dump(json::to_value(typing)),
              R"({"active":true,"conv":"Me","ghost":")" + kG + R"(","type":"typing"})");
    EXPECT_EQ(event_text(Event(ev::Lagged{})), R"({"type":"lagged"})");
    Event lifecycle = ev::GroupLifecycle{{}, {}, json::RawJson(json::Json("x")), {}};
    EXPECT_EQ(json::write_text(lifecycle),
              R"({"type":"groupLifecycle","group":null,"join":null,"phase":"x","route":null})");
    Event refused = ev::ChannelNotCreated{id_of(0x11), 2, ChannelNotCreatedCause::Other};
    EXPECT_EQ(json::write_text(refused), R"({"type":"channelNotCreated","group":")" + kG +
                                             R"(","channel":2,"cause":"other"})");
    EXPECT_EQ(event_type_name(refused), "channelNotCreated");
    EXPECT_EQ(event_kind("screenState"), 56u);
    EXPECT_EQ(event_kind("ScreenState"), std::nullopt);
}

TEST(Event, EveryKindInBothForms) {
    for (const auto& e : every_kind()) {
        std::string text = json::write_text(e);
        auto back = from_text<Event>(text);
        ASSERT_TRUE(back) << text << ": " << back.error().text;
        EXPECT_EQ(json::write_text(*back), text);
        auto value = json::parse_value(text, json::Limits{});
        ASSERT_TRUE(value);
        EXPECT_EQ(value->value, json::to_value(e)) << text;
        EXPECT_EQ(from_text<Event>(json::dump(json::to_value(e))), back) << text;
    }
}

TEST(Event, Reader) {
    EXPECT_EQ(from_text<Event>(R"({"type":"lagged","extra":1})"), Event(ev::Lagged{}));
    Event withdrawn = ev::InvitesWithdrawn{id_of(0x11), {}};
    EXPECT_EQ(
        from_text<Event>(R"({"group":")" + kG + R"(","type":"invitesWithdrawn","invites":[]})"),
        withdrawn);
    EXPECT_EQ(from_text<Event>(R"(["typing","Me",")" + kG + R"(",true])"),
              Event(ev::Typing{wire::ConvMe{}, id_of(0x11), true}));
    EXPECT_EQ(text_error<Event>(R"(["lagged",1])"),
              "invalid length 1, expected 0 elements in sequence");
    EXPECT_EQ(text_error<Event>(R"({"type":"lagged","type":"lagged"})"), "duplicate field `type`");
    EXPECT_EQ(text_error<Event>(R"({"group":")" + kG + R"("})"), "missing field `type`");
    EXPECT_EQ(text_error<Event>("[]"), "missing field `type`");
    auto unknown = text_error<Event>(R"({"type":"Typing"})");
    EXPECT_EQ(unknown.rfind("unknown variant `Typing`, expected one of `groupLifecycle`, "
                            "`groupChanged`, ",
                            0),
              0u)
        << unknown;
    EXPECT_NE(unknown.find(", `sentinelEffectMoved`, `screenState`"), std::string::npos);
    EXPECT_EQ(text_error<Event>(R"("x")"),
              R"(invalid type: string "x", expected internally tagged enum Event)");
    EXPECT_EQ(text_error<Event>(R"(["groupLifecycle",null,null,"p"])"),
              "invalid length 3, expected struct variant Event::GroupLifecycle with 4 elements");
    EXPECT_EQ(text_error<Event>(R"(["groupLifecycle",null,null,"p",null,5])"),
              "invalid length 5, expected 4 elements in sequence");
    EXPECT_EQ(text_error<Event>(R"({"type":"typing","conv":"Me","active":true})"),
              "missing field `ghost`");
    EXPECT_EQ(text_error<Event>(R"({"type":"lagged"} x)"), "trailing characters");
    std::string deep = R"({"type":"messageUpserted","message":)" + std::string(128, '[');
    EXPECT_EQ(text_error<Event>(deep), "recursion limit exceeded");
    EXPECT_EQ(text_error<Event>(R"({"type":"typing","conv":5})"),
              "invalid type: integer `5`, expected string or map");
}

}  // namespace
}  // namespace velmora::api
