#include "core/conv/search/search.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace velmora::search {
namespace {

using V = std::vector<std::string>;

TEST(SearchQuery, ParsesTheQueryForms) {
    struct Case {
        std::string text;
        SearchQuery want;
    };
    for (const auto& c : std::vector<Case>{
             {"", {}},
             {"  \t ", {}},
             {" - -- ,;! \"\" \"..\" -\"!\" ", {}},
             {"Hello, World", {V{"hello", "world"}, {}, {}, {}}},
             {"\"Hello   World\"", {V{"hello", "world"}, V{"hello world"}, {}, {}}},
             {"-spam", {{}, {}, V{"spam"}, {}}},
             {"-\"spam eggs\"", {{}, {}, {}, V{"spam eggs"}}},
             {"-spam-eggs", {{}, {}, {}, V{"spam eggs"}}},
             {"\"a b", {V{"a", "b"}, V{"a b"}, {}, {}}},
             {"東京都", {V{"東京", "京都"}, V{"東京都"}, {}, {}}},
             {"東京", {V{"東京"}, {}, {}, {}}},
             {"東", {V{"東"}, {}, {}, {}}},
             {"-東京", {{}, {}, {}, V{"東京"}}},
             {"a-b", {V{"a", "b"}, {}, {}, {}}},
             {"\"x\"-y", {V{"x", "y"}, V{"x"}, {}, {}}},
             {"word word WORD", {V{"word"}, {}, {}, {}}},
             {"abc東京", {V{"abc", "東京"}, {}, {}, {}}},
             {"ΟΔΟΣ ΣΑΣ", {V{"οδος", "σας"}, {}, {}, {}}},
             {"\"ΟΔΟΣ ΣΑΣ\"", {V{"οδος", "σας"}, V{"οδος σας"}, {}, {}}},
             {"İstanbul", {V{"i\xCC\x87stanbul"}, {}, {}, {}}},
             {"- spam", {V{"spam"}, {}, {}, {}}},
             {"x -", {V{"x"}, {}, {}, {}}},
         })
        EXPECT_EQ(parse_search_query(c.text), c.want) << c.text;
}

TEST(SearchQuery, CapsAndCuts) {
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "w" + std::to_string(i) + " \"p" + std::to_string(i) + "\" ";
    auto q = parse_search_query(many);
    EXPECT_EQ(q.words.size(), 64u);
    EXPECT_EQ(q.phrases.size(), 16u);
    EXPECT_EQ(q.phrases.back(), "p15");

    EXPECT_EQ(parse_search_query(std::string(5000, 'a')).words, V{std::string(4096, 'a')});
    // The 4,096th byte falls inside "é": the cut moves before it.
    auto cut = parse_search_query(std::string(4095, 'a') + "é" + "zz");
    EXPECT_EQ(cut.words, V{std::string(4095, 'a')});
    EXPECT_TRUE(unicode::valid_utf8(cut.words[0]));
}

TEST(SearchText, RunsFormsAndPairs) {
    EXPECT_EQ(word_runs("abc東京, x"),
              (std::vector<WordRun>{{"abc", false}, {"東京", true}, {"x", false}}));
    EXPECT_EQ(phrase_form("  Hello,  WORLD!! "), "hello world");
    EXPECT_EQ(phrase_form("?!"), "");
    EXPECT_EQ(char_pairs("東京都", std::nullopt), (V{"東京", "京都"}));
    EXPECT_EQ(char_pairs("東京都", "都"), (V{"東京", "京都", "都"}));
    EXPECT_EQ(char_pairs("東", "東"), V{"東"});
    EXPECT_TRUE(is_word_char(U'\u0E31'));  // a Thai mark inside a word
    EXPECT_FALSE(is_word_char(U'-'));
}

TEST(SearchText, PhraseMatching) {
    struct Case {
        V texts;
        std::string phrase;
        bool want;
    };
    for (const auto& c : std::vector<Case>{
             {{"xhello world"}, "hello", false},
             {{"say hello"}, "hello", true},
             {{"hello world"}, "hello wor", true},
             {{"xhello hello"}, "hello", true},
             {{"東京都庁"}, "京都", true},
             {{"東京hello"}, "hello", true},
             {{"éhello"}, "hello", false},
             {{"nope", "also hello"}, "hello", true},
             {{}, "hello", false},
         })
        EXPECT_EQ(phrase_matches(c.texts, c.phrase), c.want)
            << c.phrase << " in " << (c.texts.empty() ? "" : c.texts[0]);
    EXPECT_TRUE(has_web_link("See HTTPS://x"));
    EXPECT_TRUE(has_web_link("a http://b"));
    EXPECT_FALSE(has_web_link("http:/x"));
}

TEST(SearchHas, BitsAndNames) {
    EXPECT_EQ(search_bit(SearchHas::Poll) | search_bit(SearchHas::Pinned), (1 << 5) | (1 << 11));
    EXPECT_EQ(json::read_text<SearchHas>("\"shipNote\""), SearchHas::ShipNote);
    EXPECT_EQ(json::write_text(SearchHas::Saved), "\"saved\"");
}

}  // namespace
}  // namespace velmora::search
