#include "base/log.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using L = spdlog::level::level_enum;

TEST(LogFilter, ParsesLevelsAndModules) {
    struct Case {
        const char* text;
        L default_level;
        const char* module;
        L module_level;
    };
    const Case cases[] = {
        {"debug", L::debug, "vault", L::debug},
        {"vault=debug,warn", L::warn, "vault", L::debug},
        {"warn,vault=trace", L::warn, "vault", L::trace},
        {" net = info , error ", L::err, "net.quic", L::info},
        {"net=info,net.quic=trace", L::warn, "net.quic", L::trace},
        {"net=info", L::warn, "network", L::warn},  // a prefix only counts at a dot
        {"off", L::off, "vault", L::off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto f = parse_log_filter(c.text);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->default_level, c.default_level);
        EXPECT_EQ(f->level_for(c.module), c.module_level);
    }
}

TEST(LogFilter, RefusesNonsense) {
    for (const char* text : {"", "loud", "vault=", "=debug", "vault=loud,warn"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_log_filter(text));
    }
}

TEST(Logging, ModuleLoggersTakeTheInstalledLevels) {
    install_logging("vault=debug,error");
    EXPECT_EQ(logger("vault")->level(), L::debug);
    EXPECT_EQ(logger("net")->level(), L::err);
    EXPECT_EQ(logger("vault").get(), logger("vault").get());
    install_logging("info");  // existing loggers follow a new filter
    EXPECT_EQ(logger("vault")->level(), L::info);
    install_logging("nonsense");  // an invalid filter changes nothing
    EXPECT_EQ(logger("vault")->level(), L::info);
}

}  // namespace
}  // namespace velmora
