#include "core/group/mls/leaf.h"

#include <gtest/gtest.h>

#include "platform/crypto/x25519.h"

namespace velmora::group {
namespace {

TEST(LeafRules, SmallOrderChannelKeysAreRefused) {
    Bytes zero(32, 0);
    Bytes one(32, 0);
    one[0] = 1;
    // p - 1 (order 2) in little-endian.
    Bytes minus_one(32, 0xFF);
    minus_one[0] = 0xEC;
    minus_one[31] = 0x7F;
    for (const Bytes& k : {zero, one, minus_one}) EXPECT_FALSE(is_usable_x25519_key(k));
    Secret<32> s;
    s[0] = 7;
    const auto pub = crypto::x25519_public_key(s);
    EXPECT_TRUE(is_usable_x25519_key(ByteView(pub.data(), pub.size())));
    EXPECT_FALSE(is_usable_x25519_key(ByteView(pub.data(), 31)));
}

}  // namespace
}  // namespace velmora::group
