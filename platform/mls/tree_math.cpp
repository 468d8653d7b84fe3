#include "platform/mls/tree_math.h"

#include <bit>

namespace velmora::mls {

namespace {

uint32_t parent_step(uint32_t x) {
    uint32_t k = level(x);
    uint64_t b = (uint64_t{x} >> (k + 1)) & 1;
    return static_cast<uint32_t>((uint64_t{x} | (uint64_t{1} << k)) ^ (b << (k + 1)));
}

bool in_tree(uint32_t x, uint32_t leaves) {
    return x < node_count(leaves);
}

}  // namespace

uint32_t level(uint32_t x) {
    return static_cast<uint32_t>(std::countr_one(x));
}

uint32_t node_count(uint32_t leaves) {
    return leaves == 0 ? 0 : 2 * (leaves - 1) + 1;
}

uint32_t root(uint32_t leaves) {
    uint32_t w = node_count(leaves);
    if (w == 0) return 0;
    return (uint32_t{1} << (std::bit_width(w) - 1)) - 1;
}

std::optional<uint32_t> left(uint32_t x) {
    uint32_t k = level(x);
    if (k == 0) return std::nullopt;
    return x ^ (uint32_t{1} << (k - 1));
}

std::optional<uint32_t> right(uint32_t x, uint32_t leaves) {
    uint32_t k = level(x);
    if (k == 0 || !in_tree(x, leaves)) return std::nullopt;
    uint32_t r = x ^ (uint32_t{3} << (k - 1));
    while (r >= node_count(leaves)) r = *left(r);
    return r;
}

std::optional<uint32_t> parent(uint32_t x, uint32_t leaves) {
    if (!in_tree(x, leaves) || x == root(leaves)) return std::nullopt;
    uint32_t p = parent_step(x);
    while (p >= node_count(leaves)) p = parent_step(p);
    return p;
}

std::optional<uint32_t> sibling(uint32_t x, uint32_t leaves) {
    auto p = parent(x, leaves);
    if (!p) return std::nullopt;
    return x < *p ? right(*p, leaves) : left(*p);
}

std::vector<uint32_t> direct_path(uint32_t x, uint32_t leaves) {
    std::vector<uint32_t> out;
    for (auto p = parent(x, leaves); p; p = parent(*p, leaves)) out.push_back(*p);
    return out;
}

std::vector<uint32_t> copath(uint32_t x, uint32_t leaves) {
    std::vector<uint32_t> out;
    if (!in_tree(x, leaves)) return out;
    for (uint32_t n = x; n != root(leaves); n = *parent(n, leaves))
        out.push_back(*sibling(n, leaves));
    return out;
}

std::optional<uint32_t> common_ancestor(uint32_t x, uint32_t y, uint32_t leaves) {
    if (!in_tree(x, leaves) || !in_tree(y, leaves)) return std::nullopt;
    std::vector<uint32_t> ys = direct_path(y, leaves);
    ys.insert(ys.begin(), y);
    for (std::optional<uint32_t> a = x; a; a = parent(*a, leaves)) {
        for (uint32_t b : ys)
            if (b == *a) return b;
    }
    return std::nullopt;
}

}  // namespace velmora::mls
