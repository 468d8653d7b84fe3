#include "core/vault/row_kind.h"

#include <gtest/gtest.h>

namespace velmora::vault {
namespace {

// The masks are derived from the per-kind table; these are the values the stored files and the
// other devices already depend on.
TEST(RowKindMasks, MatchTheValuesInUse) {
    EXPECT_EQ(kDeviceLocalMask, 0x1fdb9c00bdff877ULL);
    EXPECT_EQ(kCompressedMask, 0x42434000282ULL);
}

}  // namespace
}  // namespace velmora::vault
