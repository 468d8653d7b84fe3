#include "core/api/records/api_error.h"

#include <gtest/gtest.h>

#include "core/api/json/test_support.h"
#include "core/api/json/value.h"

namespace velmora::api {
namespace {

using json::dump;
using json::to_value;
using json::write_text;

std::string read_error(std::string_view text) {
    auto r = json::read_text<ApiError>(text, json::Limits{});
    if (r) return "<read>";
    EXPECT_TRUE(json::testing::has_position(r.error())) << r.error().text;
    return json::testing::bare(r.error());
}

TEST(ApiError, Writers) {
    EXPECT_EQ(write_text(ApiError::vault_locked()), R"({"kind":"vaultLocked"})");
    EXPECT_EQ(write_text(ApiError::no_direct_path()), R"({"kind":"noDirectPath"})");
    EXPECT_EQ(write_text(ApiError::device_key_unavailable()), R"({"kind":"deviceKeyUnavailable"})");
    EXPECT_EQ(dump(to_value(ApiError::address_hidden())), R"({"kind":"addressHidden"})");
    EXPECT_EQ(write_text(ApiError::not_found("x")), R"({"kind":"notFound","message":"x"})");
    auto denied = ApiError::unlock_denied({7, 0, 30});
    EXPECT_EQ(
        write_text(denied),
        R"({"kind":"unlockDenied","message":{"failures":7,"attemptsLeft":0,"retryAfterS":30}})");
    EXPECT_EQ(
        dump(to_value(denied)),
        R"({"kind":"unlockDenied","message":{"attemptsLeft":0,"failures":7,"retryAfterS":30}})");
    EXPECT_EQ(write_text(ApiError::group_not_ready(GroupNotReadyReason::Paused)),
              R"({"kind":"groupNotReady","message":"paused"})");
    EXPECT_EQ(write_text(ApiError::invalid_input("")), R"({"kind":"invalidInput","message":""})");
    EXPECT_EQ(json::read_text<ApiError>(R"({"kind":"invalidInput","message":""})"),
              ApiError::invalid_input(""));
    // Operating-system text that is not UTF-8 is repaired when the error is made.
    auto io = ApiError::internal("open /tmp/a\xff");
    EXPECT_EQ(io.message(), "open /tmp/a\xef\xbf\xbd");
    EXPECT_TRUE(json::parse_value(write_text(io), json::Limits{}));
}

TEST(ApiError, Texts) {
    EXPECT_EQ(api_error_text(ApiError::unlock_denied({5, 2, 30})),
              "unlock refused after 5 failed attempts; retry in 30 s");
    EXPECT_EQ(api_error_text(ApiError::vault_locked()), "vault locked");
    EXPECT_EQ(api_error_text(ApiError::no_direct_path()), "No direct path");
    EXPECT_EQ(api_error_text(ApiError::device_key_unavailable()),
              "this device's key for the vault is not available right now");
    EXPECT_EQ(api_error_text(ApiError::address_hidden()),
              "this device hides its address, so it cannot make a link that carries it");
    EXPECT_EQ(api_error_text(ApiError::group_not_ready(GroupNotReadyReason::CatchingUp)),
              "This group is still catching up.");
    EXPECT_EQ(api_error_text(ApiError::group_not_ready(GroupNotReadyReason::Rejoining)),
              "This group is rejoining, so it cannot take that yet.");
    EXPECT_EQ(api_error_text(ApiError::group_not_ready(GroupNotReadyReason::Paused)),
              "This group is paused because it moved on without this device. Join it again with a "
              "new invite.");
    EXPECT_EQ(api_error_text(ApiError::group_not_ready(GroupNotReadyReason::Left)),
              "You have left this group.");
    EXPECT_EQ(api_error_text(ApiError::invalid_input("That message is not a poll")),
              "That message is not a poll");

    EXPECT_EQ(trace_label(ApiError::group_not_ready(GroupNotReadyReason::Paused)),
              "groupNotReady.paused");
    EXPECT_EQ(trace_label(ApiError::not_found("secret name")), "notFound");
    EXPECT_EQ(trace_label(ApiError::unlock_denied({7, 0, 30})), "unlockDenied");

    EXPECT_EQ(diagnostic_text(ApiError::not_found("x")), R"(NotFound("x"))");
    EXPECT_EQ(diagnostic_text(ApiError::group_not_ready(GroupNotReadyReason::Paused)),
              "GroupNotReady(Paused)");
    EXPECT_EQ(diagnostic_text(ApiError::unlock_denied({7, 0, 30})),
              "UnlockDenied { failures: 7, attempts_left: 0, retry_after_s: 30 }");
    EXPECT_EQ(diagnostic_text(ApiError::vault_locked()), "VaultLocked");
    // Caller text cannot forge a log line.
    auto forged = diagnostic_text(ApiError::not_found("unknown command x\nINFO forged \"y\""));
    EXPECT_EQ(forged, R"(NotFound("unknown command x\nINFO forged \"y\""))");
    EXPECT_EQ(forged.find('\n'), std::string::npos);
}

TEST(ApiError, Reader) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    for (
        auto c : {
            Case{R"("NotFound")",
                 R"(invalid type: string "NotFound", expected adjacently tagged enum ApiError)"},
            Case{R"({"kind":"NotFound","message":"x"})",
                 "unknown variant `NotFound`, expected one of `invalidInput`, `unauthorized`, "
                 "`unlockDenied`, `vaultLocked`, `notFound`, `unreachable`, `noDirectPath`, "
                 "`unavailable`, `deviceKeyUnavailable`, `addressHidden`, `groupNotReady`, "
                 "`moderationLimit`, `internal`"},
            Case{R"({"kind":"notFound"})", "missing field `message`"},
            Case{R"({"message":"x"})", "missing field `kind`"},
            Case{R"({"kind":"vaultLocked","message":"x"})",
                 R"(invalid type: string "x", expected unit variant ApiError::VaultLocked)"},
            Case{R"({"kind":"notFound","kind":"notFound","message":"x"})",
                 "duplicate field `kind`"},
            Case{R"({"kind":"notFound","message":"x","message":"y"})", "duplicate field `message`"},
            Case{R"({"kind":"unlockDenied","message":[7,0,30]})",
                 "invalid type: sequence, expected struct variant ApiError::UnlockDenied"},
            Case{
                R"({"kind":"unlockDenied","message":{"failures":7,"attemptsLeft":256,"retryAfterS":1}})",
                "invalid value: integer `256`, expected u8"},
            Case{
                R"({"kind":"unlockDenied","message":{"failures":-1,"attemptsLeft":0,"retryAfterS":1}})",
                "invalid value: integer `-1`, expected u32"},
            Case{R"({"kind":"unlockDenied","message":{"failures":1}})",
                 "missing field `attemptsLeft`"},
            Case{R"({"kind":"groupNotReady","message":"Paused"})",
                 "unknown variant `Paused`, expected one of `catchingUp`, `rejoining`, `paused`, "
                 "`left`"},
            Case{R"(["vaultLocked"])",
                 "invalid length 1, expected adjacently tagged enum ApiError"},
            Case{R"(["internal","m",1])", "invalid length 3, expected 2 elements in sequence"},
            Case{R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
            Case{"5", "invalid type: integer `5`, expected adjacently tagged enum ApiError"},
        })
        EXPECT_EQ(read_error(c.text), c.want) << c.text;

    // The message may come first; extra keys are skipped.
    EXPECT_EQ(read_error(R"({"message":5,"kind":"notFound"})"),
              read_error(R"({"kind":"notFound","message":5})"));
    EXPECT_EQ(json::read_text<ApiError>(R"({"x":[1],"message":"m","kind":"notFound"})"),
              ApiError::not_found("m"));
    EXPECT_EQ(json::read_text<ApiError>(R"({"kind":"vaultLocked"})"), ApiError::vault_locked());
    EXPECT_EQ(json::read_text<ApiError>(R"({"kind":"vaultLocked","message":null})"),
              ApiError::vault_locked());
    EXPECT_EQ(json::read_text<ApiError>(R"({"kind":{"vaultLocked":null}})"),
              ApiError::vault_locked());
    EXPECT_EQ(json::read_text<ApiError>(R"(["internal","m"])"), ApiError::internal("m"));
    EXPECT_EQ(
        json::read_text<ApiError>(
            R"({"kind":"unlockDenied","message":{"z":1,"retryAfterS":30,"attemptsLeft":0,"failures":7}})"),
        ApiError::unlock_denied({7, 0, 30}));
}

TEST(ApiError, EveryKindRoundTrips) {
    for (const auto& e : {
             ApiError::invalid_input("a"),
             ApiError::unauthorized("b"),
             ApiError::unlock_denied({UINT32_MAX, 255, UINT64_MAX}),
             ApiError::vault_locked(),
             ApiError::not_found("c"),
             ApiError::unreachable("d"),
             ApiError::no_direct_path(),
             ApiError::unavailable("e"),
             ApiError::device_key_unavailable(),
             ApiError::address_hidden(),
             ApiError::group_not_ready(GroupNotReadyReason::Left),
             ApiError::moderation_limit("f"),
             ApiError::internal("g\n\"h\""),
         }) {
        EXPECT_EQ(json::read_text<ApiError>(write_text(e)), e) << write_text(e);
        EXPECT_EQ(json::read_text<ApiError>(dump(to_value(e))), e) << dump(to_value(e));
    }
}

}  // namespace
}  // namespace velmora::api
