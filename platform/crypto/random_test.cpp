#include "platform/crypto/random.h"

#include <gtest/gtest.h>

namespace velmora::crypto {
namespace {

TEST(Random, FillsTheWholeBufferWithFreshBytes) {
    ByteArray<64> a{};
    ByteArray<64> b{};
    system_random(a);
    system_random(b);
    // Equal 512-bit draws, or a draw that leaves its last 16 bytes zero, would be a broken source.
    EXPECT_NE(a, b);
    EXPECT_NE(to_hex(ByteView(a).last(16)), std::string(32, '0'));
    system_random({});
}

}  // namespace
}  // namespace velmora::crypto
