#include "core/vault/view_codes/view_codes.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::vault {
namespace {

template <class T>
std::string text_of(const T& v) {
    return json::write_text(v);
}

TEST(ViewCodes, EnumTexts) {
    EXPECT_EQ(text_of(std::optional<BluetoothWhy>{}), "null");
    EXPECT_EQ(text_of(std::optional(BluetoothWhy::PermissionDenied)), "\"permissionDenied\"");
    EXPECT_EQ(text_of(DegradedReason::Jitter), "\"Jitter\"");
    EXPECT_EQ(text_of(LinkRoute::Punched), "\"punched\"");
    EXPECT_EQ(text_of(CallRoute::RelayForward), "\"relayForward\"");
    EXPECT_EQ(text_of(DmSendCause::NoSession), "\"noSession\"");
    EXPECT_EQ(text_of(StandingTier::CoolOff), "\"coolOff\"");
    EXPECT_EQ(text_of(SecurityAlertKind::ChannelKeyContradicted), "\"channelKeyContradicted\"");
    EXPECT_EQ(text_of(RelayNotice::NoRelayForwards), "\"noRelayForwards\"");
    EXPECT_EQ(text_of(ActivityKind::Announce), "\"announce\"");
    EXPECT_EQ(*json::read_text<ScheduleAction>("\"pin\""), ScheduleAction::Pin);
    EXPECT_FALSE(json::read_text<ScheduleAction>("\"Pin\""));
    EXPECT_EQ(*json::read_text<ActivityKind>("{\"reply\":null}"), ActivityKind::Reply);
    EXPECT_EQ(*json::read_text<StartOutcome>("\"peerPredates\""), StartOutcome::PeerPredates);
    EXPECT_EQ(*json::read_text<StopOutcome>("\"connectionLost\""), StopOutcome::ConnectionLost);
}

TEST(ViewCodes, VerdictsAndCauses) {
    EXPECT_EQ(*match_clock_verdict("Verified"), 1u);
    EXPECT_FALSE(match_clock_verdict("verified"));
    EXPECT_EQ(*read_clock_verdict(json::Json("ClockSampleRejected")),
              ClockVerdict::ClockSampleRejected);
    EXPECT_FALSE(read_clock_verdict(json::Json(1)));
    EXPECT_EQ(*match_refusal_cause("unknownAccess"), 4u);
    auto bad = match_refusal_cause("UnknownAccess");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text,
              "unknown variant `UnknownAccess`, expected one of `groupFull`, `idTaken`, "
              "`notPermitted`, `notMember`, `unknownAccess`, `expired`, `other`");
}

TEST(ViewCodes, LocationAndMovePhase) {
    EXPECT_EQ(*read_location_choice(*json::parse("\"default\"")),
              LocationChoice{LocationDefault{}});
    EXPECT_EQ(*read_location_choice(*json::parse("{\"default\":null}")),
              LocationChoice{LocationDefault{}});
    EXPECT_FALSE(read_location_choice(*json::parse("\"folder\"")));
    EXPECT_EQ(*read_location_choice(*json::parse("{\"folder\":\"/v\"}")),
              LocationChoice{LocationFolder{"/v"}});
    EXPECT_FALSE(read_location_choice(*json::parse("7")));
    EXPECT_EQ(*read_move_phase(*json::parse("{\"pending\":\"default\"}")),
              MovePhase{MovePending{LocationDefault{}}});
    EXPECT_FALSE(read_move_phase(*json::parse("\"pending\"")));
    EXPECT_EQ(*read_move_phase(*json::parse("\"idle\"")), MovePhase{MoveIdle{}});
    EXPECT_EQ(fmt_folder_choice(LocationFolder{"/v"}), "{\n  \"folder\": \"/v\"\n}");
}

TEST(ViewCodes, FieldWriter) {
    ObjectWriter w;
    w.field("reactions", std::vector<std::string>{});
    w.field("thread", std::optional<std::string>{});
    w.code_field("carrier", true, "udp", "tcp");
    w.number_field("pingBudget", std::numeric_limits<double>::infinity());
    w.number_field("other", 1.5);
    fmt_unlock_denied(w, 4, 1, 30);
    EXPECT_EQ(std::move(w).finish(),
              "{\"reactions\":[],\"thread\":null,\"carrier\":\"tcp\",\"pingBudget\":null,"
              "\"other\":1.5,\"failures\":4,\"attemptsLeft\":1,\"retryAfterS\":30}");
    EXPECT_EQ(match_field(kShipNoteFields, "checksTotal"), 7u);
    EXPECT_EQ(match_field(kShipNoteFields, "extra"), 8u);
    EXPECT_EQ(match_field(kThreadReplyFields, "silent"), 6u);
}

}  // namespace
}  // namespace velmora::vault
