#include "core/group/store/service_rows.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"

namespace velmora::group::store {
namespace {

using vault::RowKind;
using vault::test::open_vault;
using vault::test::TempFolder;

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}

TEST(GroupServiceRows, KeyIsTheKeyedHashOfLabelGroupNameAndSuffix) {
    TempFolder dir;
    auto v = open_vault(dir.path);
    const Id32 g = id_of(7);
    const auto key = group_service_row_key(*v, g, "parent", uint64_t{1});
    // The identity spelled out by hand: the label, the group, the name, then 1 as 8 BE bytes.
    Bytes identity = to_bytes(as_bytes("velmora/group-service/v1"));
    append(identity, g.view());
    append(identity, as_bytes("parent"));
    append(identity, Bytes{0, 0, 0, 0, 0, 0, 0, 1});
    const auto expected = vault::row_key(*v->index_keys, RowKind::Settings, identity);
    EXPECT_EQ(key.bytes, expected.bytes);
    EXPECT_EQ(key.kind, RowKind::Settings);
    EXPECT_EQ(key.shape, vault::KeyShape::Id);
    EXPECT_EQ(key.bytes.size(), 16u);
    EXPECT_FALSE(key.plain.has_value());
    const auto stored = vault::stored_row_key(RowKind::Settings, key);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)[0], 1);
}

TEST(GroupServiceRows, KeysSeparateGroupsNamesNumbersAndVaults) {
    TempFolder a_dir, b_dir;
    auto a = open_vault(a_dir.path, 0);
    auto b = open_vault(b_dir.path, 9);
    const Id32 g1 = id_of(1), g2 = id_of(2);
    EXPECT_NE(group_service_row_key(*a, g1, "state").bytes,
              group_service_row_key(*a, g2, "state").bytes);
    EXPECT_EQ(group_service_row_key(*a, g1, "state").bytes,
              group_service_row_key(*a, g1, "state").bytes);
    EXPECT_NE(group_service_row_key(*a, g1, "state").bytes,
              group_service_row_key(*b, g1, "state").bytes);
    EXPECT_NE(group_service_row_key(*a, g1, "parent", uint64_t{1}).bytes,
              group_service_row_key(*a, g1, "parent", uint64_t{256}).bytes);
    // The number is never a decimal text.
    EXPECT_NE(group_service_row_key(*a, g1, "parent", uint64_t{1}).bytes,
              group_service_row_key(*a, g1, "parent", as_bytes("1")).bytes);
}

void put(vault::VaultTxn& txn, const vault::RowKey& key, uint8_t b) {
    const Bytes value{b};
    ASSERT_TRUE(vault::vault_put_row(txn, RowKind::Settings, key, value).has_value());
}
bool has(vault::VaultTxn& txn, const vault::RowKey& key) {
    auto got = vault::vault_get_row(txn, RowKind::Settings, key);
    EXPECT_TRUE(got.has_value());
    return got && got->has_value();
}

TEST(GroupServiceRows, RemovingTheParentPair) {
    TempFolder dir;
    auto v = open_vault(dir.path);
    const Id32 g = id_of(3);
    auto txn = vault::vault_begin(*v);
    ASSERT_TRUE(txn.has_value());
    const auto p5 = group_service_row_key(*v, g, kServiceParent, uint64_t{5});
    const auto u5 = group_service_row_key(*v, g, kServiceParentUsage, uint64_t{5});
    const auto p6 = group_service_row_key(*v, g, kServiceParent, uint64_t{6});
    put(*txn, p5, 1);
    put(*txn, u5, 2);
    put(*txn, p6, 3);

    ASSERT_TRUE(remove_group_parent_rows(*txn, g, 5).has_value());
    EXPECT_FALSE(has(*txn, p5));
    EXPECT_FALSE(has(*txn, u5));
    EXPECT_TRUE(has(*txn, p6));
    // A number without rows: success, nothing else touched.
    ASSERT_TRUE(remove_group_parent_rows(*txn, g, 9).has_value());
    EXPECT_TRUE(has(*txn, p6));
}

TEST(GroupServiceRows, AFailingParentRemovalLeavesTheUsageRow) {
    TempFolder dir;
    auto v = open_vault(dir.path);
    const Id32 g = id_of(4);
    auto txn = vault::vault_begin(*v);
    ASSERT_TRUE(txn.has_value());
    const auto p = group_service_row_key(*v, g, kServiceParent, uint64_t{5});
    const auto u = group_service_row_key(*v, g, kServiceParentUsage, uint64_t{5});
    put(*txn, p, 1);
    put(*txn, u, 2);
    static int calls = 0;
    calls = 0;
    const RowRemover failing = [](vault::VaultTxn&, RowKind, const vault::RowKey&) {
        ++calls;
        return vault::VaultResult<void>(vault::corrupt());
    };
    auto r = remove_group_parent_rows(*txn, g, 5, failing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), vault::VaultErrorKind::Corrupt);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(has(*txn, p));
    EXPECT_TRUE(has(*txn, u));
}

}  // namespace
}  // namespace velmora::group::store
