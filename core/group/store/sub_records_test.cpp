#include "core/group/store/sub_records.h"

#include <gtest/gtest.h>

namespace velmora::group::store {
namespace {

TEST(GroupSubRecords, Encodings) {
    const wire::NumberedKey k{300, {5}};
    const Bytes first = encode(TaggedNumberedKey{NumberedKeyFirst{k}});
    const Bytes second = encode(TaggedNumberedKey{NumberedKeySecond{k}});
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(second[0], 1);
    EXPECT_TRUE(std::equal(first.begin() + 1, first.end(), second.begin() + 1));
    Bytes bad = first;
    bad[0] = 2;
    EXPECT_FALSE(decode<TaggedNumberedKey>(bad).has_value());

    for (const MemberBlocks& b :
         {MemberBlocks{MemberBlocksPlain{}}, MemberBlocks{MemberBlocksNumbered{}}})
        EXPECT_EQ(encode(b).back(), 0);
    MemberBlocksNumbered with{1, {}, 2, {}, {MemberBlock{7, {}}}};
    auto back = decode<MemberBlocks>(encode(MemberBlocks{with}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<MemberBlocksNumbered>(*back).blocks.at(0).index, 7u);

    EXPECT_EQ(encode(SixState{SixStateNumbered{300}}), (Bytes{1, 0xac, 0x02}));
    EXPECT_EQ(encode(SixState{SixState5{}}), Bytes{5});
    EXPECT_FALSE(decode<SixState>(Bytes{6}).has_value());

    const GroupItemBody item = ItemStamped{{1}, {}, {9}};
    auto ib = decode<GroupItemBody>(encode(item));
    ASSERT_TRUE(ib.has_value());
    EXPECT_EQ(*ib, item);

    KeyedEntries e;
    e.entries.push_back(SnapshotEntry{1, EntryKeyNumber{{}, 2}});
    e.pairs.push_back({ByteArray<32>{3}, 4});
    auto eb = decode<KeyedEntries>(encode(e));
    ASSERT_TRUE(eb.has_value());
    EXPECT_EQ(*eb, e);

    // A nested option keeps all three shapes.
    using Nested = std::optional<std::optional<wire::NumberedKey>>;
    for (const Nested& n : {Nested{}, Nested{std::optional<wire::NumberedKey>{}}, Nested{k}}) {
        auto nb = decode<Nested>(encode(n));
        ASSERT_TRUE(nb.has_value());
        EXPECT_EQ(*nb, n);
    }
}

TEST(GroupSubRecords, MemberNumberOf) {
    const ByteArray<32> own{1}, other{2}, stranger{3};
    MemberNumberTables t;
    t.own_key = own;
    t.numbers = {{own, 4}, {other, 6}};
    t.members = {{4, 0x00ff}, {6, 0x0f0f}};
    const std::vector<MemberRef> refs{
        {0, 10, own}, {0, 11, other}, {0, 12, stranger}, {0, 11, own}};
    const auto map = member_number_mapping(t, refs);
    EXPECT_EQ(map(10), (std::pair<uint32_t, uint16_t>{10, 0}));       // the local member
    EXPECT_EQ(map(11), (std::pair<uint32_t, uint16_t>{11, 0xf0f0}));  // the first reference wins
    EXPECT_EQ(map(13), (std::pair<uint32_t, uint16_t>{13, 0xFFFF}));  // no reference
    // A key outside the number table takes number 0, which no member has.
    EXPECT_EQ(map(12), (std::pair<uint32_t, uint16_t>{12, 0xFFFF}));
    t.members.push_back({0, 0x1234});
    EXPECT_EQ(member_number_of(t, refs, 12), (std::pair<uint32_t, uint16_t>{12, 0xedcb}));
}

}  // namespace
}  // namespace velmora::group::store
