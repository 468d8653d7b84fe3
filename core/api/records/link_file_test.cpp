#include "core/api/records/link_file.h"

#include <gtest/gtest.h>

#include "base/base58.h"
#include "core/api/json/test_support.h"

namespace velmora::api {
namespace {

using json::testing::from_text;
using json::testing::text_error;

const std::string kG = base58_encode(Bytes(32, 0x11));
const std::string kP = base58_encode(Bytes(32, 0x22));

TEST(LinkFile, Entries) {
    Id32 g, p;
    g.fill(0x11);
    p.fill(0x22);
    auto serve = [&](std::string_view third) {
        return R"({"role":"serve","group":")" + kG + R"(","peer":")" + kP + R"(",)" +
               std::string(third) + "}";
    };
    EXPECT_EQ(from_text<LinkFile>(serve(R"("target":65535)")), LinkFile(LinkServe{g, p, 65535}));
    EXPECT_EQ(text_error<LinkFile>(serve(R"("target":65536)")),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(from_text<LinkFile>(R"({"group":")" + kG + R"(","role":"connect","peer":")" + kP +
                                  R"(","port":0})"),
              LinkFile(LinkConnect{g, p, 0}));
    EXPECT_EQ(text_error<LinkFile>(R"({"role":"connect","group":")" + kG + R"(","peer":")" + kP +
                                   R"(","target":1})"),
              "missing field `port`");
    EXPECT_EQ(text_error<LinkFile>(R"({"role":"serve","target":1})"), "missing field `group`");
    EXPECT_EQ(text_error<LinkFile>(R"({"role":"serve","role":"serve","target":1})"),
              "duplicate field `role`");
    EXPECT_EQ(from_text<LinkFile>(R"(["serve",")" + kG + R"(",")" + kP + R"(",80])"),
              LinkFile(LinkServe{g, p, 80}));
    EXPECT_EQ(text_error<LinkFile>(R"(["serve",")" + kG + R"(",")" + kP + R"("])"),
              "invalid length 2, expected struct variant LinkFile::Serve with 3 elements");
    EXPECT_EQ(text_error<LinkFile>(R"("serve")"),
              R"(invalid type: string "serve", expected internally tagged enum LinkFile)");
}

TEST(LinkFile, EventPieces) {
    EXPECT_EQ(json::write_text(ChannelNotCreatedCause::Other), R"("other")");
    EXPECT_EQ(json::write_text(TranscribeDownloadProgress{0, 0}), R"({"received":0,"total":0})");
    EXPECT_EQ(json::write_text(TranscribeDownloadProgress{0, UINT64_MAX}),
              R"({"received":0,"total":18446744073709551615})");
}

}  // namespace
}  // namespace velmora::api
