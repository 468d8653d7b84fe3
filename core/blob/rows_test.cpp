#include "core/blob/rows.h"

#include <gtest/gtest.h>

#include <random>

#include "core/vault/keys.h"
#include "core/vault/test_support.h"
#include "core/vault/typed.h"

namespace velmora::blob {
namespace {

using vault::RowKind;

Id32 id_n(uint8_t n) {
    Id32 id{};
    id.fill(n);
    return id;
}

Secret<32> key_n(uint8_t n) {
    ByteArray<32> k{};
    k.fill(n);
    return Secret<32>(k);
}

// A `BlobGc` value written out: the variant byte, then the id.
Bytes gc_value(uint8_t variant, const Id32& id) {
    Bytes out{variant};
    append(out, id.view());
    return out;
}

struct SealedBlob {
    BlobRef ref;
    Bytes index;
    std::vector<Bytes> segments;
    Bytes plain;
};

SealedBlob seal_blob(uint64_t size, uint8_t key = 1) {
    SealedBlob out;
    out.plain.resize(size);
    for (uint64_t i = 0; i < size; ++i) out.plain[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    auto s = BlobSealer::start(key_n(key), size);
    EXPECT_TRUE(s);
    for (uint32_t i = 0; i < segment_count(size); ++i) {
        const uint64_t at = uint64_t{i} * kSegmentPlainBytes;
        Bytes seg;
        s->seal_segment(ByteView(out.plain).subspan(at, segment_plain_len(size, i)), seg);
        out.segments.push_back(std::move(seg));
    }
    auto [ref, index] = std::move(*s).finish();
    ref.key = ByteArray<32>{};
    ref.key.fill(key);
    out.ref = ref;
    out.index = std::move(index);
    return out;
}

struct RowsTest : ::testing::Test {
    vault::test::TempFolder dir;
    vault::VaultHandlePtr v = vault::test::open_vault(dir.path);
    std::optional<vault::VaultTxn> txn;

    void SetUp() override {
        auto t = vault::vault_begin(*v);
        ASSERT_TRUE(t);
        txn.emplace(std::move(*t));
    }
    vault::RowKey key(RowKind kind, const Id32& id) {
        return vault::row_key(*v->index_keys, kind, id.view());
    }
    bool has_row(RowKind kind, const Id32& id) {
        auto r = vault::vault_get_row(*txn, kind, key(kind, id));
        EXPECT_TRUE(r);
        return r && r->has_value();
    }
    BlobRow row(const Id32& id) {
        auto r = read_blob_row(*txn, id);
        EXPECT_TRUE(r && r->has_value());
        return r && *r ? **r : BlobRow{};
    }
    std::vector<ClaimHolder> claim_list(const Id32& id) {
        auto r = vault::vault_get_record<BlobClaimList>(*txn, RowKind::BlobClaims,
                                                        key(RowKind::BlobClaims, id));
        EXPECT_TRUE(r);
        return r && *r ? (*r)->holders : std::vector<ClaimHolder>{};
    }
};

TEST(SegmentBits, GrowAndReadPastTheEnd) {
    Bytes b;
    set_segment_bit(b, 9);
    EXPECT_EQ(b, (Bytes{0x00, 0x02}));
    EXPECT_TRUE(segment_bit(b, 9));
    EXPECT_FALSE(segment_bit(b, 8));
    EXPECT_FALSE(segment_bit(b, 1000));
    clear_segment_bit(b, 9);
    EXPECT_EQ(b, (Bytes{0x00, 0x00}));
}

TEST(HeldSizes, SealedBytesOfPresentSegments) {
    EXPECT_EQ(held_sealed_bytes(262144, Bytes{0x01}), 262160u);
    EXPECT_EQ(held_sealed_bytes(262145, Bytes{0x03}), 262177u);
    EXPECT_EQ(held_sealed_bytes(0, Bytes{0x01}), 16u);
    // A bitmap shorter than the segment count covers only its own segments.
    EXPECT_EQ(held_sealed_bytes(uint64_t{262144} * 10, Bytes{0xFF}), uint64_t{262160} * 8);
    EXPECT_EQ(held_sealed_bytes(262145, Bytes{}), 0u);
}

TEST(BlobRefConsistent, OriginIdAndSize) {
    BlobOrigin o{id_n(3), 7, 1000, {}};
    o.content_hash.fill(9);
    BlobRef r;
    r.size = 1000;
    r.origin = o;
    r.id = blob_ref_id(o.group, o.channel, o.size, o.content_hash);
    EXPECT_TRUE(blob_ref_consistent(r));
    BlobRef last = r;
    last.id[31] ^= 1;
    EXPECT_FALSE(blob_ref_consistent(last));
    BlobRef bigger = r;
    bigger.size = 1001;
    EXPECT_FALSE(blob_ref_consistent(bigger));
    EXPECT_TRUE(blob_ref_consistent(std::optional<BlobRef>{}));
}

TEST_F(RowsTest, StoreSetsEveryBitAndKeepsClaims) {
    const auto zero = seal_blob(0);
    ASSERT_TRUE(store_blob_row(*txn, zero.ref, zero.index));
    EXPECT_EQ(row(zero.ref.id).present, Bytes{0x01});

    const auto b = seal_blob(262145);
    ASSERT_TRUE(claim_blob_reference(*txn, b.ref, HolderSingle{id_n(5)}));
    ASSERT_TRUE(store_blob_row(*txn, b.ref, b.index));
    ASSERT_TRUE(store_blob_row(*txn, b.ref, b.index));
    const auto r = row(b.ref.id);
    EXPECT_EQ(r.present, Bytes{0x03});
    EXPECT_EQ(r.index, b.index);
    EXPECT_EQ(r.claim_count, 1u);
    ASSERT_EQ(r.claims.size(), 1u);
    EXPECT_TRUE(check_blob_ref(r));

    auto st = blob_status(*txn, b.ref);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->verified && st->complete);
    EXPECT_EQ(st->bytes_present, 262145u);

    // An index that does not belong to the id writes nothing.
    Bytes bad = b.index;
    bad[0] ^= 1;
    auto other = seal_blob(10, 2);
    EXPECT_EQ(store_blob_row(*txn, other.ref, bad).error().kind(), vault::VaultErrorKind::Corrupt);
    EXPECT_FALSE(has_row(RowKind::Blobs, other.ref.id));

    auto none = blob_status(*txn, other.ref);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->verified || none->complete);
    EXPECT_EQ(none->bytes_present, 0u);
}

TEST_F(RowsTest, TwoClaimsOfOneHolderReleasedInTurn) {
    const auto b = seal_blob(262145);
    const ClaimHolder h = HolderNumbered{id_n(4), 2};
    ASSERT_TRUE(claim_blob_reference(*txn, b.ref, h));
    ASSERT_TRUE(claim_blob_reference(*txn, b.ref, h));
    ASSERT_TRUE(store_blob_row(*txn, b.ref, b.index));
    ASSERT_TRUE(
        vault::vault_put_row(*txn, RowKind::Clips, key(RowKind::Clips, b.ref.id), Bytes{1}));
    ASSERT_TRUE(vault::vault_put_row(*txn, RowKind::Transcripts,
                                     key(RowKind::Transcripts, b.ref.id), Bytes{1}));
    EXPECT_EQ(row(b.ref.id).claims.at(0).count, 2u);
    EXPECT_EQ(claim_list(b.ref.id), std::vector<ClaimHolder>{h});

    ASSERT_TRUE(release_blob_claim(*txn, b.ref.id, h));
    EXPECT_EQ(row(b.ref.id).claims.at(0).count, 1u);
    EXPECT_EQ(row(b.ref.id).claim_count, 1u);
    EXPECT_FALSE(has_row(RowKind::BlobGc, b.ref.id));

    ASSERT_TRUE(release_blob_claim(*txn, b.ref.id, h));
    EXPECT_TRUE(row(b.ref.id).claims.empty());
    EXPECT_EQ(row(b.ref.id).claim_count, 0u);
    EXPECT_TRUE(has_row(RowKind::BlobGc, b.ref.id));
    EXPECT_FALSE(has_row(RowKind::BlobClaims, b.ref.id));
    EXPECT_FALSE(has_row(RowKind::Clips, b.ref.id));
    EXPECT_FALSE(has_row(RowKind::Transcripts, b.ref.id));
    auto gc = vault::vault_get_row(*txn, RowKind::BlobGc, key(RowKind::BlobGc, b.ref.id));
    EXPECT_EQ(Bytes((*gc)->begin(), (*gc)->end()), gc_value(0, b.ref.id));

    // A fully present 262,145-byte blob frees 262,177 bytes.
    EXPECT_EQ(*reclaimable_blob_bytes(*txn), 262177u);
    // Claimed again: off the queue, and nothing to reclaim.
    ASSERT_TRUE(claim_blob_reference(*txn, b.ref, HolderSingle{id_n(8)}));
    EXPECT_FALSE(has_row(RowKind::BlobGc, b.ref.id));
    EXPECT_EQ(*reclaimable_blob_bytes(*txn), 0u);

    // Unknown holder or blob: no change.
    ASSERT_TRUE(release_blob_claim(*txn, b.ref.id, HolderSingle{id_n(9)}));
    ASSERT_TRUE(release_blob_claim(*txn, id_n(99), h));
    EXPECT_EQ(row(b.ref.id).claim_count, 1u);
}

TEST_F(RowsTest, ReleaseAtClaimCountZeroQueuesAgain) {
    const auto b = seal_blob(100);
    BlobRow r;
    r.size = 100;
    r.index = b.index;
    r.present = Bytes{1};
    r.claims.push_back({HolderPair{id_n(1), id_n(2)}, 1});
    r.claim_count = 0;
    ASSERT_TRUE(write_blob_row(*txn, b.ref.id, r));
    ASSERT_TRUE(release_blob_claim(*txn, b.ref.id, HolderPair{id_n(1), id_n(2)}));
    EXPECT_EQ(row(b.ref.id).claim_count, 0u);
    EXPECT_TRUE(has_row(RowKind::BlobGc, b.ref.id));
    // A queued row of the other form does not count.
    ASSERT_TRUE(vault::vault_put_row(*txn, RowKind::BlobGc, key(RowKind::BlobGc, id_n(50)),
                                     gc_value(1, b.ref.id)));
    EXPECT_EQ(*reclaimable_blob_bytes(*txn), 116u);
}

TEST_F(RowsTest, The129thDistinctClaimIsNotListedButStillCounts) {
    const auto b = seal_blob(10);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_TRUE(claim_blob_reference(*txn, b.ref, HolderNumbered{id_n(1), i}));
    }
    ASSERT_TRUE(vault::vault_put_row(*txn, RowKind::BlobGc, key(RowKind::BlobGc, b.ref.id),
                                     gc_value(0, b.ref.id)));
    ASSERT_TRUE(claim_blob_reference(*txn, b.ref, HolderNumbered{id_n(1), 128}));
    EXPECT_EQ(claim_list(b.ref.id).size(), 128u);
    EXPECT_EQ(row(b.ref.id).claim_count, 129u);
    EXPECT_EQ(row(b.ref.id).claims.size(), 129u);
    EXPECT_FALSE(has_row(RowKind::BlobGc, b.ref.id));

    // A reference whose size disagrees with the row, or above 2 GiB, claims nothing.
    BlobRef wrong = b.ref;
    wrong.size = 11;
    EXPECT_EQ(claim_blob_reference(*txn, wrong, HolderSingle{id_n(2)}).error().kind(),
              vault::VaultErrorKind::Corrupt);
    BlobRef huge = seal_blob(0).ref;
    huge.size = kMaxBlobBytes + 1;
    EXPECT_EQ(claim_blob_reference(*txn, huge, HolderSingle{id_n(2)}).error().kind(),
              vault::VaultErrorKind::Corrupt);
    EXPECT_FALSE(has_row(RowKind::Blobs, huge.id));
}

TEST_F(RowsTest, SeededAddAndReleaseKeepCountsInStep) {
    const auto b = seal_blob(1);
    std::mt19937 rng(1234);
    const std::vector<ClaimHolder> holders{HolderSingle{id_n(1)}, HolderPair{id_n(1), id_n(2)},
                                           HolderNumbered{id_n(1), 0}, HolderNumbered{id_n(1), 1}};
    ASSERT_TRUE(claim_blob_reference(*txn, b.ref, holders[0]));
    for (int step = 0; step < 300; ++step) {
        const auto& h = holders[rng() % holders.size()];
        if (rng() % 2 == 0) {
            ASSERT_TRUE(claim_blob_reference(*txn, b.ref, h));
        } else {
            ASSERT_TRUE(release_blob_claim(*txn, b.ref.id, h));
        }
        const auto r = row(b.ref.id);
        uint64_t sum = 0;
        for (const auto& e : r.claims) sum += e.count;
        ASSERT_EQ(r.claim_count, sum) << step;
        ASSERT_EQ(has_row(RowKind::BlobGc, b.ref.id), r.claim_count == 0) << step;
        for (const auto& e : r.claims) {
            const auto list = claim_list(b.ref.id);
            ASSERT_NE(std::find(list.begin(), list.end(), e.holder), list.end()) << step;
        }
    }
}

TEST_F(RowsTest, ServedTimeRoundTrip) {
    EXPECT_EQ(*read_served_time(*txn, id_n(1)), std::nullopt);
    ASSERT_TRUE(save_served_time(*txn, id_n(1), 1'700'000'000));
    EXPECT_EQ(*read_served_time(*txn, id_n(1)), std::optional<uint64_t>(1'700'000'000));
}

TEST_F(RowsTest, HeldBlobSizesLeaveOutWhatIsNotHeld) {
    const auto b = seal_blob(262145);
    ASSERT_TRUE(claim_blob_reference(*txn, b.ref, HolderSingle{id_n(1)}));
    ASSERT_TRUE(store_blob_row(*txn, b.ref, b.index));
    const auto empty = seal_blob(5, 3);
    ASSERT_TRUE(claim_blob_reference(*txn, empty.ref, HolderSingle{id_n(1)}));

    std::unordered_map<Id32, std::pair<uint64_t, uint64_t>> table{
        {b.ref.id, {1, 77}}, {empty.ref.id, {1, 78}}, {id_n(200), {0, 79}}};
    auto list = held_blob_sizes(*txn, nullptr, table);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).blob, b.ref.id);
    EXPECT_EQ(list->at(0).held, 262177u);
    EXPECT_EQ(list->at(0).passed, 77u);

    BlobIdSet leave{b.ref.id};
    EXPECT_TRUE(held_blob_sizes(*txn, &leave, table)->empty());
    table[b.ref.id].first = 2;  // the matched field differs
    EXPECT_TRUE(held_blob_sizes(*txn, nullptr, table)->empty());
}

TEST_F(RowsTest, ReadBlobRangeAcrossSegments) {
    const auto b = seal_blob(262146);
    BlobStore store(dir.path / "blobs", v->index_keys);
    std::filesystem::create_directories(dir.path / "blobs");
    for (uint32_t i = 0; i < b.segments.size(); ++i) {
        ASSERT_TRUE(store.file_blob_segment(b.ref.id, i, b.segments[i]));
    }
    ASSERT_TRUE(store.sync_written_files());

    auto mid = read_blob_range(store, b.ref, b.index, 262143, 2);
    ASSERT_TRUE(mid);
    EXPECT_EQ(*mid, (Bytes{b.plain[262143], b.plain[262144]}));
    EXPECT_TRUE(read_blob_range(store, b.ref, b.index, 262146, 5)->empty());
    EXPECT_TRUE(read_blob_range(store, b.ref, b.index, 0, 0)->empty());
    auto all = read_blob_range(store, b.ref, b.index, 0, UINT64_MAX);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, b.plain);
    auto tail = read_blob_range(store, b.ref, b.index, 262145, UINT64_MAX);
    EXPECT_EQ(*tail, Bytes{b.plain[262145]});

    // A damaged slot fails the read as a whole.
    Bytes bad = b.segments[1];
    bad[0] ^= 1;
    ASSERT_TRUE(store.file_blob_segment(b.ref.id, 1, bad));
    EXPECT_EQ(read_blob_range(store, b.ref, b.index, 0, UINT64_MAX).error().kind(),
              vault::VaultErrorKind::Corrupt);
}

TEST_F(RowsTest, ReceivedSegmentsAreDurableBeforeTheirBitsCommit) {
    const auto b = seal_blob(uint64_t{262144} * 2 + 10);
    std::filesystem::create_directories(dir.path / "blobs");
    {
        BlobStore store(dir.path / "blobs", v->index_keys);
        ASSERT_TRUE(record_blob_index(*txn, b.ref, b.index));
        // Out of order; a segment that does not match its entry or length is refused unwritten.
        ASSERT_TRUE(record_received_segment(*txn, store, b.ref.id, 2, b.segments[2]));
        EXPECT_EQ(record_received_segment(*txn, store, b.ref.id, 0, b.segments[1]).error().kind(),
                  vault::VaultErrorKind::Corrupt);
        EXPECT_EQ(record_received_segment(*txn, store, b.ref.id, 3, b.segments[2]).error().kind(),
                  vault::VaultErrorKind::Corrupt);
        EXPECT_EQ(row(b.ref.id).present, Bytes{0x04});
        ASSERT_TRUE(record_received_segment(*txn, store, b.ref.id, 0, b.segments[0]));
        ASSERT_TRUE(commit_blob_txn(store, std::move(*txn)));
        txn.reset();
    }
    // After a restart every set bit names a segment that passes the check.
    BlobStore store(dir.path / "blobs", v->index_keys);
    auto t = vault::vault_begin(*v);
    ASSERT_TRUE(t);
    txn.emplace(std::move(*t));
    const auto r = row(b.ref.id);
    EXPECT_EQ(r.present, Bytes{0x05});
    for (uint32_t i : {0u, 2u}) {
        const auto len = segment_plain_len(b.ref.size, i) + kTagBytes;
        auto sealed = store.read_stored_segment(b.ref.id, i, len);
        ASSERT_TRUE(sealed);
        EXPECT_TRUE(open_verified_segment(b.ref, r.index, i, std::move(*sealed)));
    }
    auto st = blob_status(*txn, b.ref);
    EXPECT_TRUE(st->verified);
    EXPECT_FALSE(st->complete);

    // A held segment that fails its check loses its bit, so the planner asks for it again.
    ASSERT_TRUE(clear_segment_presence(*txn, b.ref.id, 2));
    EXPECT_EQ(row(b.ref.id).present, Bytes{0x01});
}

}  // namespace
}  // namespace velmora::blob
