#include "platform/mls/treekem.h"

#include <algorithm>

#include "base/try.h"
#include "platform/mls/tree_math.h"

namespace velmora::mls {

namespace {

constexpr std::string_view kPathLabel = "UpdatePathNode";

Error tree_error(TreeError e) {
    return Error::tree(e);
}

// Sets the parent hashes down the filtered direct path (already holding the new keys) and
// gives the parent hash that the leaf must carry.
Result<Bytes> chain_parent_hashes(CryptoProvider& p, Tree& tree, const std::vector<uint32_t>& fdp,
                                  const std::vector<uint32_t>& copath) {
    Bytes above;
    for (std::size_t i = fdp.size(); i-- > 0;) {
        ParentNode node = *tree.parent_node(fdp[i]);
        node.parent_hash = above;
        tree.set_node(fdp[i], Node{std::move(node)});
        auto h = tree.parent_hash(p, fdp[i], copath[i]);
        if (!h) return h;
        above = std::move(*h);
    }
    return above;
}

}  // namespace

Result<SecretBytes> next_path_secret(CryptoProvider& p, CipherSuite suite, ByteView path_secret) {
    return derive_secret(p, suite, path_secret, "path");
}

Result<HpkeKeyPair> path_key_pair(CryptoProvider& p, CipherSuite suite, ByteView path_secret) {
    VELMORA_TRY(node_secret, derive_secret(p, suite, path_secret, "node"));
    auto pair = p.derive_hpke_keypair(suite_info(suite).hpke, view(*node_secret));
    if (!pair) return std::unexpected(Error::crypto(pair.error()));
    return std::move(*pair);
}

Result<CreatedPath> create_update_path(CryptoProvider& p, Tree& tree, uint32_t leaf_index,
                                       const Signer& signer, GroupContext context,
                                       const std::set<uint32_t>& excluded) {
    const CipherSuite suite = tree.suite();
    const std::size_t nh = suite_info(suite).hash_length;
    const LeafNode* old_leaf = tree.leaf(leaf_index);
    if (!old_leaf) return std::unexpected(tree_error(TreeError::NoSuchLeaf));
    const std::vector<uint32_t> fdp = tree.filtered_direct_path(leaf_index);
    const std::vector<uint32_t> copath = tree.filtered_copath(leaf_index);

    CreatedPath out;
    out.keys.leaf = leaf_index;
    auto leaf_secret = p.random_vec(nh);
    if (!leaf_secret) return std::unexpected(Error::rand(leaf_secret.error()));
    VELMORA_TRY(leaf_pair, path_key_pair(p, suite, view(*leaf_secret)));

    auto first = p.random_vec(nh);
    if (!first) return std::unexpected(Error::rand(first.error()));
    SecretBytes secret = std::move(*first);
    std::vector<HpkeKeyPair> pairs;
    for (std::size_t i = 0; i < fdp.size(); ++i) {
        VELMORA_TRY(pair, path_key_pair(p, suite, view(secret)));
        pairs.push_back(std::move(*pair));
        VELMORA_TRY(next, next_path_secret(p, suite, view(secret)));
        out.path_secrets.push_back(std::move(secret));
        secret = std::move(*next);
    }
    out.commit_secret = std::move(secret);

    // Merge: blank the direct path, then the new parent nodes, their parent hashes and the leaf.
    LeafNode new_leaf = *old_leaf;
    tree.blank_direct_path(leaf_index);
    for (std::size_t i = 0; i < fdp.size(); ++i)
        tree.set_node(fdp[i], Node{ParentNode{pairs[i].public_key, {}, {}}});
    VELMORA_TRY(leaf_parent_hash, chain_parent_hashes(p, tree, fdp, copath));
    new_leaf.encryption_key = leaf_pair->public_key;
    new_leaf.source = CommitSource{std::move(*leaf_parent_hash)};
    if (auto ok = sign_leaf_node(new_leaf, signer, context.group_id, leaf_index); !ok)
        return std::unexpected(ok.error());
    tree.set_node(leaf_to_node(leaf_index), Node{new_leaf});

    VELMORA_TRY(tree_hash, tree.tree_hash(p));
    context.tree_hash = std::move(*tree_hash);
    VELMORA_TRY(encoded_context, encode(context));

    out.path.leaf_node = std::move(new_leaf);
    for (std::size_t i = 0; i < fdp.size(); ++i) {
        UpdatePathNode node;
        node.encryption_key = pairs[i].public_key;
        for (uint32_t r : tree.resolution(copath[i], excluded)) {
            const auto& target = *tree.node(r);
            const Bytes& key = std::holds_alternative<LeafNode>(target.value)
                                   ? std::get<LeafNode>(target.value).encryption_key
                                   : std::get<ParentNode>(target.value).encryption_key;
            auto ct = encrypt_with_label(p, suite, key, kPathLabel, *encoded_context,
                                         view(out.path_secrets[i]));
            if (!ct) return std::unexpected(ct.error());
            node.encrypted_path_secret.push_back(std::move(*ct));
        }
        out.path.nodes.push_back(std::move(node));
        out.keys.keys[fdp[i]] = std::move(pairs[i].private_key);
    }
    out.keys.keys[leaf_to_node(leaf_index)] = std::move(leaf_pair->private_key);
    out.context = std::move(context);
    return out;
}

Result<void> merge_update_path(CryptoProvider& p, Tree& tree, uint32_t sender,
                               const UpdatePath& path, ByteView group_id) {
    if (!tree.leaf(sender)) return std::unexpected(tree_error(TreeError::NoSuchLeaf));
    const auto* source = std::get_if<CommitSource>(&path.leaf_node.source);
    if (!source) return std::unexpected(tree_error(TreeError::PathMismatch));
    const std::vector<uint32_t> fdp = tree.filtered_direct_path(sender);
    const std::vector<uint32_t> copath = tree.filtered_copath(sender);
    if (path.nodes.size() != fdp.size())
        return std::unexpected(tree_error(TreeError::PathMismatch));
    auto leaf_ok = validate_leaf(p, tree.suite(), path.leaf_node, LeafContext{group_id, sender, 0});
    if (!leaf_ok) return leaf_ok;

    Tree work = tree;
    work.blank_direct_path(sender);
    for (std::size_t i = 0; i < fdp.size(); ++i)
        work.set_node(fdp[i], Node{ParentNode{path.nodes[i].encryption_key, {}, {}}});
    VELMORA_TRY(leaf_parent_hash, chain_parent_hashes(p, work, fdp, copath));
    if (*leaf_parent_hash != source->parent_hash)
        return std::unexpected(tree_error(TreeError::ParentHash));
    work.set_node(leaf_to_node(sender), Node{path.leaf_node});
    tree = std::move(work);
    return {};
}

Result<DecryptedPath> decrypt_update_path(CryptoProvider& p, const Tree& tree, uint32_t sender,
                                          const UpdatePath& path, const GroupContext& context,
                                          const std::set<uint32_t>& excluded,
                                          TreePrivateKeys& keys) {
    const CipherSuite suite = tree.suite();
    const std::vector<uint32_t> fdp = tree.filtered_direct_path(sender);
    const std::vector<uint32_t> copath = tree.filtered_copath(sender);
    if (path.nodes.size() != fdp.size() || keys.leaf == sender || keys.leaf >= tree.leaf_count())
        return std::unexpected(tree_error(TreeError::PathMismatch));
    const uint32_t me = leaf_to_node(keys.leaf);
    for (std::size_t i = 0; i < copath.size(); ++i)
        if (path.nodes[i].encrypted_path_secret.size() !=
            tree.resolution(copath[i], excluded).size())
            return std::unexpected(tree_error(TreeError::PathMismatch));

    // The lowest node of the path above this member, and the ciphertext to a node it holds.
    std::size_t at = fdp.size();
    for (std::size_t i = 0; i < copath.size(); ++i) {
        auto [lo, hi] = std::minmax(copath[i], me);
        if (common_ancestor(lo, hi, tree.leaf_count()) == copath[i] || copath[i] == me) {
            at = i;
            break;
        }
    }
    if (at == fdp.size()) return std::unexpected(tree_error(TreeError::PathMismatch));
    const auto res = tree.resolution(copath[at], excluded);
    const auto& cts = path.nodes[at].encrypted_path_secret;
    if (cts.size() != res.size()) return std::unexpected(tree_error(TreeError::PathMismatch));
    std::size_t which = res.size();
    for (std::size_t j = 0; j < res.size() && which == res.size(); ++j)
        if (keys.keys.contains(res[j])) which = j;
    if (which == res.size()) return std::unexpected(tree_error(TreeError::PathMismatch));

    VELMORA_TRY(encoded_context, encode(context));
    auto secret = decrypt_with_label(p, suite, view(keys.keys.at(res[which])), kPathLabel,
                                     *encoded_context, cts[which]);
    if (!secret) return std::unexpected(secret.error());

    DecryptedPath out;
    out.node = fdp[at];
    out.path_secret = *secret;
    std::map<uint32_t, SecretBytes> fresh;
    SecretBytes current = std::move(*secret);
    for (std::size_t i = at; i < fdp.size(); ++i) {
        VELMORA_TRY(pair, path_key_pair(p, suite, view(current)));
        if (pair->public_key != path.nodes[i].encryption_key)
            return std::unexpected(tree_error(TreeError::PathMismatch));
        fresh[fdp[i]] = std::move(pair->private_key);
        VELMORA_TRY(next, next_path_secret(p, suite, view(current)));
        current = std::move(*next);
    }
    out.commit_secret = std::move(current);
    for (uint32_t a : direct_path(leaf_to_node(sender), tree.leaf_count())) keys.keys.erase(a);
    for (auto& [node, key] : fresh) keys.keys[node] = std::move(key);
    return out;
}

}  // namespace velmora::mls
