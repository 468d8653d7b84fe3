#include "base/unicode.h"

#include <gtest/gtest.h>

namespace velmora::unicode {
namespace {

TEST(Unicode, FullLowerCasingInTheRootLocale) {
    struct Case {
        std::string_view in, want;
    };
    for (auto c :
         {Case{"ABC def", "abc def"}, Case{"ΟΔΟΣ", "οδος"},  // final sigma at the end of the word
          Case{"ΣΑΣ ΣΑΣ", "σας σας"},
          Case{"İstanbul", "i\xCC\x87stanbul"},  // dotted capital I keeps its dot
          Case{"I", "i"},                        // never the Turkish dotless i
          Case{"ẞ", "ß"}, Case{"", ""}}) {
        EXPECT_EQ(to_lower(c.in), c.want) << c.in;
    }
}

TEST(Unicode, HostileUtf8NeverBreaksTheHelpers) {
    struct Case {
        std::string_view bytes;
        bool valid;
        std::size_t chars;
    };
    for (auto c : {Case{"a\xC3\xA9", true, 2}, Case{"\xEF\xBF\xBD", true, 1},
                   Case{"\xC0\x80", false, 2},                                      // overlong
                   Case{"\xED\xA0\x80", false, 3},                                  // surrogate
                   Case{"\xF5\x80\x80\x80", false, 4}, Case{"\xE2\x82", false, 2},  // truncated
                   Case{"\x80", false, 1}}) {
        EXPECT_EQ(valid_utf8(c.bytes), c.valid) << to_lower(c.bytes);
        EXPECT_EQ(char_count(c.bytes), c.chars);
        EXPECT_TRUE(valid_utf8(to_lower(c.bytes)));
    }
}

TEST(Unicode, CutsFallOnCharacterBoundaries) {
    std::string_view t = "a\xC3\xA9\xE6\x9D\xB1z";  // a é 東 z
    struct Case {
        std::size_t max;
        std::size_t want;
    };
    for (auto c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{4, 3}, Case{5, 3},
                   Case{6, 6}, Case{7, 7}, Case{100, 7}}) {
        EXPECT_EQ(floor_char_boundary(t, c.max), c.want) << c.max;
    }
    EXPECT_EQ(take_chars(t, 3), "a\xC3\xA9\xE6\x9D\xB1");
    EXPECT_EQ(take_chars(t, 10), t);
}

TEST(Unicode, PropertiesAndTrimming) {
    for (char32_t c : {U'\t', U' ', U'\u0085', U'\u00A0', U'\u2028', U'\u3000'})
        EXPECT_TRUE(is_white_space(c));
    for (char32_t c : {U'a', U'\u200B', U'\u200D'}) EXPECT_FALSE(is_white_space(c));
    EXPECT_TRUE(is_alphabetic(U'東'));
    EXPECT_TRUE(is_numeric(U'٣'));  // Nd
    EXPECT_TRUE(is_numeric(U'Ⅻ'));  // Nl
    EXPECT_TRUE(is_numeric(U'½'));  // No
    EXPECT_FALSE(is_numeric(U'-'));
    EXPECT_EQ(trim_white_space("\u3000 a b\u00A0\n"), "a b");
    EXPECT_EQ(trim_unicode_space(" \t\u2029"), std::nullopt);
    EXPECT_EQ(trim_unicode_space(" x "), "x");
}

TEST(Unicode, CleanTextDropsControlsAndInvisiblesThenTrims) {
    EXPECT_EQ(clean_text("  a\tb\x7F c \u00A0"), "ab c");
    EXPECT_EQ(clean_text("\u200Bx\u200E\u200F\u2028\u202E\u2060\u2066\u2069\uFEFFy"), "xy");
    EXPECT_EQ(clean_text("\u0085\u009Fz"), "z");
    EXPECT_EQ(clean_text("\u3000\u2029"), "");
    EXPECT_EQ(clean_text("\u200D"), "\u200D");  // a joiner is not dropped
    EXPECT_EQ(clean_text("plain"), "plain");
}

}  // namespace
}  // namespace velmora::unicode
