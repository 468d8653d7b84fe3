// The ratchet tree a member holds: nodes in the array layout of tree_math (the leaf count is
// always a power of two), the tree hash of every node cached and recomputed only where an edit
// made it stale, parent hashes and their check, resolutions and unmerged leaves, leaf
// validation, the checks a joiner runs on a tree it receives, and the edits of Add, Update and
// Remove. Hashing needs the provider, so every call that may hash takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

class Tree {
  public:
    Tree() = default;
    // An empty tree of one blank leaf.
    explicit Tree(CipherSuite suite);

    // From the wire list (trailing blank nodes may be missing): the list is padded to a full
    // tree and every hash computed once. Refuses an empty list, a list of even length, a node of
    // the wrong type at its position, and a tree whose rightmost leaf is blank.
    static Result<Tree> import(CryptoProvider& p, CipherSuite suite, const RatchetTree& nodes);
    // The wire list with trailing blank nodes trimmed.
    RatchetTree export_tree() const;

    CipherSuite suite() const { return suite_; }
    uint32_t leaf_count() const { return leaves_; }
    uint32_t node_width() const { return static_cast<uint32_t>(nodes_.size()); }

    const std::optional<Node>& node(uint32_t index) const { return nodes_[index]; }
    // nullptr for a blank leaf or an index outside the tree.
    const LeafNode* leaf(uint32_t leaf_index) const;
    const ParentNode* parent_node(uint32_t node_index) const;
    bool blank(uint32_t node_index) const { return !nodes_[node_index].has_value(); }

    // Resolution of a node as node indices, leaving out the leaves in `excluded` (leaf indices).
    std::vector<uint32_t> resolution(uint32_t node_index,
                                     const std::set<uint32_t>& excluded = {}) const;
    // The direct path of a leaf without the nodes whose copath child has an empty resolution.
    std::vector<uint32_t> filtered_direct_path(uint32_t leaf_index) const;
    // The copath child of each node of the filtered direct path, in the same order.
    std::vector<uint32_t> filtered_copath(uint32_t leaf_index) const;

    // The hash of the whole tree, recomputing only the stale nodes.
    Result<Bytes> tree_hash(CryptoProvider& p) const;
    Result<Bytes> node_hash(CryptoProvider& p, uint32_t node_index) const;
    // The whole tree hashed again from scratch, ignoring the cache (a check of the cache).
    Result<Bytes> tree_hash_from_scratch(CryptoProvider& p) const;

    // The parent hash that a child of `parent_index` carries when `copath_child` is the child
    // not on its path: over the parent's key and parent hash and the tree hash of the copath
    // child with the parent's unmerged leaves left out.
    Result<Bytes> parent_hash(CryptoProvider& p, uint32_t parent_index,
                              uint32_t copath_child) const;
    // Every non-blank parent node is the end of a parent-hash chain from a leaf.
    Result<void> verify_parent_hashes(CryptoProvider& p) const;
    // Every unmerged leaf of a parent is a member below it, listed on each parent in between.
    Result<void> verify_unmerged_leaves() const;

    // Add: into the leftmost blank leaf (the tree doubles when none is left); the leaf is marked
    // unmerged on every non-blank parent above it. Returns the leaf index.
    uint32_t add_leaf(LeafNode leaf);
    // Update: a new leaf node; the leaf's direct path is blanked.
    Result<void> update_leaf(uint32_t leaf_index, LeafNode leaf);
    // Remove: the leaf and its direct path blanked, then trailing blank halves cut off.
    Result<void> remove_leaf(uint32_t leaf_index);
    // Sets a node as it is (for merging an update path); the node's hash and its ancestors'
    // become stale.
    void set_node(uint32_t node_index, std::optional<Node> value);
    void blank_direct_path(uint32_t leaf_index);

    friend bool operator==(const Tree& a, const Tree& b) {
        return a.suite_ == b.suite_ && a.nodes_ == b.nodes_;
    }

  private:
    void mark_stale(uint32_t node_index);
    void truncate();
    Result<Bytes> hash_node(CryptoProvider& p, uint32_t node_index, bool use_cache) const;
    Result<Bytes> hash_excluding(CryptoProvider& p, uint32_t node_index,
                                 const std::set<uint32_t>& excluded) const;

    CipherSuite suite_ = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    uint32_t leaves_ = 0;
    std::vector<std::optional<Node>> nodes_;
    mutable std::vector<Bytes> hashes_;  // empty where stale
};

// What a leaf is checked in.
struct LeafContext {
    ByteView group_id;  // for update and commit leaves, which sign it
    uint32_t leaf_index = 0;
    uint64_t now = 0;  // seconds since the epoch, for key-package lifetimes
};

// A leaf on its own: its signature, a key-package lifetime against `now`, and extensions listed
// in its own capabilities.
Result<void> validate_leaf(CryptoProvider& p, CipherSuite suite, const LeafNode& leaf,
                           const LeafContext& context);

// The bytes a leaf node signs.
Result<Bytes> leaf_node_tbs(const LeafNode& leaf, ByteView group_id, uint32_t leaf_index);
// Signs a leaf node in place.
Result<void> sign_leaf_node(LeafNode& leaf, const Signer& signer, ByteView group_id,
                            uint32_t leaf_index);

// The checks of a joiner on a received tree: the tree hash against the group context's, the
// parent-hash chains, every leaf valid with every credential type supported by every member,
// unmerged leaves in place, and no encryption or signature key used twice.
Result<void> validate_tree_for_join(CryptoProvider& p, const Tree& tree, ByteView group_id,
                                    ByteView expected_tree_hash, uint64_t now);

}  // namespace velmora::mls
