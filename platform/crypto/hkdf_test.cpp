#include "platform/crypto/hkdf.h"

#include <gtest/gtest.h>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using velmora::testing::hex;

// RFC 5869 appendix A.1, step by step.
TEST(Hkdf, ExtractThenExpandKnownAnswer) {
    Bytes ikm(22, 0x0b);
    Bytes salt = hex("000102030405060708090a0b0c");
    Bytes info = hex("f0f1f2f3f4f5f6f7f8f9");
    auto prk = hkdf_sha256_extract(salt, ikm);
    EXPECT_EQ(to_hex(prk.view()),
              "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    auto okm = hkdf_sha256_expand(prk.view(), info, 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(to_hex(view(*okm)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
              "34007208d5b887185865");
}

TEST(Hkdf, ExpandTakesAShortPseudorandomKey) {
    Bytes prk(16);
    for (std::size_t i = 0; i < prk.size(); ++i) prk[i] = static_cast<uint8_t>(i);
    auto okm = hkdf_sha256_expand(prk, as_bytes("info"), 40);
    ASSERT_TRUE(okm);
    EXPECT_EQ(to_hex(view(*okm)),
              "80fead2937e205140e296c7af7d6ebaecc6f0e7f105ce1d370eeefc9676e8551"
              "45da215d495b0edf");
}

TEST(Hkdf, EmptyInputs) {
    EXPECT_EQ(to_hex(hkdf_sha256_extract({}, {}).view()),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(to_hex(view(*hkdf_sha256({}, {}, {}, 32))),
              "eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18");
    EXPECT_EQ(to_hex(view(*hkdf_sha256_expand({}, as_bytes("x"), 32))),
              "ee2a9c0f86d1baecb6aee41ec7cc4b390f0fb6200c5901c817b81f2b0910a450");
}

TEST(Hkdf, OutputLengthLimits) {
    Bytes prk(32, 7);
    EXPECT_EQ(hkdf_sha256_expand(prk, {}, 0)->size(), 0u);
    auto max = hkdf_sha256_expand(prk, {}, 255 * 32);
    ASSERT_TRUE(max);
    // A longer output extends a shorter one.
    EXPECT_EQ(to_hex(ByteView(*max).first(64)), to_hex(view(*hkdf_sha256_expand(prk, {}, 64))));
    EXPECT_EQ(hkdf_sha256_expand(prk, {}, 255 * 32 + 1).error(), PrimitiveError::TooLong);
    EXPECT_EQ(hkdf_sha256(prk, prk, {}, 1 << 20).error(), PrimitiveError::TooLong);
    Bytes out(255 * 32 + 1, 0xaa);
    EXPECT_EQ(hkdf_sha256_expand_into(prk, {}, out).error(), PrimitiveError::TooLong);
}

TEST(Hkdf, VectorFile) {
    auto doc = velmora::testing::read_json("wycheproof/hkdf_sha256_test.json");
    int count = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            ++count;
            SCOPED_TRACE(t["tcId"].get<int>());
            auto got =
                hkdf_sha256(hex(t["salt"].get<std::string>()), hex(t["ikm"].get<std::string>()),
                            hex(t["info"].get<std::string>()), t["size"].get<std::size_t>());
            if (t["result"] == "valid") {
                ASSERT_TRUE(got);
                EXPECT_EQ(to_hex(view(*got)), t["okm"].get<std::string>());
            } else {
                // The only refusals in the file ask for more than 255 blocks.
                EXPECT_EQ(got.error(), PrimitiveError::TooLong);
            }
        }
    }
    EXPECT_EQ(count, doc["numberOfTests"].get<int>());
}

}  // namespace
}  // namespace velmora::crypto
