// Golden forms of the blob records.
#include <gtest/gtest.h>

#include "core/blob/rows.h"

namespace velmora::blob {
namespace {

TEST(BlobRecords, CompactForms) {
    EXPECT_EQ(*try_encode(std::optional<BlobOrigin>{}), Bytes{0});
    BlobOrigin o{};
    o.group.fill(0xAA);
    o.content_hash.fill(0xBB);
    Bytes want{1};
    want.insert(want.end(), 32, 0xAA);
    want.insert(want.end(), {0, 0});
    want.insert(want.end(), 32, 0xBB);
    EXPECT_EQ(*try_encode(std::optional<BlobOrigin>(o)), want);
    ASSERT_EQ(want.size(), 67u);  // the option byte and the 66 bytes of the origin

    BlobRef ref;
    ref.id.fill(1);
    ref.size = 300;
    ref.key.fill(2);
    const Bytes enc = *try_encode(ref);
    ASSERT_EQ(enc.size(), 32u + 2 + 32 + 1);
    EXPECT_EQ(enc[32], 0xAC);
    EXPECT_EQ(enc.back(), 0);

    // The collection record: variants 0 and 1 with 32 bytes; 2 is unreadable.
    Bytes gc(33, 0x05);
    gc[0] = 1;
    EXPECT_TRUE(std::holds_alternative<GcOther>(*decode<BlobGcEntry>(gc)));
    gc[0] = 2;
    EXPECT_FALSE(decode<BlobGcEntry>(gc));

    // The claim target: 0 and 1 with 32 bytes, 2 with nothing, 3 unreadable.
    const BlobClaimTarget second = ClaimTargetSecond{Id32{}};
    Bytes target{1};
    target.insert(target.end(), 32, 0);
    EXPECT_EQ(encode(second), target);
    EXPECT_EQ(decode<BlobClaimTarget>(target), second);
    EXPECT_EQ(encode(BlobClaimTarget{std::monostate{}}), Bytes{2});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*decode<BlobClaimTarget>(Bytes{2})));
    EXPECT_FALSE(decode<BlobClaimTarget>(Bytes{3}));
    EXPECT_FALSE(decode<BlobClaimTarget>(Bytes{0, 1, 2}));  // short input

    // A claim count written as five LEB128 bytes ending in 0x10 does not fit 32 bits.
    Bytes entry{2};
    entry.insert(entry.end(), 32, 0x01);
    entry.insert(entry.end(), {0x80, 0x80, 0x80, 0x80, 0x10});
    EXPECT_FALSE(decode<HolderNumbered>(ByteView(entry).subspan(1)));
    entry.back() = 0x0F;
    EXPECT_TRUE(decode<HolderNumbered>(ByteView(entry).subspan(1)));
}

}  // namespace
}  // namespace velmora::blob
