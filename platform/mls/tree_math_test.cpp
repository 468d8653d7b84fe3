#include "platform/mls/tree_math.h"

#include <gtest/gtest.h>

#include "testing/testdata.h"

namespace velmora::mls {
namespace {

std::optional<uint32_t> opt(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<uint32_t>();
}

TEST(MlsTreeMath, VectorFile) {
    auto cases = velmora::testing::read_json("mls/tree-math.json");
    int ran = 0;
    for (const auto& c : cases) {
        uint32_t n = c["n_leaves"].get<uint32_t>();
        uint32_t w = c["n_nodes"].get<uint32_t>();
        ASSERT_EQ(node_count(n), w);
        EXPECT_EQ(root(n), c["root"].get<uint32_t>());
        for (uint32_t x = 0; x < w; ++x) {
            EXPECT_EQ(left(x), opt(c["left"][x])) << n << " " << x;
            EXPECT_EQ(right(x, n), opt(c["right"][x])) << n << " " << x;
            EXPECT_EQ(parent(x, n), opt(c["parent"][x])) << n << " " << x;
            EXPECT_EQ(sibling(x, n), opt(c["sibling"][x])) << n << " " << x;
        }
        ++ran;
    }
    EXPECT_EQ(ran, 10);
}

TEST(MlsTreeMath, LevelsPathsAndAncestors) {
    EXPECT_EQ(level(0), 0u);
    EXPECT_EQ(level(3), 2u);
    EXPECT_EQ(level(7), 3u);
    // Eight leaves: leaf 0 (node 0) climbs 1, 3, 7.
    EXPECT_EQ(direct_path(0, 8), (std::vector<uint32_t>{1, 3, 7}));
    EXPECT_EQ(copath(0, 8), (std::vector<uint32_t>{2, 5, 11}));
    EXPECT_TRUE(direct_path(7, 8).empty());
    EXPECT_TRUE(copath(7, 8).empty());
    EXPECT_EQ(common_ancestor(0, 2, 8), 1u);
    EXPECT_EQ(common_ancestor(0, 14, 8), 7u);
    EXPECT_EQ(common_ancestor(8, 12, 8), 11u);
    EXPECT_EQ(common_ancestor(5, 4, 8), 5u);
    EXPECT_EQ(common_ancestor(6, 6, 8), 6u);
    EXPECT_EQ(common_ancestor(0, 15, 8), std::nullopt);
    EXPECT_EQ(parent(15, 8), std::nullopt);
    EXPECT_EQ(left(0), std::nullopt);
    EXPECT_EQ(root(1), 0u);
    EXPECT_EQ(node_count(0), 0u);
}

// Left-balanced trees of every size up to 70 leaves: each relation agrees with the others.
TEST(MlsTreeMath, AnyLeafCountIsConsistent) {
    for (uint32_t n = 1; n <= 70; ++n) {
        uint32_t w = node_count(n);
        EXPECT_EQ(w, 2 * n - 1);
        for (uint32_t x = 0; x < w; ++x) {
            if (auto l = left(x)) {
                EXPECT_EQ(parent(*l, n), x) << n << " " << x;
            }
            if (auto r = right(x, n)) {
                EXPECT_LT(*r, w);
                EXPECT_EQ(parent(*r, n), x) << n << " " << x;
            }
            auto dp = direct_path(x, n);
            if (x == root(n)) {
                EXPECT_TRUE(dp.empty());
            } else {
                ASSERT_FALSE(dp.empty());
                EXPECT_EQ(dp.back(), root(n));
                EXPECT_EQ(copath(x, n).size(), dp.size());
                EXPECT_EQ(sibling(*sibling(x, n), n), x);
            }
            EXPECT_EQ(common_ancestor(x, root(n), n), root(n));
        }
    }
}

}  // namespace
}  // namespace velmora::mls
