// Labels and rules read back from the group's policy fields.
#include "core/group/kernel/labels.h"

#include <gtest/gtest.h>

namespace velmora::group {
namespace {

KernelState with_labels(std::vector<std::string> labels, uint8_t version = 0x01) {
    KernelState s;
    Bytes v{version};
    for (const std::string& l : labels) {
        v.push_back(static_cast<uint8_t>(l.size()));
        v.insert(v.end(), l.begin(), l.end());
    }
    s.group_fields[0x05000005] = v;
    return s;
}

TEST(GroupLabels, Reading) {
    EXPECT_TRUE(read_group_labels(KernelState{}).empty());
    KernelState only_version;
    only_version.group_fields[0x05000005] = Bytes{0x01};
    EXPECT_TRUE(read_group_labels(only_version).empty());
    EXPECT_TRUE(read_group_labels(with_labels({"a"}, 0x02)).empty());

    std::vector<std::string> twelve;
    for (char c = 'a'; c < 'a' + 12; ++c) twelve.push_back(std::string(24, c));
    EXPECT_EQ(read_group_labels(with_labels(twelve)), twelve);
    auto thirteen = twelve;
    thirteen.push_back("m");
    EXPECT_TRUE(read_group_labels(with_labels(thirteen)).empty());

    std::string two_byte;
    for (int i = 0; i < 24; ++i) two_byte += "\xC3\xA9";  // 24 letters, 48 bytes
    EXPECT_EQ(read_group_labels(with_labels({two_byte})), std::vector<std::string>{two_byte});
    EXPECT_TRUE(read_group_labels(with_labels({std::string(25, 'x')})).empty());
    for (const std::string& bad :
         std::vector<std::string>{" lead", "trail ", "zero\xE2\x80\x8Bwidth", "rtl\xE2\x80\xAE", "",
                                  "   ", std::string("\xC0\x80", 2)})
        EXPECT_TRUE(read_group_labels(with_labels({"ok", bad})).empty()) << bad;
    EXPECT_EQ(read_group_labels(with_labels({"Tag", "tag"})),
              (std::vector<std::string>{"Tag", "tag"}));
    EXPECT_TRUE(read_group_labels(with_labels({"tag", "tag"})).empty());
    KernelState cut = with_labels({"abc"});
    cut.group_fields[0x05000005][1] = 9;  // a length past the end
    EXPECT_TRUE(read_group_labels(cut).empty());
}

TEST(GroupRules, Reading) {
    KernelState s;
    auto set = [&](uint32_t slot, std::string text) {
        s.group_fields[0x05000010 + slot] = Bytes(text.begin(), text.end());
    };
    set(0, "Be kind.");
    set(2, "No spam.");
    set(3, "");
    set(4, " padded");
    set(5, std::string(201, 'r'));
    set(6, std::string(200, 'r'));
    EXPECT_EQ(read_group_rule(s, 0), "Be kind.");
    EXPECT_FALSE(read_group_rule(s, 1).has_value());
    EXPECT_FALSE(read_group_rule(s, 3).has_value());
    EXPECT_FALSE(read_group_rule(s, 4).has_value());
    EXPECT_FALSE(read_group_rule(s, 5).has_value());
    EXPECT_FALSE(read_group_rule(s, 10).has_value());
    EXPECT_EQ(read_group_rules(s),
              (std::vector<std::string>{"Be kind.", "No spam.", std::string(200, 'r')}));
    EXPECT_EQ(clean_text_within("  hi\x01  ", 2), "hi");
    EXPECT_FALSE(clean_text_within("hello", 4).has_value());
}

}  // namespace
}  // namespace velmora::group
