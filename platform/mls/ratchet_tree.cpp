#include "platform/mls/ratchet_tree.h"

#include <algorithm>
#include <map>

#include "base/try.h"
#include "platform/mls/tree_math.h"

namespace velmora::mls {

namespace {

constexpr uint8_t kNodeTypeLeaf = 1;
constexpr uint8_t kNodeTypeParent = 2;

Error tree_error(TreeError e) {
    return Error::tree(e);
}

// Leaves [first, first + count) below a node of a full tree.
std::pair<uint32_t, uint32_t> leaf_span(uint32_t node_index) {
    uint32_t k = level(node_index);
    uint32_t count = uint32_t{1} << k;
    return {(node_index - (count - 1)) / 2, count};
}

bool covers(uint32_t node_index, uint32_t leaf_index) {
    auto [first, count] = leaf_span(node_index);
    return leaf_index >= first && leaf_index - first < count;
}

// The parent hash a leaf or parent node carries, if its kind carries one.
const Bytes* carried_parent_hash(const Node& n) {
    if (const auto* leaf = std::get_if<LeafNode>(&n.value)) {
        const auto* commit = std::get_if<CommitSource>(&leaf->source);
        return commit ? &commit->parent_hash : nullptr;
    }
    return &std::get<ParentNode>(n.value).parent_hash;
}

const Bytes& encryption_key_of(const Node& n) {
    if (const auto* leaf = std::get_if<LeafNode>(&n.value)) return leaf->encryption_key;
    return std::get<ParentNode>(n.value).encryption_key;
}

uint32_t round_up_pow2(uint32_t n) {
    uint32_t out = 1;
    while (out < n) out <<= 1;
    return out;
}

}  // namespace

Tree::Tree(CipherSuite suite) : suite_(suite), leaves_(1), nodes_(1), hashes_(1) {}

Result<Tree> Tree::import(CryptoProvider& p, CipherSuite suite, const RatchetTree& wire) {
    const auto& list = wire.nodes;
    if (list.empty() || !list.back().has_value() || list.size() > node_count(uint32_t{1} << 30))
        return std::unexpected(tree_error(TreeError::Malformed));
    bool any_leaf = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i]) continue;
        const bool leaf_here = std::holds_alternative<LeafNode>(list[i]->value);
        if (leaf_here != (i % 2 == 0)) return std::unexpected(tree_error(TreeError::Malformed));
        any_leaf = any_leaf || leaf_here;
    }
    if (!any_leaf) return std::unexpected(tree_error(TreeError::Malformed));
    const uint32_t leaves = round_up_pow2(static_cast<uint32_t>((list.size() + 1) / 2));
    // An unmerged leaf outside the tree would index past it; where a leaf inside the tree is
    // listed wrongly is for verify_unmerged_leaves to say.
    for (std::size_t i = 1; i < list.size(); i += 2) {
        if (!list[i]) continue;
        for (uint32_t u : std::get<ParentNode>(list[i]->value).unmerged_leaves)
            if (u >= leaves) return std::unexpected(tree_error(TreeError::Malformed));
    }
    Tree t;
    t.suite_ = suite;
    t.leaves_ = leaves;
    t.nodes_ = list;
    t.nodes_.resize(node_count(t.leaves_));
    t.hashes_.assign(t.nodes_.size(), Bytes{});
    VELMORA_TRY(h, t.tree_hash(p));
    return t;
}

RatchetTree Tree::export_tree() const {
    RatchetTree out;
    std::size_t end = nodes_.size();
    while (end > 0 && !nodes_[end - 1]) --end;
    out.nodes.assign(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

const LeafNode* Tree::leaf(uint32_t leaf_index) const {
    if (leaf_index >= leaves_) return nullptr;
    const auto& n = nodes_[leaf_to_node(leaf_index)];
    return n ? std::get_if<LeafNode>(&n->value) : nullptr;
}

const ParentNode* Tree::parent_node(uint32_t node_index) const {
    if (node_index >= nodes_.size()) return nullptr;
    const auto& n = nodes_[node_index];
    return n ? std::get_if<ParentNode>(&n->value) : nullptr;
}

std::vector<uint32_t> Tree::resolution(uint32_t node_index,
                                       const std::set<uint32_t>& excluded) const {
    std::vector<uint32_t> out;
    std::vector<uint32_t> stack{node_index};
    while (!stack.empty()) {
        uint32_t x = stack.back();
        stack.pop_back();
        if (nodes_[x]) {
            if (is_leaf(x)) {
                if (!excluded.contains(node_to_leaf(x))) out.push_back(x);
                continue;
            }
            out.push_back(x);
            for (uint32_t u : std::get<ParentNode>(nodes_[x]->value).unmerged_leaves)
                if (!excluded.contains(u) && leaf(u)) out.push_back(leaf_to_node(u));
            continue;
        }
        if (is_leaf(x)) continue;
        // Right pushed first so that the left subtree comes out first.
        stack.push_back(*right(x, leaves_));
        stack.push_back(*left(x));
    }
    return out;
}

std::vector<uint32_t> Tree::filtered_direct_path(uint32_t leaf_index) const {
    std::vector<uint32_t> out;
    const uint32_t x = leaf_to_node(leaf_index);
    auto path = direct_path(x, leaves_);
    auto cop = copath(x, leaves_);
    for (std::size_t i = 0; i < path.size(); ++i)
        if (!resolution(cop[i]).empty()) out.push_back(path[i]);
    return out;
}

std::vector<uint32_t> Tree::filtered_copath(uint32_t leaf_index) const {
    std::vector<uint32_t> out;
    for (uint32_t c : copath(leaf_to_node(leaf_index), leaves_))
        if (!resolution(c).empty()) out.push_back(c);
    return out;
}

Result<Bytes> Tree::hash_node(CryptoProvider& p, uint32_t x, bool use_cache) const {
    if (use_cache && !hashes_[x].empty()) return hashes_[x];
    TlsWriter w;
    if (is_leaf(x)) {
        w.u8(kNodeTypeLeaf);
        w.u32(node_to_leaf(x));
        w.presence(nodes_[x].has_value());
        if (nodes_[x]) write(w, std::get<LeafNode>(nodes_[x]->value));
    } else {
        auto l = hash_node(p, *left(x), use_cache);
        if (!l) return l;
        auto r = hash_node(p, *right(x, leaves_), use_cache);
        if (!r) return r;
        w.u8(kNodeTypeParent);
        w.presence(nodes_[x].has_value());
        if (nodes_[x]) write(w, std::get<ParentNode>(nodes_[x]->value));
        w.opaque(*l);
        w.opaque(*r);
    }
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    Bytes h = p.hash(suite_info(suite_).hash, w.bytes());
    if (use_cache) hashes_[x] = h;
    return h;
}

Result<Bytes> Tree::tree_hash(CryptoProvider& p) const {
    return hash_node(p, root(leaves_), true);
}

Result<Bytes> Tree::node_hash(CryptoProvider& p, uint32_t node_index) const {
    return hash_node(p, node_index, true);
}

Result<Bytes> Tree::tree_hash_from_scratch(CryptoProvider& p) const {
    return hash_node(p, root(leaves_), false);
}

Result<Bytes> Tree::hash_excluding(CryptoProvider& p, uint32_t x,
                                   const std::set<uint32_t>& excluded) const {
    auto [first, count] = leaf_span(x);
    auto it = excluded.lower_bound(first);
    if (it == excluded.end() || *it - first >= count) return hash_node(p, x, true);
    TlsWriter w;
    if (is_leaf(x)) {
        // An excluded leaf hashes as a blank one.
        w.u8(kNodeTypeLeaf);
        w.u32(node_to_leaf(x));
        w.presence(false);
    } else {
        auto l = hash_excluding(p, *left(x), excluded);
        if (!l) return l;
        auto r = hash_excluding(p, *right(x, leaves_), excluded);
        if (!r) return r;
        w.u8(kNodeTypeParent);
        w.presence(nodes_[x].has_value());
        if (nodes_[x]) {
            ParentNode copy = std::get<ParentNode>(nodes_[x]->value);
            std::erase_if(copy.unmerged_leaves, [&](uint32_t u) { return excluded.contains(u); });
            write(w, copy);
        }
        w.opaque(*l);
        w.opaque(*r);
    }
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return p.hash(suite_info(suite_).hash, w.bytes());
}

Result<Bytes> Tree::parent_hash(CryptoProvider& p, uint32_t parent_index,
                                uint32_t copath_child) const {
    const ParentNode* parent = parent_node(parent_index);
    if (!parent) return std::unexpected(tree_error(TreeError::ParentHash));
    std::set<uint32_t> unmerged(parent->unmerged_leaves.begin(), parent->unmerged_leaves.end());
    auto sibling = hash_excluding(p, copath_child, unmerged);
    if (!sibling) return sibling;
    TlsWriter w;
    w.opaque(parent->encryption_key);
    w.opaque(parent->parent_hash);
    w.opaque(*sibling);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return p.hash(suite_info(suite_).hash, w.bytes());
}

Result<void> Tree::verify_parent_hashes(CryptoProvider& p) const {
    for (uint32_t x = 1; x < nodes_.size(); x += 2) {
        const ParentNode* parent = parent_node(x);
        if (!parent) continue;
        std::set<uint32_t> unmerged(parent->unmerged_leaves.begin(), parent->unmerged_leaves.end());
        const uint32_t children[2] = {*left(x), *right(x, leaves_)};
        bool chained = false;
        for (int side = 0; side < 2 && !chained; ++side) {
            VELMORA_TRY(expected, parent_hash(p, x, children[1 - side]));
            for (uint32_t d : resolution(children[side], unmerged)) {
                const Bytes* carried = carried_parent_hash(*nodes_[d]);
                if (carried && *carried == *expected) {
                    chained = true;
                    break;
                }
            }
        }
        if (!chained) return std::unexpected(tree_error(TreeError::ParentHash));
    }
    return {};
}

Result<void> Tree::verify_unmerged_leaves() const {
    for (uint32_t x = 1; x < nodes_.size(); x += 2) {
        const ParentNode* parent = parent_node(x);
        if (!parent) continue;
        for (uint32_t u : parent->unmerged_leaves) {
            if (u >= leaves_ || !covers(x, u) || !leaf(u))
                return std::unexpected(tree_error(TreeError::UnmergedLeaves));
            // Every non-blank parent between the leaf and this one lists it too.
            for (uint32_t a : direct_path(leaf_to_node(u), leaves_)) {
                if (a == x) break;
                const ParentNode* between = parent_node(a);
                if (between &&
                    std::find(between->unmerged_leaves.begin(), between->unmerged_leaves.end(),
                              u) == between->unmerged_leaves.end())
                    return std::unexpected(tree_error(TreeError::UnmergedLeaves));
            }
        }
    }
    return {};
}

void Tree::mark_stale(uint32_t node_index) {
    hashes_[node_index].clear();
    for (uint32_t a : direct_path(node_index, leaves_)) hashes_[a].clear();
}

void Tree::set_node(uint32_t node_index, std::optional<Node> value) {
    nodes_[node_index] = std::move(value);
    mark_stale(node_index);
}

void Tree::blank_direct_path(uint32_t leaf_index) {
    for (uint32_t a : direct_path(leaf_to_node(leaf_index), leaves_)) {
        if (nodes_[a]) {
            nodes_[a].reset();
            hashes_[a].clear();
        }
    }
    mark_stale(leaf_to_node(leaf_index));
}

uint32_t Tree::add_leaf(LeafNode new_leaf) {
    uint32_t index = 0;
    while (index < leaves_ && nodes_[leaf_to_node(index)]) ++index;
    if (index == leaves_) {
        leaves_ *= 2;
        nodes_.resize(node_count(leaves_));
        hashes_.resize(nodes_.size());
    }
    const uint32_t x = leaf_to_node(index);
    nodes_[x] = Node{std::move(new_leaf)};
    for (uint32_t a : direct_path(x, leaves_))
        if (nodes_[a]) std::get<ParentNode>(nodes_[a]->value).unmerged_leaves.push_back(index);
    mark_stale(x);
    return index;
}

Result<void> Tree::update_leaf(uint32_t leaf_index, LeafNode new_leaf) {
    if (!leaf(leaf_index)) return std::unexpected(tree_error(TreeError::NoSuchLeaf));
    nodes_[leaf_to_node(leaf_index)] = Node{std::move(new_leaf)};
    blank_direct_path(leaf_index);
    return {};
}

Result<void> Tree::remove_leaf(uint32_t leaf_index) {
    if (!leaf(leaf_index)) return std::unexpected(tree_error(TreeError::NoSuchLeaf));
    nodes_[leaf_to_node(leaf_index)].reset();
    blank_direct_path(leaf_index);
    truncate();
    return {};
}

void Tree::truncate() {
    while (leaves_ > 1) {
        const uint32_t half = leaves_ / 2;
        for (uint32_t i = half; i < leaves_; ++i)
            if (nodes_[leaf_to_node(i)]) return;
        leaves_ = half;
        nodes_.resize(node_count(leaves_));
        hashes_.resize(nodes_.size());
    }
}

// ---- leaves -------------------------------------------------------------------------------

Result<Bytes> leaf_node_tbs(const LeafNode& leaf, ByteView group_id, uint32_t leaf_index) {
    TlsWriter w;
    w.opaque(leaf.encryption_key);
    w.opaque(leaf.signature_key);
    write(w, leaf.credential);
    write(w, leaf.capabilities);
    write(w, leaf.source);
    write(w, leaf.extensions);
    if (!std::holds_alternative<Lifetime>(leaf.source)) {
        w.opaque(group_id);
        w.u32(leaf_index);
    }
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return w.take();
}

Result<void> sign_leaf_node(LeafNode& leaf, const Signer& signer, ByteView group_id,
                            uint32_t leaf_index) {
    VELMORA_TRY(tbs, leaf_node_tbs(leaf, group_id, leaf_index));
    VELMORA_TRY(sig, sign_with_label(signer, "LeafNodeTBS", *tbs));
    leaf.signature = std::move(*sig);
    return {};
}

namespace {

// Extension types every member supports without listing them.
bool default_extension(uint16_t type) {
    return type >= 1 && type <= 5;
}

}  // namespace

Result<void> validate_leaf(CryptoProvider& p, CipherSuite suite, const LeafNode& leaf,
                           const LeafContext& context) {
    if (const auto* life = std::get_if<Lifetime>(&leaf.source)) {
        if (context.now < life->not_before || context.now > life->not_after)
            return std::unexpected(Error::leaf(LeafError::Lifetime));
    }
    for (const auto& ext : leaf.extensions) {
        const auto& listed = leaf.capabilities.extensions;
        if (!default_extension(ext.extension_type) &&
            std::find(listed.begin(), listed.end(), ext.extension_type) == listed.end())
            return std::unexpected(Error::leaf(LeafError::UnsupportedExtension));
    }
    VELMORA_TRY(tbs, leaf_node_tbs(leaf, context.group_id, context.leaf_index));
    auto ok = verify_with_label(p, suite_info(suite).signature, leaf.signature_key, "LeafNodeTBS",
                                *tbs, leaf.signature);
    if (!ok) return std::unexpected(Error::leaf(LeafError::Signature));
    return {};
}

Result<void> validate_tree_for_join(CryptoProvider& p, const Tree& tree, ByteView group_id,
                                    ByteView expected_tree_hash, uint64_t now) {
    VELMORA_TRY(hash, tree.tree_hash(p));
    if (!std::ranges::equal(*hash, expected_tree_hash))
        return std::unexpected(tree_error(TreeError::TreeHash));
    if (auto ok = tree.verify_unmerged_leaves(); !ok) return ok;

    std::set<uint16_t> credential_types;
    std::set<Bytes> encryption_keys, signature_keys;
    for (uint32_t x = 0; x < tree.node_width(); ++x) {
        const auto& n = tree.node(x);
        if (!n) continue;
        if (!encryption_keys.insert(encryption_key_of(*n)).second)
            return std::unexpected(tree_error(TreeError::DuplicateKey));
        if (const auto* l = std::get_if<LeafNode>(&n->value)) {
            if (!signature_keys.insert(l->signature_key).second)
                return std::unexpected(tree_error(TreeError::DuplicateKey));
            credential_types.insert(l->credential.credential_type());
        }
    }
    if (auto ok = tree.verify_parent_hashes(p); !ok) return ok;
    for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
        const LeafNode* l = tree.leaf(i);
        if (!l) continue;
        auto ok = validate_leaf(p, tree.suite(), *l, LeafContext{group_id, i, now});
        if (!ok) return ok;
        const auto& listed = l->capabilities.credentials;
        for (uint16_t type : credential_types)
            if (std::find(listed.begin(), listed.end(), type) == listed.end())
                return std::unexpected(Error::leaf(LeafError::UnsupportedCredential));
    }
    return {};
}

}  // namespace velmora::mls
