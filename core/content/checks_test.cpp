#include "core/content/checks.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace velmora::content {
namespace {

std::string rep(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ExtBlock, Layout) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    Bytes seventeen{0xEB, 17};
    for (uint8_t t = 1; t <= 17; ++t) seventeen.insert(seventeen.end(), {t, 0});
    Bytes sixteen{0xEB, 16};
    for (uint8_t t = 1; t <= 16; ++t) sixteen.insert(sixteen.end(), {t, 0});
    Bytes too_long{0xEB, 0x01, 0x01, 0xFC, 0x1F};  // one value of 4,092 bytes: 4,097 in all
    too_long.resize(too_long.size() + 4092, 0xAA);
    Bytes longest = too_long;
    longest.pop_back();
    longest[3] = 0xFB;  // value of 4,091 bytes: 4,096 in all
    for (const auto& c : std::vector<Case>{
             {"empty", {}, true},
             {"marker only", {0xEB}, false},
             {"wrong marker", {0xEA, 0x01, 0x05, 0x00}, false},
             {"one empty entry", {0xEB, 0x01, 0x05, 0x00}, true},
             {"trailing byte", {0xEB, 0x01, 0x05, 0x00, 0x00}, false},
             {"count non-canonical", {0xEB, 0x81, 0x00, 0x05, 0x00}, false},
             {"count zero", {0xEB, 0x00}, false},
             {"sixteen entries", sixteen, true},
             {"seventeen entries", seventeen, false},
             {"equal tags", {0xEB, 0x02, 0x05, 0x00, 0x05, 0x00}, false},
             {"falling tags", {0xEB, 0x02, 0x06, 0x00, 0x05, 0x00}, false},
             {"tag 0xFFFF", {0xEB, 0x01, 0xFF, 0xFF, 0x03, 0x00}, true},
             {"tag 0x10000", {0xEB, 0x01, 0x80, 0x80, 0x04, 0x00}, false},
             {"four-byte number", {0xEB, 0x01, 0x85, 0x80, 0x80, 0x00, 0x00}, false},
             {"length past end", {0xEB, 0x01, 0x05, 0x02, 0xAA}, false},
             {"value present", {0xEB, 0x01, 0x05, 0x02, 0xAA, 0xBB}, true},
             {"unfinished length", {0xEB, 0x01, 0x05, 0x80}, false},
             {"4,096 bytes", longest, true},
             {"4,097 bytes", too_long, false},
         })
        EXPECT_EQ(ext_block_valid(c.bytes), c.valid) << c.name;
}

AgentArgSpec arg(std::string name, AgentArgKind kind = AgentArgText{}, std::string hint = "") {
    return AgentArgSpec{std::move(name), std::move(hint), false, std::move(kind)};
}

TEST(AgentCommands, EveryRefusalSentence) {
    auto ok_cmd = [](std::string name) {
        AgentCommandSpec c{std::move(name), "Does a thing", {}};
        for (int i = 0; i < 8; ++i) c.args.push_back(arg("a" + std::to_string(i)));
        return c;
    };
    std::vector<AgentCommandSpec> full;
    for (int i = 0; i < 16; ++i) full.push_back(ok_cmd("c" + std::to_string(i)));
    EXPECT_EQ(check_agent_commands(full), std::nullopt);

    struct Case {
        const char* name;
        std::function<void(std::vector<AgentCommandSpec>&)> change;
        std::optional<std::string> want;
    };
    const std::string syntax =
        "1 to 32 characters: a to z, 0 to 9, _ and -, starting with a letter";
    for (const auto& c : std::vector<Case>{
             {"17 commands", [&](auto& v) { v.push_back(ok_cmd("extra")); },
              "An agent offers at most 16 commands."},
             {"twice", [](auto& v) { v[3].name = "c1"; }, "The command /c1 is listed twice."},
             {"capital", [](auto& v) { v[0].name = "Ping"; }, "A command name is " + syntax + "."},
             {"33 letters", [](auto& v) { v[0].name = rep("a", 33); },
              "A command name is " + syntax + "."},
             {"32 letters", [](auto& v) { v[0].name = rep("a", 32); }, std::nullopt},
             {"digit first", [](auto& v) { v[0].name = "1a"; },
              "A command name is " + syntax + "."},
             {"summary trailing space", [](auto& v) { v[2].summary = "Ping "; },
              "The summary of /c2 is 1 to 100 characters on one line."},
             {"summary empty", [](auto& v) { v[2].summary = ""; },
              "The summary of /c2 is 1 to 100 characters on one line."},
             {"summary 100", [](auto& v) { v[2].summary = rep("é", 100); }, std::nullopt},
             {"summary 101", [](auto& v) { v[2].summary = rep("é", 101); },
              "The summary of /c2 is 1 to 100 characters on one line."},
             {"9 arguments", [](auto& v) { v[1].args.push_back(arg("z")); },
              "/c1 takes at most 8 arguments."},
             {"argument twice", [](auto& v) { v[1].args[5].name = "a2"; },
              "/c1 lists the argument a2 twice."},
             {"argument name", [](auto& v) { v[1].args[5].name = "A"; },
              "An argument name of /c1 is " + syntax + "."},
             {"hint 101", [](auto& v) { v[1].args[0].hint = rep("h", 101); },
              "The hint of a0 is up to 100 characters on one line."},
             {"hint line break", [](auto& v) { v[1].args[0].hint = "a\nb"; },
              "The hint of a0 is up to 100 characters on one line."},
             {"one choice", [](auto& v) { v[0].args[0].kind = AgentArgChoice{{"x"}}; },
              "a0 offers 2 to 10 choices."},
             {"eleven choices",
              [](auto& v) {
                  AgentArgChoice ch;
                  for (int i = 0; i < 11; ++i) ch.choices.push_back("x" + std::to_string(i));
                  v[0].args[0].kind = ch;
              },
              "a0 offers 2 to 10 choices."},
             {"long choice",
              [](auto& v) {
                  v[0].args[0].kind = AgentArgChoice{{"x", rep("y", 51)}};
              },
              "A choice of a0 is 1 to 50 characters on one line."},
             {"choice twice",
              [](auto& v) {
                  v[0].args[0].kind = AgentArgChoice{{"x", "y", "x"}};
              },
              "a0 lists the choice x twice."},
             {"good choices",
              [](auto& v) {
                  v[0].args[0].kind = AgentArgChoice{{"x", "y"}};
              },
              std::nullopt},
         }) {
        auto v = full;
        c.change(v);
        EXPECT_EQ(check_agent_commands(v), c.want) << c.name;
    }
}

TEST(ForumPost, Refusals) {
    const std::string title_refusal = "A post title is 1 to 120 characters on one line.";
    const std::string label_refusal =
        "A label is 1 to 24 characters on one line, and each one differs.";
    struct Case {
        std::string title;
        bool answers;
        std::vector<std::string> labels;
        std::optional<std::string> want;
    };
    for (const auto& c : std::vector<Case>{
             {rep("t", 120), false, {"a", "b", "c"}, std::nullopt},
             {rep("t", 121), false, {}, title_refusal},
             {"", false, {}, title_refusal},
             {"a\nb", false, {}, title_refusal},
             {"t", true, {}, "A forum post answers no message."},
             {"t", false, {"a", "b", "c", "d"}, "A post carries at most 3 labels."},
             {"t", false, {"News", "news"}, label_refusal},
             {"t", false, {"ΣΑΣ", "σας"}, label_refusal},
             {"t", false, {rep("l", 25)}, label_refusal},
             {"t", false, {""}, label_refusal},
         })
        EXPECT_EQ(check_forum_post(c.title, c.answers, c.labels), c.want) << c.title;
}

TEST(LabelList, Rules) {
    std::vector<std::string> twelve(12);
    for (int i = 0; i < 12; ++i) twelve[i] = "l" + std::to_string(i);
    EXPECT_TRUE(label_list_valid(twelve));
    twelve.push_back("x");
    EXPECT_FALSE(label_list_valid(twelve));
    EXPECT_TRUE(label_list_valid(std::vector<std::string>{"News", "news"}));
    EXPECT_FALSE(label_list_valid(std::vector<std::string>{"a", "a"}));
    EXPECT_FALSE(label_list_valid(std::vector<std::string>{rep("x", 25)}));
    EXPECT_TRUE(label_list_valid(std::vector<std::string>{rep("é", 24)}));
}

TEST(AttachmentSet, Refusals) {
    struct Item {
        int file;
        int origin;
    };
    auto same_file = [](const Item& a, const Item& b) { return a.file == b.file; };
    auto same_origin = [](const Item& a, const Item& b) { return a.origin == b.origin; };
    auto check = [&](const std::vector<Item>& items, std::optional<std::string> warning) {
        return check_attachment_set<Item>(items, warning, same_file, same_origin);
    };
    std::vector<Item> many(24);
    for (int i = 0; i < 24; ++i) many[i] = {i, 0};
    EXPECT_EQ(check(many, std::nullopt), std::nullopt);
    many.push_back({99, 0});
    EXPECT_EQ(check(many, std::nullopt), "A message carries at most 24 attachments.");
    EXPECT_EQ(check({{1, 1}, {2, 2}, {1, 2}}, std::nullopt),
              "A message cannot attach the same file with two different origins.");
    EXPECT_EQ(check({{1, 1}, {1, 1}}, std::nullopt), std::nullopt);
    const std::string warn = "A content warning must be 1 to 100 characters.";
    EXPECT_EQ(check({}, rep("w", 100)), std::nullopt);
    EXPECT_EQ(check({}, rep("w", 101)), warn);
    EXPECT_EQ(check({}, "  "), warn);
    EXPECT_EQ(check({}, " " + rep("w", 99) + " "), warn);  // surrounding spaces count
}

TEST(FileName, Clipping) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    for (const auto& c : std::vector<Case>{
             {"short", "photo.jpeg", "photo.jpeg"},
             {"128 bytes", rep("a", 128), rep("a", 128)},
             {"long with extension", rep("a", 200) + ".jpeg", rep("a", 123) + ".jpeg"},
             {"only dot first", "." + rep("b", 199), "." + rep("b", 127)},
             {"16-byte extension", rep("a", 150) + "." + rep("e", 16), rep("a", 128)},
             {"15-byte extension", rep("a", 150) + "." + rep("e", 15),
              rep("a", 112) + "." + rep("e", 15)},
             {"stem ends in dot space dot", rep("a", 120) + ". ." + rep("z", 20) + ".jpeg",
              rep("a", 120) + ".jpeg"},
             {"cut inside a character", "a" + rep("é", 100) + ".txt", "a" + rep("é", 61) + ".txt"},
         }) {
        auto out = clip_file_name(c.in);
        EXPECT_EQ(out, c.want) << c.name;
        EXPECT_LE(out.size(), 128u) << c.name;
        EXPECT_TRUE(unicode::valid_utf8(out)) << c.name;
    }
}

}  // namespace
}  // namespace velmora::content
