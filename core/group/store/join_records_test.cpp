#include "core/group/store/join_records.h"

#include <gtest/gtest.h>

namespace velmora::group::store {
namespace {

TEST(WelcomePackages, Bounds) {
    WelcomePackage p;
    p.welcome.assign(393'216, 1);
    EXPECT_TRUE(welcome_package_within_bounds(p));
    p.welcome.push_back(1);
    EXPECT_FALSE(welcome_package_within_bounds(p));
    p.welcome.pop_back();
    // The whole package: 524,288 bytes encoded passes, one more does not.
    const std::size_t rest = 524'288 - encode(p).size();
    p.sealed.assign(rest - 2, 2);  // the sealed length grows from 1 to 3 bytes
    ASSERT_EQ(encode(p).size(), 524'288u);
    EXPECT_TRUE(welcome_package_within_bounds(p));
    p.sealed.push_back(2);
    EXPECT_FALSE(welcome_package_within_bounds(p));
    p.group_info.assign(8'388'608, 0);
    EXPECT_TRUE(group_info_within_bound(p));
    p.group_info.push_back(0);
    EXPECT_FALSE(group_info_within_bound(p));
}

TEST(GroupItemBodies, TaggedRefTag) {
    TaggedRef ref{1, {}, 2, "abcd"};
    auto body = encode_tagged_ref(ref);
    ASSERT_TRUE(body.has_value());
    Bytes with_block = *body;
    with_block.push_back(0x42);
    auto back = decode_tagged_ref(with_block);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->first, ref);
    EXPECT_EQ(to_bytes(back->second), Bytes{0x42});

    ref.tag = "abcde";
    auto refused = encode_tagged_ref(ref);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().refusal, GroupRefusal::TooLong);
    auto received = decode_tagged_ref(encode(ref));
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error().refusal, GroupRefusal::TooLong);

    auto marker = encode_seq_marker(SeqMarker{UINT64_MAX, ByteArray<16>{}});
    ASSERT_TRUE(marker.has_value());
    EXPECT_LE(marker->size(), 128u);
}

TEST(CanvasCharEntries, Decoding) {
    const CanvasCharEntry e{UINT32_MAX, 5, 6, true, "x"};
    Bytes bytes = encode(e);
    auto back = decode<CanvasCharEntry>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, e);
    Bytes bad = bytes;
    bad[4] = 0x10;  // the fifth byte of the first number above 15
    EXPECT_FALSE(decode<CanvasCharEntry>(bad).has_value());
    bad = bytes;
    bad[7] = 2;  // the flag
    EXPECT_FALSE(decode<CanvasCharEntry>(bad).has_value());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(decode<CanvasCharEntry>(ByteView(bytes.data(), cut)).has_value()) << cut;

    const ChannelKeyRecord rec{{}, SealedChannelKey{{}, 1, {}, {}, {1, 2}, 3}};
    auto rb = decode<ChannelKeyRecord>(encode(rec));
    ASSERT_TRUE(rb.has_value());
    EXPECT_EQ(*rb, rec);
    EXPECT_EQ(encode(rec).size(), 32u + 32 + 1 + 8 + 24 + 3 + 1);
}

}  // namespace
}  // namespace velmora::group::store
