// Index arithmetic of the ratchet tree stored as an array: leaves at even indices, parents at
// odd ones, level = number of trailing one bits. Works for any leaf count from 1 to 2^31 (the
// tree is left-balanced; for power-of-two counts it is the full tree). A node with no such
// relative (the root's parent, a leaf's children) answers nullopt, and so does an index that is
// not in the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::mls {

uint32_t level(uint32_t x);
uint32_t node_count(uint32_t leaves);
uint32_t root(uint32_t leaves);
inline uint32_t leaf_to_node(uint32_t leaf) {
    return 2 * leaf;
}
inline uint32_t node_to_leaf(uint32_t node) {
    return node / 2;
}
inline bool is_leaf(uint32_t node) {
    return node % 2 == 0;
}

std::optional<uint32_t> left(uint32_t x);
std::optional<uint32_t> right(uint32_t x, uint32_t leaves);
std::optional<uint32_t> parent(uint32_t x, uint32_t leaves);
std::optional<uint32_t> sibling(uint32_t x, uint32_t leaves);

// Ancestors of x from its parent up to and including the root (empty for the root).
std::vector<uint32_t> direct_path(uint32_t x, uint32_t leaves);
// Siblings of x and of each node of its direct path below the root.
std::vector<uint32_t> copath(uint32_t x, uint32_t leaves);
// The lowest node whose subtree holds both x and y.
std::optional<uint32_t> common_ancestor(uint32_t x, uint32_t y, uint32_t leaves);

}  // namespace velmora::mls
