#include "base/bytes.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "base/base64.h"
#include "base/secret.h"

namespace velmora {
namespace {

TEST(Hex, RoundTripAndRefusals) {
    Bytes b{0x00, 0x01, 0xab, 0xff};
    EXPECT_EQ(to_hex(b), "0001abff");
    EXPECT_EQ(from_hex("0001ABff"), b);
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
    EXPECT_EQ(from_hex(""), Bytes{});
}

TEST(Id32, StrongTypeBasics) {
    Id32 a{}, b{};
    EXPECT_TRUE(a.is_zero());
    b[31] = 1;
    EXPECT_LT(a, b);
    EXPECT_NE(a, b);
    std::unordered_set<Id32> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    static_assert(!std::is_convertible_v<Id16, Id32>);
}

TEST(Base64, StrictBothAlphabets) {
    struct Case {
        std::string_view hex, std, url;
    };
    for (auto c : {Case{"", "", ""}, Case{"66", "Zg", "Zg"}, Case{"666f", "Zm8", "Zm8"},
                   Case{"666f6f", "Zm9v", "Zm9v"}, Case{"fbff", "+/8", "-_8"}}) {
        auto raw = *from_hex(c.hex);
        EXPECT_EQ(base64_encode(raw), c.std);
        EXPECT_EQ(base64url_encode(raw), c.url);
        EXPECT_EQ(base64_decode(c.std), raw);
        EXPECT_EQ(base64url_decode(c.url), raw);
    }
    EXPECT_FALSE(base64_decode("Zg=="));  // padding
    EXPECT_FALSE(base64_decode("Zh"));    // non-zero trailing bits
    EXPECT_FALSE(base64_decode("Z"));     // impossible length
    EXPECT_FALSE(base64url_decode("+/8"));
    EXPECT_FALSE(base64_decode("-_8"));
    EXPECT_FALSE(base64_decode("Zm 9v"));
}

TEST(Secret, WipedOnMoveAndCompareConstantTime) {
    Secret<4> a(ByteView(Bytes{1, 2, 3, 4}));
    Secret<4> b = a.clone();
    EXPECT_TRUE(a == b);
    Secret<4> c = std::move(a);
    EXPECT_EQ(a.view()[0], 0);  // NOLINT: moved-from is wiped on purpose
    EXPECT_TRUE(c == b);
    EXPECT_TRUE(ct_equal(Bytes{}, Bytes{}));
    EXPECT_FALSE(ct_equal(Bytes{1}, Bytes{1, 2}));
}

TEST(SecretBytes, GrowsAndKeepsContent) {
    SecretBytes s;
    for (int i = 0; i < 1000; ++i) s.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(s.size(), 1000u);
    EXPECT_EQ(s[999], static_cast<uint8_t>(999));
}

}  // namespace
}  // namespace velmora
