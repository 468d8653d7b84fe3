#include "base/base58.h"

#include <gtest/gtest.h>

#include "testing/testdata.h"

namespace velmora {
namespace {

TEST(Base58, PublicVectorsBothWays) {
    auto cases = testing::read_json("base58/base58_encode_decode.json");
    ASSERT_EQ(cases.size(), 12u);
    for (const auto& c : cases) {
        Bytes raw = testing::hex(c[0].get<std::string>());
        std::string text = c[1].get<std::string>();
        EXPECT_EQ(base58_encode(raw), text);
        EXPECT_EQ(base58_decode(text), raw) << text;
    }
}

TEST(Base58, LeadingZerosAndOnesCorrespond) {
    EXPECT_EQ(base58_encode(Bytes{0}), "1");
    EXPECT_EQ(base58_encode(Bytes{0, 0, 1}), "112");
    EXPECT_EQ(base58_decode("1"), Bytes{0});
    EXPECT_EQ(base58_decode("112"), (Bytes{0, 0, 1}));
    EXPECT_EQ(base58_encode(Bytes{0, 0, 0x39}), "11z");
    EXPECT_EQ(base58_decode("21"), Bytes{58});
}

TEST(Base58, RoundTripsEveryShapeOfBytes) {
    // Lengths 0..70 with zero prefixes, all-0xff and counting patterns.
    for (std::size_t n = 0; n <= 70; ++n) {
        for (std::size_t zeros : {std::size_t{0}, std::size_t{1}, n / 2, n}) {
            if (zeros > n) continue;
            Bytes ff(n, 0xff), counting(n);
            for (std::size_t i = 0; i < n; ++i) counting[i] = static_cast<uint8_t>(i * 37 + 11);
            for (Bytes* b : {&ff, &counting}) {
                for (std::size_t i = 0; i < zeros; ++i) (*b)[i] = 0;
                auto text = base58_encode(*b);
                EXPECT_EQ(base58_decode(text), *b) << text;
            }
        }
    }
}

TEST(Base58, RefusesCharactersOutsideTheAlphabet) {
    using namespace std::string_view_literals;
    for (std::string_view bad : {"0"sv, "O"sv, "I"sv, "l"sv, "abc "sv, " abc"sv, "ab\ncd"sv, "+"sv,
                                 "a-b"sv, "\xc3\xa9"sv, "2g\0"sv}) {
        EXPECT_FALSE(base58_decode(bad)) << bad;
    }
}

TEST(Base58, HostileLengthIsRefusedAtOnce) {
    EXPECT_TRUE(base58_decode(std::string(kBase58MaxText, 'z')));
    EXPECT_FALSE(base58_decode(std::string(kBase58MaxText + 1, 'z')));
    EXPECT_FALSE(base58_decode(std::string(1 << 20, 'z')));
}

TEST(Base58, IdentifiersMustDecodeToTheirExactWidth) {
    Id32 id{};
    for (std::size_t i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(200 - i);
    auto text = to_base58(id);
    EXPECT_EQ(id_from_base58<Id32>(text), id);

    Id32 zero{};
    EXPECT_EQ(to_base58(zero), std::string(32, '1'));
    EXPECT_EQ(id_from_base58<Id32>(std::string(32, '1')), zero);

    Bytes b31(31, 0x5a), b33(33, 0x5a);
    EXPECT_FALSE(id_from_base58<Id32>(base58_encode(b31)));
    EXPECT_FALSE(id_from_base58<Id32>(base58_encode(b33)));
    EXPECT_FALSE(id_from_base58<Id32>(std::string(31, '1')));
    EXPECT_FALSE(id_from_base58<Id32>(std::string(33, '1')));
    EXPECT_FALSE(id_from_base58<Id32>(""));
    EXPECT_FALSE(id_from_base58<Id32>(text + "0"));

    Id16 small{};
    small[0] = 7;
    EXPECT_EQ(id_from_base58<Id16>(to_base58(small)), small);
    EXPECT_FALSE(id_from_base58<Id16>(text));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The exact-width decoder against the general one, over widths and leading zeros; the encoder
// works in limbs of five digits, so lengths around multiples of five are all covered.
TEST(Base58Exact, AgreesWithTheGeneralDecoder) {
    for (std::size_t n = 1; n <= 40; ++n) {
        for (std::size_t zeros = 0; zeros <= 3 && zeros <= n; ++zeros) {
            Bytes v(n, 0);
            for (std::size_t i = zeros; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + n);
            if (zeros < n && v[zeros] == 0) v[zeros] = 1;
            std::string text = base58_encode(v);
            EXPECT_EQ(base58_decode(text), v) << n << " " << zeros;
            Bytes out(n);
            EXPECT_EQ(base58_decode_exact(text, out), std::nullopt) << text;
            EXPECT_EQ(out, v) << text;
        }
    }
    Bytes four(4);
    EXPECT_EQ(base58_decode_exact("2", four), "expected 4 decoded bytes, got 1");
    EXPECT_EQ(base58_decode_exact("11111", four),
              "buffer provided to decode base58 encoded string into was too small");
    EXPECT_EQ(base58_decode_exact("1\n", four),
              "provided string contained invalid character '\\n' at byte 1");
}

}  // namespace
}  // namespace velmora
