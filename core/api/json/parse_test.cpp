#include <gtest/gtest.h>

#include <string>

#include "core/api/json/document.h"
#include "core/api/json/value.h"

namespace velmora::api::json {
namespace {

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ApiJsonParse, NestingLimit) {
    EXPECT_TRUE(parse_value(nested(127), Limits{}));
    EXPECT_TRUE(parse_document(nested(127), Limits{}));
    auto v = parse_value(nested(128), Limits{});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text, "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(v.error().kind, ReadErrorKind::Syntax);
    EXPECT_FALSE(parse_document(std::string(128, '{'), Limits{}));
    // Deep hostile input ends at the limit: no stack is spent beyond it.
    auto deep = parse_document(std::string(200000, '['), Limits{});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text, "recursion limit exceeded at line 1 column 128");
    // The limit is the caller's.
    EXPECT_FALSE(parse_value(nested(10), Limits{.max_depth = 10}));
    EXPECT_TRUE(parse_value(nested(9), Limits{.max_depth = 10}));
}

TEST(ApiJsonParse, ByteLimitIsCheckedFirst) {
    // Over the limit the text is refused before any of it is looked at, malformed or not.
    for (std::string text : {std::string(65, ' '), std::string(65, '[')}) {
        auto v = parse_value(text, Limits{.max_bytes = 64});
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text, "JSON text of 65 bytes is over the limit of 64");
    }
    EXPECT_TRUE(parse_value("[" + std::string(62, ' ') + "]", Limits{.max_bytes = 64}));
}

TEST(ApiJsonParse, MalformedTextIsRefusedWithItsPlace) {
    struct Case {
        std::string text;
        std::string want;
    };
    std::vector<Case> cases = {
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"[1e309]", "number out of range at line 1 column 6"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // a surrogate's bytes
        {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},      // overlong
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[\n  tru]", "expected ident at line 2 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
    };
    for (const auto& c : cases) {
        auto v = parse_value(c.text, Limits{});
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text, c.want) << c.text;
        auto d = parse_document(c.text, Limits{});
        ASSERT_FALSE(d) << c.text;
        EXPECT_EQ(d.error().text, c.want) << c.text;
    }
}

TEST(ApiJsonParse, NumbersKeepTheirThreeForms) {
    auto v = parse_value(
        R"([0,18446744073709551615,-1,-9223372036854775808,5.0,1e3,18446744073709551616,-0,1e-400])",
        Limits{});
    ASSERT_TRUE(v);
    const auto& a = v->value;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[1].get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(a[2].get<int64_t>(), -1);
    EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
    EXPECT_EQ(a[3].get<int64_t>(), INT64_MIN);
    EXPECT_TRUE(a[4].is_number_float());
    EXPECT_TRUE(a[5].is_number_float());
    EXPECT_TRUE(a[6].is_number_float());
    EXPECT_TRUE(a[7].is_number_integer());
    EXPECT_EQ(a[8].get<double>(), 0.0);
}

TEST(ApiJsonParse, StringsAndEscapes) {
    auto v = parse_value(R"(["a\"\\\/\b\f\n\r\t","\u00e9\ud83d\ude00","é😀"])", Limits{});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value[0].get<std::string>(), "a\"\\/\b\f\n\r\t");
    EXPECT_EQ(v->value[1].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(v->value[2].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(ApiJsonParse, KeysGivenTwice) {
    // The value keeps the later of two equal keys and remembers the key, per object.
    auto v = parse_value(R"({"a":1,"b":{"c":1,"c":2},"a":3,"a":4})", Limits{});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value["a"], 4);
    EXPECT_EQ(v->value["b"]["c"], 2);
    ASSERT_EQ(v->duplicates.keys.size(), 2u);
    const void* outer = &v->value.get_ref<const Json::object_t&>();
    const void* inner = &v->value["b"].get_ref<const Json::object_t&>();
    EXPECT_TRUE(v->duplicates.contains(outer, "a"));
    EXPECT_FALSE(v->duplicates.contains(outer, "c"));
    EXPECT_TRUE(v->duplicates.contains(inner, "c"));
    // The document keeps both, in the order of the text.
    auto d = parse_document(R"({"a":1,"a":2})", Limits{});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->nodes[0].count, 2u);
    EXPECT_EQ(d->nodes[1].text, "a");
    EXPECT_EQ(d->nodes[2].num.u, 1u);
    EXPECT_EQ(d->nodes[3].text, "a");
    EXPECT_EQ(d->nodes[4].num.u, 2u);
}

TEST(ApiJsonParse, WhiteSpaceAroundTheValue) {
    EXPECT_TRUE(parse_value(" \n\t\r{ \"a\" : [ 1 , 2 ] } \n", Limits{}));
    EXPECT_TRUE(parse_document("  null  ", Limits{}));
}

}  // namespace
}  // namespace velmora::api::json
