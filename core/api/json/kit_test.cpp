#include "core/api/json/kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/api/json/test_support.h"
#include "core/api/json/value.h"

namespace velmora::api::json {
namespace {

using testing::from_text;
using testing::from_value;
using testing::text_error;
using testing::value_error;

struct GuardianSetup {
    SecretString secret;
    std::vector<Id32> guardians;
    uint8_t threshold = 0;
    VEL_API_RECORD(GuardianSetup, (secret, "secret"), (guardians, "guardians"),
                   (threshold, "threshold"));
};

struct GuardianClear {
    VEL_API_RECORD(GuardianClear);
};

struct MarkRead {
    std::string up_to;
    VEL_API_RECORD(MarkRead, (up_to, "upTo"));
};

struct Presence {
    std::string name;
    std::optional<uint32_t> opt;
    Omitted<std::string> left_out;
    Defaulted<bool, true> on;
    Defaulted<std::vector<std::string>> tags;
    VEL_API_RECORD(Presence, (name, "name"), (opt, "opt"), (left_out, "leftOut"), (on, "on"),
                   (tags, "tags"));
    friend bool operator==(const Presence&, const Presence&) = default;
};

struct Outer {
    MarkRead inner;
    std::string upTo;
    VEL_API_RECORD(Outer, (inner, "inner"), (upTo, "upTo"));
};

struct Numbers {
    double nan = std::nan("");
    double inf = std::numeric_limits<double>::infinity();
    float f = 0.1f;
    double whole = 5;
    uint64_t max = std::numeric_limits<uint64_t>::max();
    int64_t min = std::numeric_limits<int64_t>::min();
    std::string bad = std::string("a\xff\x01\"\\") + "\xe2\x82";
    VEL_API_RECORD(Numbers, (nan, "nan"), (inf, "inf"), (f, "f"), (whole, "whole"), (max, "max"),
                   (min, "min"), (bad, "bad"));
};

std::string id_text(uint8_t fill, std::size_t n) {
    return base58_encode(Bytes(n, fill));
}

TEST(ApiJsonRecord, ObjectAndArrayRefusals) {
    struct Case {
        std::string_view input;
        std::string_view want;
    };
    for (auto c : {
             Case{R"({"threshold":"x","guardians":5})",
                  "invalid type: integer `5`, expected a sequence"},
             Case{R"({"threshold":2})", "missing field `secret`"},
             Case{R"({"Secret":"s","guardians":[],"threshold":2})", "missing field `secret`"},
             Case{R"(["s"])", "invalid length 1, expected struct GuardianSetup with 3 elements"},
             Case{R"(["s",[],2,4])", "invalid length 4, expected fewer elements in array"},
             Case{"null", "invalid type: null, expected struct GuardianSetup"},
             Case{"5", "invalid type: integer `5`, expected struct GuardianSetup"},
             Case{R"("x")", "invalid type: string \"x\", expected struct GuardianSetup"},
             Case{R"({"secret":"s","guardians":null,"threshold":1})",
                  "invalid type: null, expected a sequence"},
             Case{R"({"secret":"s","guardians":{},"threshold":1})",
                  "invalid type: map, expected a sequence"},
         }) {
        EXPECT_EQ(value_error<GuardianSetup>(c.input), c.want) << c.input;
    }
}

TEST(ApiJsonRecord, TextSideReadsInDocumentOrderWithPositions) {
    // The text side meets `threshold` first; the value side meets `guardians` first.
    EXPECT_EQ(text_error<GuardianSetup>(R"({"threshold":"x","guardians":5})"),
              "invalid type: string \"x\", expected u8");
    EXPECT_EQ(text_error<GuardianSetup>(R"(["s",[],2,4])"),
              "invalid length 4, expected 3 elements in sequence");
    EXPECT_EQ(text_error<GuardianSetup>(R"(["s"])"),
              "invalid length 1, expected struct GuardianSetup with 3 elements");
    EXPECT_EQ(text_error<MarkRead>(R"([1,2])"), "invalid type: integer `1`, expected a string");
    auto e = from_text<GuardianSetup>("{\n  \"threshold\": 300\n}");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, "invalid value: integer `300`, expected u8 at line 2 column 18");
}

TEST(ApiJsonRecord, FieldlessRecord) {
    for (auto input : {"{}", "[]", R"({"anything":[1,2]})"}) {
        EXPECT_TRUE(from_value<GuardianClear>(input)) << input;
        EXPECT_TRUE(from_text<GuardianClear>(input)) << input;
    }
    EXPECT_EQ(value_error<GuardianClear>("[1]"),
              "invalid length 1, expected fewer elements in array");
    EXPECT_EQ(value_error<GuardianClear>("null"),
              "invalid type: null, expected struct GuardianClear");
    EXPECT_EQ(text_error<GuardianClear>("[1]"),
              "invalid length 1, expected 0 elements in sequence");
}

TEST(ApiJsonRecord, UnknownMembersSkippedUnread) {
    auto g = from_value<GuardianSetup>(
        R"({"zz":{"deep":[[["x"]]],"n":-1.5},"secret":"pin","guardians":[],"threshold":2,"Threshold":"no"})");
    ASSERT_TRUE(g) << g.error().text;
    EXPECT_EQ(g->secret.view(), "pin");
    EXPECT_EQ(g->threshold, 2);
    auto t = from_text<GuardianSetup>(
        R"({"aa":[true,{"q":null}],"secret":"pin","guardians":[],"threshold":2,"aa":1})");
    ASSERT_TRUE(t) << t.error().text;
}

TEST(ApiJsonRecord, PresenceKinds) {
    Presence want;
    want.name = "n";
    for (auto input :
         {R"({"name":"n"})", R"({"name":"n","opt":null,"leftOut":null})", R"(["n",null,null])"}) {
        auto v = from_value<Presence>(input);
        ASSERT_TRUE(v) << input << ": " << v.error().text;
        EXPECT_EQ(*v, want) << input;
        EXPECT_TRUE(v->on.value);
        auto t = from_text<Presence>(input);
        ASSERT_TRUE(t) << input;
        EXPECT_EQ(*t, want) << input;
    }
    // Optional fields still take their place in the array form; defaulted ones may be left off.
    EXPECT_EQ(value_error<Presence>(R"(["n",null])"),
              "invalid length 2, expected struct Presence with 5 elements");
    auto full = from_value<Presence>(R"(["n",3,"x",false,["a"]])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->opt, 3u);
    EXPECT_FALSE(full->on.value);
    EXPECT_EQ(full->tags.value, std::vector<std::string>{"a"});
    // A wrong type in an optional field is an error, never none.
    EXPECT_EQ(value_error<Presence>(R"({"name":"n","opt":"3"})"),
              "invalid type: string \"3\", expected u32");
    EXPECT_EQ(value_error<Presence>(R"({"opt":1})"), "missing field `name`");
}

TEST(ApiJsonLeaves, NumbersAndTheirTexts) {
    EXPECT_EQ(value_error<uint8_t>("256"), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(value_error<uint8_t>("-1"), "invalid value: integer `-1`, expected u8");
    EXPECT_EQ(value_error<uint8_t>("2.0"), "invalid type: floating point `2.0`, expected u8");
    EXPECT_EQ(value_error<uint8_t>(R"("2")"), R"(invalid type: string "2", expected u8)");
    EXPECT_EQ(value_error<uint16_t>("null"), "invalid type: null, expected u16");
    EXPECT_EQ(value_error<uint16_t>("65536"), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(value_error<uint32_t>("1e3"), "invalid type: floating point `1000.0`, expected u32");
    EXPECT_EQ(value_error<uint32_t>("5.0"), "invalid type: floating point `5.0`, expected u32");
    EXPECT_EQ(value_error<uint16_t>("true"), "invalid type: boolean `true`, expected u16");
    EXPECT_EQ(value_error<uint32_t>("1.5"), "invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(value_error<int32_t>("2147483648"),
              "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(value_error<int32_t>("-2147483649"),
              "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(value_error<int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(value_error<bool>("1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(value_error<std::string>("[]"), "invalid type: sequence, expected a string");
    EXPECT_EQ(value_error<double>(R"("x")"), R"(invalid type: string "x", expected f64)");
    EXPECT_EQ(value_error<float>("1e39"), "invalid value: floating point `1e+39`, expected f32");
    EXPECT_EQ(value_error<uint8_t>(R"("a\"b\\c\n")"),
              R"(invalid type: string "a\"b\\c\n", expected u8)");

    EXPECT_EQ(from_value<uint16_t>("65535"), 65535);
    EXPECT_EQ(from_value<uint64_t>("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(from_value<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(from_value<int32_t>("-2147483648"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(from_value<double>("3"), 3.0);
    EXPECT_EQ(from_value<float>("0.1"), 0.1f);
    EXPECT_EQ(from_value<float>("-3.4028235e38"), std::numeric_limits<float>::lowest());
    // Beyond 64 bits a literal is a floating point number, never cast to an integer.
    auto big = value_error<uint64_t>("18446744073709551616");
    EXPECT_EQ(big.rfind("invalid type: floating point `", 0), 0u) << big;
    EXPECT_NE(big.find("expected u64"), std::string::npos);
    EXPECT_EQ(value_error<int64_t>("-9223372036854775809").rfind("invalid type: floating point", 0),
              0u);

    auto none = from_value<std::optional<uint8_t>>("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(value_error<std::optional<uint8_t>>(R"("x")"),
              R"(invalid type: string "x", expected u8)");
    EXPECT_EQ(value_error<std::vector<uint8_t>>("[0,255,256]"),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ((value_error<std::map<std::string, uint8_t>>("[]")),
              "invalid type: sequence, expected a map");
    auto m = from_value<std::map<std::string, uint8_t>>(R"({"b":2,"a":1})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("a"), 1);
}

TEST(ApiJsonLeaves, SecretsAreNeverEchoed) {
    for (auto input : {R"({"secret":123456,"guardians":[],"threshold":1})",
                       R"({"secret":[123456],"guardians":[],"threshold":1})"}) {
        for (auto text : {value_error<GuardianSetup>(input), text_error<GuardianSetup>(input)}) {
            EXPECT_EQ(text.find("123456"), std::string::npos) << text;
            EXPECT_EQ(text.rfind("invalid type: ", 0), 0u) << text;
        }
    }
    EXPECT_EQ(value_error<GuardianSetup>(R"({"secret":123456,"guardians":[],"threshold":1})"),
              "invalid type: integer, expected a string");
    EXPECT_EQ(value_error<SecretString>("null"), "invalid type: null, expected a string");
}

TEST(ApiJsonLeaves, ByteArrays) {
    using A8 = std::array<uint8_t, 8>;
    using A64 = std::array<uint8_t, 64>;
    EXPECT_EQ(value_error<A8>("[1,2,3,4,5,6,7]"),
              "invalid length 7, expected an array of length 8");
    EXPECT_EQ(value_error<A8>("[1,2,3,4,5,6,7,8,9]"),
              "invalid length 9, expected 8 elements in sequence");
    EXPECT_EQ(value_error<A8>("[1,2,3,4,5,6,7,256]"), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(value_error<A8>(R"("11111111")"),
              "invalid type: string \"11111111\", expected an array of length 8");
    EXPECT_EQ(value_error<A64>("[1]"), "invalid length 1, expected exactly 64 bytes");
    EXPECT_EQ(value_error<A64>("{}"), "invalid type: map, expected exactly 64 bytes");
    auto a = from_text<A8>("[0,1,2,3,4,5,6,255]");
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[7], 255);
    EXPECT_EQ(write_text(*a), "[0,1,2,3,4,5,6,255]");
}

TEST(ApiJsonLeaves, Identifiers) {
    struct Case {
        std::string input;
        std::string want;
    };
    std::vector<Case> cases = {
        {R"("")", "expected 32 decoded bytes, got 0"},
        {"\"" + id_text(0xff, 31) + "\"", "expected 32 decoded bytes, got 31"},
        {R"("abcde0fgh")", "provided string contained invalid character '0' at byte 5"},
        {R"("abcdeOfgh")", "provided string contained invalid character 'O' at byte 5"},
        {R"("ab l")", "provided string contained invalid character ' ' at byte 2"},
        {"\"ab\xc3\xa9z\"", "provided string contained non-ascii character starting at byte 2"},
        {"\"" + id_text(0x01, 33) + "\"",
         "buffer provided to decode base58 encoded string into was too small"},
        {"7", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error<Id32>(c.input), c.want) << c.input;
        EXPECT_EQ(text_error<Id32>(c.input), c.want) << c.input;
    }
    auto zero = from_value<Id32>("\"" + std::string(32, '1') + "\"");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->is_zero());
    Id32 id;
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(from_value<Id32>("\"" + to_base58(id) + "\""), id);

    // Other widths: the width in the text, a longer value overflows the buffer.
    EXPECT_EQ(value_error<Id8>(R"("1")"), "expected 8 decoded bytes, got 1");
    EXPECT_EQ(value_error<Id8>("\"" + to_base58(id) + "\""),
              "buffer provided to decode base58 encoded string into was too small");
    EXPECT_EQ(value_error<Id16>(R"("")"), "expected 16 decoded bytes, got 0");

    // A megabyte of text ends as soon as the number no longer fits: the cost is bounded.
    std::string huge = "\"" + std::string(1 << 20, 'z') + "\"";
    auto p = parse_value(huge, Limits{.max_bytes = 2 << 20});
    ASSERT_TRUE(p);
    EXPECT_EQ(read_value<Id32>(*p).error().text,
              "buffer provided to decode base58 encoded string into was too small");
}

TEST(ApiJsonDuplicates, FieldKeysGivenTwiceAreRefused) {
    EXPECT_EQ(value_error<MarkRead>(R"({"upTo":"a","upTo":"a"})"), "duplicate field `upTo`");
    EXPECT_EQ(text_error<MarkRead>(R"({"upTo":"a","upTo":"a"})"), "duplicate field `upTo`");
    EXPECT_EQ(value_error<MarkRead>(R"({"upTo":"a","upTo":5})"), "duplicate field `upTo`");
    // Over text the first occurrence is read first, and its error comes first.
    EXPECT_EQ(text_error<MarkRead>(R"({"upTo":5,"upTo":"a"})"),
              "invalid type: integer `5`, expected a string");
    // A key that names no field may repeat.
    for (auto input : {R"({"x":1,"upTo":"a","x":2})"}) {
        EXPECT_TRUE(from_value<MarkRead>(input));
        EXPECT_TRUE(from_text<MarkRead>(input));
    }
    // Nested objects keep their own lists.
    EXPECT_TRUE(from_value<Outer>(R"({"inner":{"upTo":"a"},"upTo":"b"})"));
    EXPECT_EQ(value_error<Outer>(R"({"inner":{"upTo":"a","upTo":"b"},"upTo":"b"})"),
              "duplicate field `upTo`");
}

struct Profile {
    bool ghost = false;
    std::string display_name;
    std::string bio;
    VEL_API_RECORD(Profile, (ghost, "ghost"), (display_name, "displayName"), (bio, "bio"));
};

TEST(ApiJsonWrite, KeyOrderOfTheTwoWriters) {
    Profile p{true, "Ann", "hi"};
    EXPECT_EQ(dump(to_value(p)), R"({"bio":"hi","displayName":"Ann","ghost":true})");
    EXPECT_EQ(write_text(p), R"({"ghost":true,"displayName":"Ann","bio":"hi"})");
}

TEST(ApiJsonWrite, NumbersAndStrings) {
    Numbers n;
    std::string want =
        R"({"nan":null,"inf":null,"f":0.1,"whole":5.0,"max":18446744073709551615,)"
        R"("min":-9223372036854775808,"bad":"a)"
        "\xef\xbf\xbd"
        R"(\u0001\"\\)"
        "\xef\xbf\xbd\"}";  // one replacement for the cut-off sequence, as the library's dump
    std::string text = write_text(n);
    EXPECT_EQ(text, want);
    // Valid JSON either way, and the value writer agrees member by member.
    auto back = parse_value(text, Limits{});
    ASSERT_TRUE(back) << back.error().text;
    auto from_value_writer = parse_value(dump(to_value(n)), Limits{});
    ASSERT_TRUE(from_value_writer);
    EXPECT_EQ(dump(back->value), dump(from_value_writer->value));
    EXPECT_EQ(dump(to_value(n)["f"]), "0.1");
}

TEST(ApiJsonWrite, OmittedAndOptional) {
    Presence p;
    p.name = "n";
    EXPECT_EQ(write_text(p), R"({"name":"n","opt":null,"on":true,"tags":[]})");
    p.left_out = "x";
    p.opt = 4;
    EXPECT_EQ(write_text(p), R"({"name":"n","opt":4,"leftOut":"x","on":true,"tags":[]})");
    EXPECT_EQ(dump(to_value(p)), R"({"leftOut":"x","name":"n","on":true,"opt":4,"tags":[]})");
}

}  // namespace
}  // namespace velmora::api::json
