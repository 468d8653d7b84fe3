#include "core/group/store/service_records.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"

namespace velmora::group::store {
namespace {

using vault::RowKind;
using vault::test::open_vault;
using vault::test::TempFolder;

template <class T>
Bytes bytes_of(const T& v) {
    auto b = try_encode(v);
    EXPECT_TRUE(b.has_value());
    return b ? std::move(*b) : Bytes{};
}

GroupServiceState sample_state() {
    GroupServiceState s;
    s.state = genesis_state(GhostKey{}, "g", GroupMode::Private);
    s.tag = SixStateNumbered{9};
    s.entries.push_back(ServiceEntry{{1}, {}, {2}, {}, {3}, 4});
    s.text = "t";
    return s;
}

TEST(GroupServiceRecords, RoundTripsAndRefusals) {
    const GroupServiceState s = sample_state();
    Bytes bytes = encode(s);
    auto back = decode<GroupServiceState>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(encode(*back), bytes);

    // The state tag sits after the row, the key, the kernel state, the number and the 8 bytes.
    const std::size_t tag_at =
        encode(s.row).size() + 32 + encode_kernel_state(s.state).size() + 1 + 8;
    ASSERT_EQ(bytes[tag_at], 1);
    bytes[tag_at] = 6;
    EXPECT_FALSE(decode<GroupServiceState>(bytes).has_value());

    GroupParentRecord parent{s, {GateMember{2, {}, GateMark::Third}}, {}};
    auto pb = decode<GroupParentRecord>(bytes_of(parent));
    ASSERT_TRUE(pb.has_value());
    EXPECT_EQ(pb->members.size(), 1u);

    // An optional u32 whose fifth byte is 16 fails; 15 is the largest.
    IntentPoolEntry entry;
    entry.number = UINT32_MAX;
    Bytes eb = bytes_of(entry);
    const std::size_t at = bytes_of(entry.intent).size();
    ASSERT_EQ(eb[at], 1);
    ASSERT_EQ(eb[at + 5], 0x0f);
    eb[at + 5] = 0x10;
    EXPECT_FALSE(decode<IntentPoolEntry>(eb).has_value());

    const OwedWelcome w{{}, 3, {1}, {2}, {3}, {}, {4}, 5, {}};
    auto wb = decode<std::vector<OwedWelcome>>(encode(std::vector<OwedWelcome>{w, w}));
    ASSERT_TRUE(wb.has_value());
    EXPECT_EQ(wb->size(), 2u);
}

TEST(GroupServiceRecords, OutboxOptionBytes) {
    OutboxEntry e;
    e.optional_key = ByteArray<32>{};
    const Bytes bytes = encode(e);
    ASSERT_GE(bytes.size(), 34u);
    // Field 6 absent, then field 7 present with its 32 bytes, at the very end.
    EXPECT_EQ(bytes[bytes.size() - 34], 0);
    EXPECT_EQ(bytes[bytes.size() - 33], 1);
}

// A direct-message outbox row in the same kind is never read as a group entry.
TEST(GroupServiceRecords, OutboxIsReadUnderTheChannelOnly) {
    TempFolder dir;
    auto v = open_vault(dir.path);
    auto txn = vault::vault_begin(*v);
    ASSERT_TRUE(txn.has_value());
    Id32 group{}, peer{};
    group.fill(1);
    peer.fill(2);
    OutboxEntry e;
    e.number = 4;
    ASSERT_TRUE(
        vault::vault_put_record(*txn, RowKind::Outbox, group_outbox_key(*v, group, 3, 1), e));
    // Another shape entirely under a direct conversation, and another channel's entry.
    const auto dm =
        vault::row_key_be64(*v->index_keys, RowKind::Outbox, vault::ConvDm{peer}, Id32{}, 1);
    ASSERT_TRUE(vault::vault_put_row(*txn, RowKind::Outbox, dm, Bytes{0xff, 0xff}));
    ASSERT_TRUE(
        vault::vault_put_record(*txn, RowKind::Outbox, group_outbox_key(*v, group, 4, 1), e));
    auto rows = group_outbox_entries(*txn, group, 3);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().second.number, 4u);
}

}  // namespace
}  // namespace velmora::group::store
