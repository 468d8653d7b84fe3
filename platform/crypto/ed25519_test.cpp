#include "platform/crypto/ed25519.h"

#include <gtest/gtest.h>

#include "platform/crypto/x25519.h"
#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using velmora::testing::hex;

Ed25519Public pub_from(std::string_view h) {
    return *from_hex_array<32>(h);
}

// RFC 8032 section 7.1, tests 1 and 3.
TEST(Ed25519, KnownSeedKeyAndSignature) {
    struct Case {
        std::string_view seed, pub, msg, sig;
    } cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
         "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        auto key = ed25519_from_seed(Secret<32>(hex(c.seed)));
        EXPECT_EQ(to_hex(key.public_key), c.pub);
        Bytes msg = hex(c.msg);
        auto sig = ed25519_sign(key, msg);
        EXPECT_EQ(to_hex(sig), c.sig);
        EXPECT_TRUE(ed25519_verify(key.public_key, msg, sig));
        sig[10] ^= 1;
        EXPECT_FALSE(ed25519_verify(key.public_key, msg, sig));
    }
}

TEST(Ed25519, SignatureOfTheWrongLengthFails) {
    auto key = ed25519_generate();
    auto sig = ed25519_sign(key, as_bytes("m"));
    Bytes longer = concat({sig, Bytes{0}});
    EXPECT_TRUE(ed25519_verify(key.public_key, as_bytes("m"), sig));
    EXPECT_FALSE(ed25519_verify(key.public_key, as_bytes("m"), ByteView(sig).first(63)));
    EXPECT_FALSE(ed25519_verify(key.public_key, as_bytes("m"), longer));
    EXPECT_FALSE(ed25519_verify(key.public_key, as_bytes("m"), {}));
}

// Encodings with y >= p name a point a second time (y = 3 is on the curve and not of small order);
// each is refused, so that one key never has two encodings.
TEST(Ed25519, NonCanonicalKeyEncodingsAreRefused) {
    auto key = ed25519_generate();
    auto sig = ed25519_sign(key, as_bytes("m"));
    for (std::string_view enc : {
             "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = 3 + p
             "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = 1 + p
             "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y = 2^255 - 1
         }) {
        EXPECT_FALSE(ed25519_verify(pub_from(enc), as_bytes("m"), sig)) << enc;
    }
    EXPECT_EQ(ed25519_public_to_x25519(
                  pub_from("0100000000000000000000000000000000000000000000000000000000000000"))
                  .error(),
              PrimitiveError::BadPublicKey);
}

// S + L (the group order) satisfies the verification equation exactly like S; strict verification
// refuses it so that signatures are not malleable.
TEST(Ed25519, MalleatedSIsRefused) {
    auto key = ed25519_generate();
    auto sig = ed25519_sign(key, as_bytes("m"));
    const Bytes order = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned sum = sig[32 + i] + order[i] + carry;
        sig[32 + i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);  // S < L < 2^253, so S + L still fits
    EXPECT_FALSE(ed25519_verify(key.public_key, as_bytes("m"), sig));
}

// With A and R the identity and S = 0, [S]B = R + [k]A holds for every message: a verifier that
// takes small-order points would accept this one "signature" for anything.
TEST(Ed25519, SmallOrderKeyAndCommitmentAreRefused) {
    const std::string identity = "01" + std::string(62, '0');
    const std::string zero(64, '0');
    Bytes sig = hex(identity + zero);
    EXPECT_FALSE(ed25519_verify(pub_from(identity), as_bytes("anything"), sig));
    EXPECT_FALSE(ed25519_verify(pub_from(identity), {}, sig));
}

TEST(Ed25519, X25519FormsOfOneKeyPairAgree) {
    auto ed = ed25519_generate();
    auto x_pub = ed25519_public_to_x25519(ed.public_key);
    ASSERT_TRUE(x_pub);
    X25519Secret x_secret = ed25519_seed_to_x25519(ed.seed);
    EXPECT_EQ(x25519_public_key(x_secret), *x_pub);
    // And a Diffie-Hellman exchange with a plain X25519 party works from the converted keys.
    auto other = x25519_generate();
    auto a = x25519(x_secret, other.public_key);
    auto b = x25519(other.secret, *x_pub);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
}

// Every case of the vector file: valid signatures verify, every invalid one (malleable S,
// non-canonical or small-order points, truncated or padded signatures) fails.
TEST(Ed25519, VectorFile) {
    auto doc = velmora::testing::read_json("wycheproof/ed25519_test.json");
    int count = 0;
    for (const auto& group : doc["testGroups"]) {
        Ed25519Public pub = pub_from(group["publicKey"]["pk"].get<std::string>());
        for (const auto& t : group["tests"]) {
            ++count;
            SCOPED_TRACE(t["tcId"].get<int>());
            ASSERT_NE(t["result"], "acceptable");
            bool ok = ed25519_verify(pub, hex(t["msg"].get<std::string>()),
                                     hex(t["sig"].get<std::string>()));
            EXPECT_EQ(ok, t["result"] == "valid");
        }
    }
    EXPECT_EQ(count, doc["numberOfTests"].get<int>());
}

}  // namespace
}  // namespace velmora::crypto
