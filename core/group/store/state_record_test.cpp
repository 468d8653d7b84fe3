#include "core/group/store/state_record.h"

#include <gtest/gtest.h>

namespace velmora::group::store {
namespace {

KernelState state_of(uint8_t version) {
    KernelState s = genesis_state(GhostKey{}, "g", GroupMode::Private);
    s.version = version;
    s.group_fields[1] = Bytes{2};
    s.slot_floors.push_back(SlotFloor{{}, 3});
    s.channel_parents.push_back(ChannelParent{1, 0});
    return s;
}

TEST(StoredGroupState, VersionGating) {
    for (uint8_t version = 1; version <= 4; ++version) {
        const Bytes bytes = encode_kernel_state(state_of(version));
        auto s = decode_group_state_record(bytes);
        ASSERT_TRUE(s.has_value()) << int(version);
        EXPECT_EQ(s->group_fields.empty(), version < 2);
        EXPECT_EQ(s->slot_floors.empty(), version < 3);
        EXPECT_EQ(s->channel_parents.empty(), version < 4);
    }
    // Versions 0 and 5 fail before anything else is read.
    for (uint8_t version : {0, 5}) {
        Bytes bytes{version};
        EXPECT_FALSE(decode_group_state_record(bytes).has_value()) << int(version);
    }
    // Version 1 leaves what follows position 12 unread.
    Bytes v1 = encode_kernel_state(state_of(1));
    v1.insert(v1.end(), {1, 2, 3});
    EXPECT_TRUE(decode_group_state_record(v1).has_value());
    // Position 4 (the mode) as 02.
    Bytes bad_mode = encode_kernel_state(state_of(1));
    bad_mode[65] = 2;
    EXPECT_FALSE(decode_group_state_record(bad_mode).has_value());
    EXPECT_FALSE(decode_group_state_record(ByteView{}).has_value());
    EXPECT_FALSE(decode_group_state_record(encode_kernel_state(state_of(4)), 14).has_value());
}

}  // namespace
}  // namespace velmora::group::store
