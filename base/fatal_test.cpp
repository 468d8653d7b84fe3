#include "base/fatal.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FatalDeathTest, LogsTheTextAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fatal("broken invariant: table out of order"),
                 "fatal: broken invariant: table out of order");
}

}  // namespace
}  // namespace velmora
