#include "core/group/store/typed_payload.h"

#include <gtest/gtest.h>

namespace velmora::group::store {
namespace {

TEST(TypedGroupPayloads, BoundsAndRefusals) {
    const Bytes marker = encode(SeqMarker{5, ByteArray<16>{}});
    EXPECT_TRUE(std::holds_alternative<SeqMarker>(decode_typed_group_payload(261, true, marker)));
    // Refused as malformed when the caller does not accept it.
    EXPECT_EQ(std::get<PayloadRefused>(decode_typed_group_payload(261, false, marker)),
              (PayloadRefused{261, true}));
    // 128 bytes is decoded (and, carrying bytes past the record, refused as malformed); 129 is
    // too long.
    Bytes padded = marker;
    padded.resize(128, 0);
    EXPECT_EQ(std::get<PayloadRefused>(decode_typed_group_payload(261, true, padded)),
              (PayloadRefused{261, true}));
    padded.push_back(0);
    EXPECT_EQ(std::get<PayloadRefused>(decode_typed_group_payload(261, true, padded)),
              (PayloadRefused{261, false}));

    RefList list;
    list.keys.keys.assign(4, ByteArray<32>{});
    auto four = decode_typed_group_payload(262, true, encode(list));
    ASSERT_TRUE(std::holds_alternative<RefList>(four));
    EXPECT_EQ(std::get<RefList>(four), list);
    list.keys.keys.push_back({});
    EXPECT_EQ(std::get<PayloadRefused>(decode_typed_group_payload(262, true, encode(list))),
              (PayloadRefused{262, true}));

    Bytes blocks = encode(MemberBlocks{MemberBlocksNumbered{1, {}, 2, {}, {MemberBlock{}}}});
    EXPECT_TRUE(
        std::holds_alternative<MemberBlocks>(decode_typed_group_payload(260, true, blocks)));
    blocks.push_back(0);
    EXPECT_EQ(std::get<PayloadRefused>(decode_typed_group_payload(260, true, blocks)),
              (PayloadRefused{260, true}));
    EXPECT_EQ(std::get<PayloadRefused>(decode_typed_group_payload(260, true, Bytes{2})),
              (PayloadRefused{260, true}));
    EXPECT_TRUE(
        std::holds_alternative<PayloadNotHandled>(decode_typed_group_payload(263, true, Bytes{})));
}

}  // namespace
}  // namespace velmora::group::store
