#include "core/blob/fetch_plan.h"

#include <gtest/gtest.h>

#include <random>

#include "core/blob/rows.h"

namespace velmora::blob {
namespace {

Id32 ghost(uint8_t n) {
    Id32 id{};
    id.fill(n);
    return id;
}

const Id32 kBlob = ghost(0xB0);
const Instant kNow{1000, 500'000'000};
const Instant kDeadline{1021, 887'000'000};

TransferPlanState transfer(uint64_t size, int holders, LinkView& links) {
    TransferPlanState t;
    t.size = size;
    for (int i = 0; i < holders; ++i) {
        t.sources.push_back({0, ghost(static_cast<uint8_t>(i + 1)), {}});
        links.full_links.insert(ghost(static_cast<uint8_t>(i + 1)));
    }
    return t;
}

std::vector<std::pair<uint32_t, uint32_t>> ranges(const std::vector<FetchAction>& plan) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& a : plan) {
        if (const auto* r = std::get_if<SegmentRequest>(&a)) {
            out.emplace_back(r->first, r->first + r->count);
        }
    }
    return out;
}

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(FetchPlan, HeldBlobPlansNothing) {
    LinkView links;
    auto t = transfer(1 << 20, 2, links);
    t.held = true;
    t.leased.push_back({kNow, 0, 0, 0});
    EXPECT_TRUE(plan_blob_requests(t, kBlob, kNow, links).empty());
    EXPECT_EQ(t.leased.size(), 1u);
}

TEST(FetchPlan, SmallBlobAsksEveryFreeHolderForTheWholeRemainder) {
    LinkView links;
    auto t = transfer(1 << 20, 6, links);  // four segments
    t.rejected.insert(2);
    const auto plan = plan_blob_requests(t, kBlob, kNow, links);
    EXPECT_EQ(ranges(plan), (Ranges{{0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}}));
    const auto& first = std::get<SegmentRequest>(plan.at(0));
    EXPECT_EQ(first.blob, kBlob);
    EXPECT_TRUE(first.want_index);
    EXPECT_EQ(t.leased.at(0), (Lease{kDeadline, 0, 0, 4}));
    EXPECT_EQ(t.expiry, kDeadline);
    // Every holder now has a lease: nobody is asked twice.
    EXPECT_TRUE(plan_blob_requests(t, kBlob, kNow, links).empty());
}

TEST(FetchPlan, LargeBlobSpreadsContiguousRuns) {
    LinkView links;
    auto t = transfer(10 << 20, 3, links);  // forty segments
    t.index_known = true;
    const auto plan = plan_blob_requests(t, kBlob, kNow, links);
    EXPECT_EQ(ranges(plan), (Ranges{{0, 14}, {14, 28}, {28, 40}}));
    EXPECT_FALSE(std::get<SegmentRequest>(plan.at(0)).want_index);

    LinkView links2;
    auto hole = transfer(10 << 20, 3, links2);
    for (uint32_t k = 5; k <= 9; ++k) set_segment_bit(hole.received, k);
    EXPECT_EQ(ranges(plan_blob_requests(hole, kBlob, kNow, links2)),
              (Ranges{{0, 5}, {10, 24}, {24, 38}}));
}

TEST(FetchPlan, FourLeaseCapAndSettledLeases) {
    LinkView links;
    auto t = transfer(10 << 20, 6, links);
    EXPECT_EQ(plan_blob_requests(t, kBlob, kNow, links).size(), 4u);
    EXPECT_TRUE(plan_blob_requests(t, kBlob, kNow, links).empty());
    // An empty lease goes at the next planning, which frees its holder.
    t.leased.at(0).end = t.leased.at(0).first;
    const auto again = plan_blob_requests(t, kBlob, kNow, links);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(t.leased.size(), 4u);
}

TEST(FetchPlan, NarrowLinksCarryOnlyOneSegment) {
    LinkView links;
    TransferPlanState t;
    t.sources.push_back({0, ghost(1), {}});
    links.narrow_links.insert(ghost(1));
    links.full_links.insert(ghost(1));
    t.size = 262145;
    EXPECT_TRUE(plan_blob_requests(t, kBlob, kNow, links).empty());
    // Reachability asks the full link first.
    EXPECT_TRUE(holder_reachable(t, 0, links));
    links.full_links.clear();
    EXPECT_FALSE(holder_reachable(t, 0, links));
    t.size = 262144;
    EXPECT_TRUE(holder_reachable(t, 0, links));
    links.paused_links.insert(ghost(1));
    EXPECT_TRUE(plan_blob_requests(t, kBlob, kNow, links).empty());
    EXPECT_FALSE(holder_reachable(t, 0, links));
    links.paused_links.clear();
    EXPECT_EQ(ranges(plan_blob_requests(t, kBlob, kNow, links)), (Ranges{{0, 1}}));

    // A holder without any link is to be reached, and gets no lease.
    TransferPlanState far;
    far.size = 10;
    far.sources.push_back({0, ghost(7), {}});
    const auto plan = plan_blob_requests(far, kBlob, kNow, links);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(std::get<ReachRequest>(plan[0]).source.ghost, ghost(7));
    EXPECT_TRUE(far.leased.empty());
    // Other kinds need no link.
    far.sources[0].kind = 1;
    EXPECT_EQ(ranges(plan_blob_requests(far, kBlob, kNow, links)), (Ranges{{0, 1}}));
    EXPECT_FALSE(holder_reachable(far, 0, links));
}

TEST(FetchPlan, SecondChanceAfterAbsent) {
    LinkView links;
    auto big = transfer(262145, 1, links);
    const wire::BulkFrame absent = wire::BlobNone{};
    const wire::BulkFrame segment = wire::BlobSegment{};
    EXPECT_TRUE(park_after_absent(big, 0, absent, links));
    EXPECT_FALSE(park_after_absent(big, 0, segment, links));
    big.readmitted.insert(0);
    EXPECT_FALSE(park_after_absent(big, 0, absent, links));

    auto small = transfer(100, 1, links);
    EXPECT_FALSE(park_after_absent(small, 0, absent, links));
    links.paused_links.insert(small.sources[0].ghost);
    EXPECT_TRUE(park_after_absent(small, 0, absent, links));
}

TEST(FetchPlan, SeededPlansNeverAskReceivedOrOverlap) {
    std::mt19937 rng(77);
    for (int round = 0; round < 200; ++round) {
        LinkView links;
        const int holders = 1 + static_cast<int>(rng() % 6);
        auto t = transfer(uint64_t{262144} * (1 + rng() % 40) - rng() % 1000, holders, links);
        const uint32_t n = segment_count(t.size);
        for (uint32_t k = 0; k < n; ++k) {
            if (rng() % 3 == 0) set_segment_bit(t.received, k);
        }
        if (rng() % 2 == 0) t.cursor = static_cast<uint32_t>(rng() % n);
        plan_blob_requests(t, kBlob, kNow, links);
        const bool more_segments = n > std::min<uint32_t>(holders, 4);
        for (std::size_t a = 0; a < t.leased.size(); ++a) {
            const auto& l = t.leased[a];
            ASSERT_LT(l.first, l.end);
            ASSERT_LE(l.end, n);
            ASSERT_FALSE(segment_bit(t.received, l.first)) << round;
            if (!more_segments) continue;
            for (uint32_t k = l.first; k < l.end; ++k) ASSERT_FALSE(segment_bit(t.received, k));
            for (std::size_t b = a + 1; b < t.leased.size(); ++b) {
                const auto& o = t.leased[b];
                ASSERT_TRUE(o.end <= l.first || l.end <= o.first) << round;
            }
        }
    }
}

}  // namespace
}  // namespace velmora::blob
