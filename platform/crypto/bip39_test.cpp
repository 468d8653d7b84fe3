#include "platform/crypto/bip39.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

std::string text_of(const SecretBytes& b) {
    return std::string(b.begin(), b.end());
}
Bytes bytes_of(const SecretBytes& b) {
    return Bytes(b.begin(), b.end());
}

TEST(Bip39, WordListIsTheEnglishFileInOrder) {
    std::istringstream file(testing::read_text("bip39/english.txt"));
    std::string word;
    std::size_t i = 0;
    while (file >> word) {
        ASSERT_LT(i, 2048u);
        EXPECT_EQ(bip39_english()[i], word);
        EXPECT_EQ(bip39_index(word), static_cast<int>(i));
        ++i;
    }
    EXPECT_EQ(i, 2048u);
    for (std::string_view bad :
         {"", "Abandon", "ABANDON", "abandon ", "abando", "abandonx", "zoo\n", "zzz", "aaa"}) {
        EXPECT_EQ(bip39_index(bad), -1) << bad;
    }
}

TEST(Bip39, EveryEnglishVectorBothWaysAndItsSeed) {
    auto vectors = testing::read_json("bip39/vectors.json")["english"];
    ASSERT_EQ(vectors.size(), 24u);
    std::size_t with_24_words = 0;
    for (const auto& v : vectors) {
        Bytes entropy = testing::hex(v[0].get<std::string>());
        std::string mnemonic = v[1].get<std::string>();
        SCOPED_TRACE(mnemonic);
        auto words = bip39_encode(entropy);
        ASSERT_TRUE(words);
        EXPECT_EQ(text_of(*words), mnemonic);
        auto back = bip39_decode(mnemonic);
        ASSERT_TRUE(back);
        EXPECT_EQ(bytes_of(*back), entropy);
        auto seed = bip39_seed(mnemonic, "TREZOR");
        EXPECT_EQ(to_hex(seed.view()), v[2].get<std::string>());
        if (entropy.size() == 32) ++with_24_words;
    }
    EXPECT_GE(with_24_words, 1u);
}

TEST(Bip39, DecodingSplitsOnRunsOfAsciiWhiteSpace) {
    Bytes entropy(32);
    for (std::size_t i = 0; i < 32; ++i) entropy[i] = static_cast<uint8_t>(i * 9 + 1);
    std::string phrase = text_of(*bip39_encode(entropy));
    std::string spaced;
    const char* seps[] = {"  ", "\t", "\n", "\r\n", " \v\f "};
    std::size_t k = 0;
    for (char c : phrase) {
        if (c == ' ')
            spaced += seps[k++ % std::size(seps)];
        else
            spaced += c;
    }
    EXPECT_EQ(bytes_of(*bip39_decode("\n\t " + spaced + " \n")), entropy);
}

TEST(Bip39, RoundTripsEveryEntropySize) {
    for (std::size_t n : {16u, 20u, 24u, 28u, 32u}) {
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xff}, uint8_t{0xa5}}) {
            Bytes entropy(n, fill);
            entropy[n / 2] ^= static_cast<uint8_t>(n);
            auto words = bip39_encode(entropy);
            ASSERT_TRUE(words);
            std::size_t spaces =
                static_cast<std::size_t>(std::count(words->begin(), words->end(), ' '));
            EXPECT_EQ(spaces + 1, n * 3 / 4);
            EXPECT_EQ(bytes_of(*bip39_decode(text_of(*words))), entropy);
        }
    }
}

TEST(Bip39, RefusesBadEntropyLengths) {
    for (std::size_t n : {0u, 4u, 12u, 15u, 17u, 30u, 33u, 36u, 64u}) {
        EXPECT_EQ(bip39_encode(Bytes(n, 1)).error(), Bip39Error::BadEntropyLength) << n;
    }
}

TEST(Bip39, RefusesBadPhrases) {
    const std::string valid = text_of(*bip39_encode(Bytes(32, 0x42)));
    const std::string first23 = valid.substr(0, valid.rfind(' '));
    std::string abandon11, abandon25;
    for (int i = 0; i < 11; ++i) abandon11 += "abandon ";
    for (int i = 0; i < 25; ++i) abandon25 += "abandon ";
    struct Case {
        std::string text;
        Bip39Error want;
    } cases[] = {
        {"", Bip39Error::BadWordCount},
        {"   \n", Bip39Error::BadWordCount},
        {first23, Bip39Error::BadWordCount},
        {valid + " abandon", Bip39Error::BadWordCount},
        {abandon11, Bip39Error::BadWordCount},
        {abandon25, Bip39Error::BadWordCount},
        {abandon11 + "abandon abandon", Bip39Error::BadWordCount},
        {first23 + " Zoo", Bip39Error::UnknownWord},
        {first23 + " ZOO", Bip39Error::UnknownWord},
        {first23 + " zoo.", Bip39Error::UnknownWord},
        {first23 + " xyzzy", Bip39Error::UnknownWord},
        {first23 + " zoo\xc2\xa0", Bip39Error::UnknownWord},  // a non-ASCII space stays in the word
        {first23 + std::string(" zo\0o", 5), Bip39Error::UnknownWord},
        {"Abandon" + valid.substr(valid.find(' ')), Bip39Error::UnknownWord},
    };
    for (const auto& c : cases) {
        auto r = bip39_decode(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.want) << c.text;
        EXPECT_FALSE(to_text(r.error()).empty());
    }
    // A hostile megabyte of words stops at the 25th.
    std::string flood;
    for (int i = 0; i < 200000; ++i) flood += "zoo ";
    EXPECT_EQ(bip39_decode(flood).error(), Bip39Error::BadWordCount);
}

// Of all 2048 choices of the last word, exactly those whose checksum bits match pass: 8 for
// 24 words (3 entropy bits in the last word) and 128 for 12 words (7 entropy bits).
TEST(Bip39, ChecksumAdmitsOnlyTheMatchingLastWords) {
    for (std::size_t n : {32u, 16u}) {
        const std::string valid = text_of(*bip39_encode(Bytes(n, 0x37)));
        const std::string head = valid.substr(0, valid.rfind(' ') + 1);
        std::size_t accepted = 0;
        for (auto word : bip39_english()) {
            auto r = bip39_decode(head + std::string(word));
            if (r) {
                ++accepted;
                EXPECT_EQ(text_of(*bip39_encode(view(*r))), head + std::string(word));
            } else {
                EXPECT_EQ(r.error(), Bip39Error::BadChecksum);
            }
        }
        EXPECT_EQ(accepted, n == 32 ? 8u : 128u);
    }
}

TEST(Bip39, SeedDependsOnPassphrase) {
    const std::string phrase = text_of(*bip39_encode(Bytes(32, 7)));
    EXPECT_FALSE(bip39_seed(phrase, "") == bip39_seed(phrase, "TREZOR"));
    EXPECT_TRUE(bip39_seed(phrase, "") == bip39_seed(phrase, ""));
    EXPECT_FALSE(bip39_seed("", "") == bip39_seed(phrase, ""));
}

}  // namespace
}  // namespace velmora::crypto
