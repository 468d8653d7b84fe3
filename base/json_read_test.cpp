#include "base/json_read.h"

#include <gtest/gtest.h>

namespace velmora {

enum class Tone : uint8_t { Low, High };

template <>
struct json::EnumNames<Tone> {
    static constexpr std::array<std::string_view, 2> names{"low", "high"};
};

namespace {

struct Sample {
    bool on = false;
    std::string zeta;
    uint64_t count = 0;
    Tone tone = Tone::Low;
    std::optional<Tone> extra;
    std::vector<std::string> tags;
    static constexpr auto json_fields() {
        return std::tuple{json::field("on", &Sample::on),       json::field("zeta", &Sample::zeta),
                          json::field("count", &Sample::count), json::field("tone", &Sample::tone),
                          json::field("extra", &Sample::extra), json::field("tags", &Sample::tags)};
    }
    friend bool operator==(const Sample&, const Sample&) = default;
};

TEST(JsonRead, PrimitiveEdges) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string_view fault;  // a word the error must contain
    };
    for (auto c : {Case{"0", true, ""}, Case{"18446744073709551615", true, ""},
                   Case{"-1", false, "invalid value"}, Case{"1.5", false, "invalid type"},
                   Case{"1e2", false, "invalid type"}, Case{"true", false, "invalid type"},
                   Case{"\"1\"", false, "invalid type"}}) {
        auto v = json::read_text<uint64_t>(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(v.error().text.find(c.fault), std::string::npos) << v.error().text;
        }
    }
    EXPECT_FALSE(json::read_text<uint8_t>("256"));
    EXPECT_EQ(json::read_text<uint8_t>("255"), 255);
    for (auto t : {"0", "1", "null", "\"true\""}) EXPECT_FALSE(json::read_text<bool>(t)) << t;
}

TEST(JsonRead, UnitEnumForms) {
    struct Case {
        std::string_view text;
        std::optional<Tone> want;
    };
    for (auto c : {Case{"\"high\"", Tone::High}, Case{"{\"low\":null}", Tone::Low},
                   Case{"\"High\"", {}}, Case{"{\"low\":1}", {}}, Case{"{}", {}},
                   Case{"{\"low\":null,\"high\":null}", {}}, Case{"1", {}}, Case{"null", {}}}) {
        auto v = json::read_text<Tone>(c.text);
        EXPECT_EQ(v ? std::optional(*v) : std::nullopt, c.want) << c.text;
    }
    auto e = json::read_text<Tone>("\"mid\"");
    EXPECT_EQ(e.error().text, "unknown variant `mid`, expected `low` or `high`");
}

TEST(JsonRead, RecordForms) {
    Sample full{true, "z", 7, Tone::High, Tone::Low, {"a", "b"}};
    for (const auto& s : {Sample{}, full}) {
        EXPECT_EQ(json::read<Sample>(json::write(s)), s);
        EXPECT_EQ(json::read_text<Sample>(json::write_text(s)), s);
    }
    // Text keeps declaration order; values sort by name.
    EXPECT_EQ(json::write_text(Sample{}),
              R"({"on":false,"zeta":"","count":0,"tone":"low","extra":null,"tags":[]})");
    EXPECT_EQ(json::dump(json::write(Sample{})),
              R"({"count":0,"extra":null,"on":false,"tags":[],"tone":"low","zeta":""})");

    struct Case {
        std::string_view text;
        std::string_view error;  // empty: reads
    };
    for (auto c :
         {Case{R"({"on":true,"zeta":"","count":1,"tone":"low","tags":[],"x":[1]})", ""},
          Case{R"({"on":true,"count":1,"tags":[]})", "missing field `zeta`"},
          Case{R"([true,"",1,"low",null,[]])", ""},
          Case{R"([true,"",1,"low",[]])", "invalid length 5"},
          Case{R"({"on":true,"zeta":"","count":1,"tone":"low","tags":["a",null]})", "field `tags`"},
          Case{R"("x")", "invalid type"}}) {
        auto v = json::read_text<Sample>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(v) << c.text << ": " << v.error().text;
        } else {
            ASSERT_FALSE(v) << c.text;
            EXPECT_NE(v.error().text.find(c.error), std::string::npos) << v.error().text;
        }
    }
}

TEST(JsonRead, SecretTextNeverEchoed) {
    auto ok = json::read_text<SecretString>("\"hunter2\"");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->view(), "hunter2");
    for (auto text : {"12345", "[\"hunter2\"]", "{\"pin\":\"hunter2\"}"}) {
        auto bad = json::read_text<SecretString>(text);
        ASSERT_FALSE(bad) << text;
        EXPECT_EQ(bad.error().text.find("hunter2"), std::string::npos);
        EXPECT_EQ(bad.error().text.find("12345"), std::string::npos);
    }
}

TEST(JsonRead, InvalidUtf8NeverThrows) {
    EXPECT_FALSE(json::parse("\"\xff\""));
    EXPECT_FALSE(json::parse("{\"a\":"));
    Sample s;
    s.zeta = "bad \xff byte";
    std::string text;
    EXPECT_NO_THROW(text = json::write_text(s));
    EXPECT_TRUE(json::read_text<Sample>(text));
    EXPECT_NO_THROW(json::describe(json::Json(std::string("\xc3"))));
}

}  // namespace
}  // namespace velmora
