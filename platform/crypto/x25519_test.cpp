#include "platform/crypto/x25519.h"

#include <gtest/gtest.h>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using velmora::testing::hex;

// RFC 7748 section 6.1.
TEST(X25519, KnownKeyPairsAndAgreement) {
    auto alice = x25519_keypair_from(
        X25519Secret(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")));
    auto bob = x25519_keypair_from(
        X25519Secret(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")));
    EXPECT_EQ(to_hex(alice.public_key),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(bob.public_key),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    auto ab = x25519(alice.secret, bob.public_key);
    auto ba = x25519(bob.secret, alice.public_key);
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(to_hex(ab->view()),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_TRUE(*ab == *ba);
}

TEST(X25519, GeneratedPartiesAgree) {
    auto a = x25519_generate();
    auto b = x25519_generate();
    EXPECT_NE(a.public_key, b.public_key);
    auto ab = x25519(a.secret, b.public_key);
    auto ba = x25519(b.secret, a.public_key);
    ASSERT_TRUE(ab && ba);
    EXPECT_TRUE(*ab == *ba);
}

// Every case of the vector file. The "acceptable" cases are peer keys on the twist, non-canonical
// encodings (u >= p, reduced modulo p as RFC 7748 says) and low-order keys. We accept them all and
// give the file's result, except where that result is all zeros: that is refused, always.
TEST(X25519, VectorFile) {
    auto doc = velmora::testing::read_json("wycheproof/x25519_test.json");
    int count = 0;
    int refused = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            ++count;
            SCOPED_TRACE(t["tcId"].get<int>());
            Bytes priv = hex(t["private"].get<std::string>());
            Bytes pub = hex(t["public"].get<std::string>());
            Bytes shared = hex(t["shared"].get<std::string>());
            ASSERT_EQ(priv.size(), 32u);
            ASSERT_EQ(pub.size(), 32u);
            ASSERT_NE(t["result"], "invalid");
            auto got = x25519(X25519Secret(priv), X25519Public(*from_hex_array<32>(to_hex(pub))));
            if (shared == Bytes(32, 0)) {
                ++refused;
                EXPECT_EQ(got.error(), PrimitiveError::ZeroSharedSecret);
            } else {
                ASSERT_TRUE(got);
                EXPECT_EQ(to_hex(got->view()), to_hex(shared));
            }
        }
    }
    EXPECT_EQ(count, doc["numberOfTests"].get<int>());
    EXPECT_EQ(refused, 31);
}

}  // namespace
}  // namespace velmora::crypto
