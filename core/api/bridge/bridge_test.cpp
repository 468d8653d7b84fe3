#include <gtest/gtest.h>

#include "core/api/bridge/call_answer.h"
#include "core/api/bridge/vault_error.h"

namespace velmora::api {
namespace {

namespace v = vault::verr;
using vault::VaultError;

TEST(ApiErrorFromVault, EveryVariant) {
    struct Case {
        VaultError error;
        ApiError want;
    };
    const std::vector<Case> cases = {
        {{v::Locked{}}, ApiError::vault_locked()},
        {{v::WrongPin{1, 4, 0}}, ApiError::unlock_denied({4, 1, 0})},
        {{v::UnlockDelayed{5, 30}}, ApiError::unlock_denied({5, 0, 30})},
        {{v::WeakPin{}}, ApiError::invalid_input("PIN too weak for this device")},
        {{v::DuressTooClose{}},
         ApiError::invalid_input(vault::vault_error_text({v::DuressTooClose{}}))},
        {{v::BadRecovery{}}, ApiError::invalid_input("wrong passphrase or damaged recovery file")},
        {{v::WeakPassphrase{}},
         ApiError::invalid_input("recovery passphrase shorter than 8 characters")},
        {{v::RecoveryConflict{}},
         ApiError::invalid_input(vault::vault_error_text({v::RecoveryConflict{}}))},
        {{v::Unwritable{}}, ApiError::invalid_input("a value that cannot be written was refused")},
        {{v::DuressUnavailable{"t"}}, ApiError::unavailable("t")},
        {{v::DeviceKeyUnavailable{}}, ApiError::device_key_unavailable()},
        {{v::BadKey{}}, ApiError::internal("key builder/table mismatch")},
        {{v::Duress{}}, ApiError::internal("vault corrupted")},
        {{v::Corrupt{}}, ApiError::internal("vault corrupted")},
        {{v::DeviceKey{}}, ApiError::internal("this device's key for the vault could not be read")},
        {vault::box_vault_error({5, "database is locked"}),
         ApiError::internal("database is locked")},
        {{v::DeviceKeyLost{}},
         ApiError::internal("this device no longer holds the key for the vault")},
    };
    for (const auto& c : cases) {
        auto kind = c.error.kind();
        EXPECT_EQ(api_error_from_vault(c.error), c.want) << static_cast<int>(kind);
    }
    EXPECT_EQ(json::write_text(api_error_from_vault({v::DeviceKeyUnavailable{}})),
              R"({"kind":"deviceKeyUnavailable"})");
    // An I/O text naming a path that is not UTF-8 gives valid JSON.
    auto io = api_error_from_vault(
        {v::Io{env::IoError::make(env::IoKind::Other, "cannot open /data/a\xff")}});
    EXPECT_EQ(io.kind, ApiErrorKind::Internal);
    auto io_text = json::write_text(io);
    EXPECT_NE(io_text.find("/data/a\xef\xbf\xbd"), std::string::npos) << io_text;
    EXPECT_TRUE(json::parse_value(io_text, json::Limits{}));
    // A store text holding a byte that is not UTF-8 still gives valid JSON.
    auto bad = api_error_from_vault(vault::box_vault_error({1, "disk \xff gone"}));
    EXPECT_EQ(json::write_text(bad),
              "{\"kind\":\"internal\",\"message\":\"disk \xef\xbf\xbd gone\"}");
}

const std::string kMismatch =
    "The two devices don't speak the same version of Velmora. Update it on both.";

TEST(CallAnswer, SizeRuleOnTheFinalBytes) {
    const std::size_t overhead = std::string(R"({"Ok":""})").size();
    std::string exact(524288 - overhead, 'a');
    auto body = call_answer_body(CallOk{json::Json(exact)});
    EXPECT_EQ(body.size(), 524288u);
    EXPECT_EQ(body.substr(0, 7), R"({"Ok":")");
    auto over = call_answer_body(CallOk{json::Json(exact + "a")});
    EXPECT_EQ(
        over,
        R"({"Err":{"kind":"unavailable","message":"The answer was too large to send to this device."}})");
}

TEST(CallAnswer, ResultNotUtf8StillValidJson) {
    auto body = call_answer_body(CallOk{json::Json("file a\xff")});
    EXPECT_EQ(body, "{\"Ok\":\"file a\xef\xbf\xbd\"}");
    EXPECT_TRUE(std::holds_alternative<CallOk>(read_call_answer(1, body)));
}

TEST(CallAnswer, ReadBack) {
    json::Json result = {{"b", 1}, {"a", {1, 2}}};
    auto ok = read_call_answer(1, call_answer_body(CallOk{result}));
    ASSERT_TRUE(std::holds_alternative<CallOk>(ok));
    EXPECT_EQ(std::get<CallOk>(ok).result, result);
    for (const auto& e :
         {ApiError::not_found("x"), ApiError::vault_locked(), ApiError::unlock_denied({1, 2, 3}),
          ApiError::group_not_ready(GroupNotReadyReason::Rejoining)}) {
        auto back = read_call_answer(1, call_answer_body(e));
        ASSERT_TRUE(std::holds_alternative<ApiError>(back));
        EXPECT_EQ(std::get<ApiError>(back), e);
    }
    const ApiError mismatch = ApiError::unavailable(kMismatch);
    std::string big = R"({"Ok":")" + std::string(524289, 'a') + R"("})";
    for (auto [status, body] : std::vector<std::pair<uint8_t, std::string>>{
             {2, R"({"Ok":1})"},
             {1, big},
             {1, R"({"Ok":1,"Err":{"kind":"vaultLocked"}})"},
             {1, "{}"},
             {1, "[1]"},
             {1, "not json"},
             {1, ""},
             {1, R"({"Err":{"kind":"nope"}})"},
             {1, R"({"Ok":1,"Ok":2})"},
             {1, R"({"ok":1})"},
         }) {
        auto r = read_call_answer(status, body);
        ASSERT_TRUE(std::holds_alternative<ApiError>(r)) << body.substr(0, 40);
        EXPECT_EQ(std::get<ApiError>(r), mismatch) << body.substr(0, 40);
    }
}

}  // namespace
}  // namespace velmora::api
