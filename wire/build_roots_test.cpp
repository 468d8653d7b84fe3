#include "wire/build_roots.h"

#include <gtest/gtest.h>

namespace velmora::wire {
namespace {

TEST(BuildRoots, TextFormAndRefusals) {
    std::array<crypto::Ed25519KeyPair, 3> keys = {
        crypto::ed25519_generate(), crypto::ed25519_generate(), crypto::ed25519_generate()};
    std::string text = to_hex(keys[0].public_key) + "," + to_hex(keys[1].public_key) + "," +
                       to_hex(keys[2].public_key);
    auto roots = parse_trust_roots_text(text);
    ASSERT_TRUE(roots);
    EXPECT_EQ(roots->keys[2], keys[2].public_key);
    std::string dup = to_hex(keys[0].public_key) + "," + to_hex(keys[1].public_key) + "," +
                      to_hex(keys[0].public_key);
    for (const std::string& bad : {std::string(), dup, text + ",", text.substr(0, 130), text + "0"})
        EXPECT_EQ(parse_trust_roots_text(bad).error().kind, WireErrorKind::WeakTrustRoot) << bad;
    EXPECT_EQ(trust_roots_refusal(WireError{WireErrorKind::WeakTrustRoot, 0, {}}),
              "trust roots: weak or placeholder trust root");
    // The test build carries no roots: tests make their own.
    EXPECT_FALSE(built_in_trust_roots().has_value());
    EXPECT_FALSE(built_in_release_key().has_value());
}

}  // namespace
}  // namespace velmora::wire
