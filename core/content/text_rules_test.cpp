#include "core/content/text_rules.h"

#include <gtest/gtest.h>

#include <random>

#include "base/unicode.h"

namespace velmora::content {
namespace {

std::string rep(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

using Normaliser = std::optional<std::string> (*)(std::string_view);

TEST(ShortText, TheNormalisersCases) {
    struct Case {
        const char* name;
        Normaliser fn;
        std::string in;
        std::optional<std::string> want;
    };
    const std::string rlo = "\u202E", zwj = "\u200D", zwsp = "\u200B", shy = "\u00AD";
    std::vector<Case> cases;
    for (auto [fn, label] : {std::pair{&clean_short_text, "short"}, std::pair{&clean_text_64, "64"},
                             std::pair{&clean_bio_text, "bio"}}) {
        cases.push_back({label, fn, "", std::nullopt});
        cases.push_back({label, fn, " \t  \t", std::nullopt});
        cases.push_back({label, fn, zwj + zwsp + zwj, std::nullopt});
        cases.push_back({label, fn, "ab" + rlo + "cd", "abcd"});
        cases.push_back(
            {label, fn, "\U0001F468" + zwj + "\U0001F469", "\U0001F468" + zwj + "\U0001F469"});
        cases.push_back({label, fn, "co" + shy + "op", "coop"});
    }
    cases.push_back({"short 150 letters", &clean_short_text, rep("x", 150), rep("x", 100)});
    cases.push_back(
        {"short cut in spaces", &clean_short_text, "a" + rep(" ", 120) + "b", "a" + rep(" ", 99)});
    cases.push_back({"64 two-byte letters", &clean_text_64, rep("é", 40), rep("é", 32)});
    cases.push_back({"64 cut after a space", &clean_text_64, rep("x", 63) + " yy", rep("x", 63)});
    cases.push_back({"bio breaks", &clean_bio_text, "a\n\n  b", "a b"});
    cases.push_back({"bio 300 letters", &clean_bio_text, rep("x", 300), rep("x", 190)});
    cases.push_back({"bio only breaks", &clean_bio_text, "\n\r\n\n", std::nullopt});
    cases.push_back({"bio removal joins spaces", &clean_bio_text, "a " + zwsp + " b", "a b"});
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.name << " of " << c.in;
}

TEST(ShortText, VisibleAndOneLineRules) {
    for (char32_t c : {U'\0',         U'\x1F',       U'\x7F',       U'\x9F',       U'\u00AD',
                       U'\u061C',     U'\u200B',     U'\u200E',     U'\u2028',     U'\u202A',
                       U'\u2064',     U'\u2066',     U'\u206F',     U'\uFEFF',     U'\uFFFB',
                       U'\U000110BD', U'\U0001343F', U'\U0001D17A', U'\U000E0001', U'\U000E007F'})
        EXPECT_FALSE(is_visible_char(c)) << static_cast<uint32_t>(c);
    for (char32_t c :
         {U'a', U' ', U'\u200C', U'\u200D', U'\u2065', U'\u00A0', U'\U000E0002', U'\U000E0080'})
        EXPECT_TRUE(is_visible_char(c)) << static_cast<uint32_t>(c);

    struct Case {
        std::string_view text;
        bool one_line;
    };
    for (auto c : {Case{"plain", true}, Case{"two\nlines", false}, Case{"tab\there", false},
                   Case{" lead", false}, Case{"rlo\u202Ex", false}, Case{"soft\u00ADhyphen", true},
                   Case{"op\u2061x", true}, Case{"", true}})
        EXPECT_EQ(is_one_line(c.text), c.one_line) << c.text;
    EXPECT_TRUE(text_fits("abc", 1, 3));
    EXPECT_FALSE(text_fits("abcd", 1, 3));
    EXPECT_FALSE(text_fits("", 1, 3));
}

// Random texts over characters chosen to stress the rules: every normaliser's result is within
// its limit, keeps only visible characters, is whole UTF-8, and a second pass changes nothing
// (for the short-text cut, nothing but the trailing spaces it may leave).
TEST(ShortText, SeededRandomProperties) {
    const std::vector<std::string> pool = {
        "a",      "Z",      "é",      "東",     "\U0001F600", " ",      "\t",   "\n",     "\u3000",
        "\u00A0", "\u200B", "\u200C", "\u200D", "\u202E",     "\u00AD", "\x01", "\u2028", "."};
    std::mt19937 rng(20261217);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int len = static_cast<int>(rng() % 260);
        for (int i = 0; i < len; ++i) text += pool[rng() % pool.size()];

        auto s = clean_short_text(text);
        if (s) {
            EXPECT_LE(unicode::char_count(*s), 100u);
            EXPECT_TRUE(unicode::valid_utf8(*s));
            EXPECT_EQ(keep_visible_chars(*s), *s);
            EXPECT_FALSE(is_blank(*s));
            EXPECT_EQ(clean_short_text(*s), std::string(unicode::trim_white_space(*s)));
        }
        auto d = clean_text_64(text);
        if (d) {
            EXPECT_LE(d->size(), 64u);
            EXPECT_TRUE(unicode::valid_utf8(*d));
            EXPECT_EQ(clean_text_64(*d), d);
        }
        auto b = clean_bio_text(text);
        if (b) {
            EXPECT_LE(unicode::char_count(*b), 190u);
            EXPECT_TRUE(unicode::valid_utf8(*b));
            EXPECT_EQ(keep_visible_chars(*b), *b);
            EXPECT_EQ(b->find("  "), std::string::npos);
            EXPECT_EQ(clean_bio_text(*b), b);
        }
        if (!s) {
            EXPECT_FALSE(d) << text;
        }
    }
}

}  // namespace
}  // namespace velmora::content
