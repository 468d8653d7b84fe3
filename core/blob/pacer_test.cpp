#include "core/blob/pacer.h"

#include <gtest/gtest.h>

namespace velmora::blob {
namespace {

Instant plus_ns(Instant t, uint64_t ns) {
    return *checked_add(t, Instant::from_nanos(ns));
}

TEST(BlobPacer, ChunksLeaveAtTheirSlots) {
    BlobPacer p;
    const Instant t{500, 250'000'000};
    EXPECT_EQ(p.reserve(16384, t), t);
    EXPECT_EQ(p.reserve(16384, t), plus_ns(t, 301'176'470));
    EXPECT_EQ(p.reserve(16384, t), plus_ns(t, 602'352'940));
    EXPECT_EQ(p.next_instant(), plus_ns(t, 903'529'410));
}

TEST(BlobPacer, NoCreditFromThePast) {
    BlobPacer p;
    const Instant t{10, 0};
    p.reserve(16384, t);
    const Instant later{100, 0};
    EXPECT_EQ(p.reserve(100, later), later);
    EXPECT_EQ(p.next_instant(), plus_ns(later, 100ull * 1'000'000'000 / 54400));
}

TEST(BlobPacer, SharedPacerInterleavesInReservationOrder) {
    BlobPacer p;
    const Instant t{1, 0};
    // Two serves alternate their chunks; each slot follows the one reserved before it.
    const Instant a1 = p.reserve(16384, t);
    const Instant b1 = p.reserve(8000, t);
    const Instant a2 = p.reserve(16384, t);
    const Instant b2 = p.reserve(8000, t);
    EXPECT_LT(a1, b1);
    EXPECT_LT(b1, a2);
    EXPECT_LT(a2, b2);
    EXPECT_EQ(b1, plus_ns(t, 301'176'470));
    EXPECT_EQ(a2, plus_ns(b1, 8000ull * 1'000'000'000 / 54400));
}

}  // namespace
}  // namespace velmora::blob
