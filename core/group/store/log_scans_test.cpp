#include "core/group/store/log_scans.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"

namespace velmora::group::store {
namespace {

using vault::test::open_vault;
using vault::test::TempFolder;

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}

TEST(GroupLogScans, OneGroupInEpochOrder) {
    TempFolder dir;
    auto v = open_vault(dir.path);
    auto txn = vault::vault_begin(*v);
    ASSERT_TRUE(txn.has_value());
    const Id32 a = id_of(1), b = id_of(2);
    auto empty = scan_epoch_records(*txn, a);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    for (uint64_t e : {10u, 2u}) {
        EpochRecord rec;
        rec.number = e;
        ASSERT_TRUE(put_epoch_record_row(*txn, a, e, rec));
    }
    ASSERT_TRUE(put_epoch_record_row(*txn, b, 5, EpochRecord{5, {}, {}, 0}));
    ASSERT_TRUE(put_log_join_row(*txn, a, LogJoin{{1}, 3}));
    ASSERT_TRUE(put_budgeted_group_record(
        *txn, a, vault::row_key_id_be64(*v->index_keys, vault::RowKind::PublicSnapshots, a, 1),
        PublicSnapshot{7, {}}));
    auto recs = scan_epoch_records(*txn, a);
    ASSERT_TRUE(recs.has_value());
    ASSERT_EQ(recs->size(), 2u);
    EXPECT_EQ((*recs)[0].number, 2u);
    EXPECT_EQ((*recs)[1].number, 10u);
    auto joins = scan_log_joins(*txn, a);
    ASSERT_TRUE(joins.has_value());
    ASSERT_EQ(joins->size(), 1u);
    EXPECT_EQ(joins->front().epoch, 3u);
    auto snaps = scan_public_snapshots(*txn, a);
    ASSERT_TRUE(snaps.has_value());
    ASSERT_EQ(snaps->size(), 1u);
    EXPECT_EQ(snaps->front().number, 7u);
    auto other = scan_log_joins(*txn, b);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->empty());
    // One undecodable row fails the scan.
    ASSERT_TRUE(vault::vault_put_row(
        *txn, vault::RowKind::EpochRecs,
        vault::row_key_id_be64(*v->index_keys, vault::RowKind::EpochRecs, a, 11), Bytes{1}));
    auto bad = scan_epoch_records(*txn, a);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), vault::VaultErrorKind::Corrupt);
}

// A value whose compact form never reads back.
struct OneWay {
    uint64_t n = 0;
    static constexpr auto json_fields() { return std::tuple{json::field("n", &OneWay::n)}; }
};

}  // namespace
}  // namespace velmora::group::store

template <>
struct velmora::Codec<velmora::group::store::OneWay> {
    template <class W>
    static void write(W& w, const velmora::group::store::OneWay& v) {
        w.varint(v.n);
    }
    static bool read(Reader& r, velmora::group::store::OneWay&) {
        return r.fail(CodecError::UnknownVariant);
    }
};

namespace velmora::group::store {
namespace {

TEST(MlsValues, TaggedForm) {
    const std::vector<uint64_t> list{3, 300};
    auto stored = encode_mls_value(list);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, (Bytes{'P', 2, 3, 0xac, 0x02}));
    auto back = decode_mls_value<std::vector<uint64_t>>(*stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, list);
    auto from_json = decode_mls_value<std::vector<uint64_t>>(as_bytes("[3,300]"));
    ASSERT_TRUE(from_json.has_value());
    EXPECT_EQ(*from_json, list);
    EXPECT_FALSE(decode_mls_value<std::vector<uint64_t>>(ByteView{}).has_value());

    auto json_only = encode_mls_value(OneWay{5});
    ASSERT_TRUE(json_only.has_value());
    EXPECT_EQ(as_text(*json_only), R"({"n":5})");
    auto read = decode_mls_value<OneWay>(*json_only);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->n, 5u);
}

}  // namespace
}  // namespace velmora::group::store
