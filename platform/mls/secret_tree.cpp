#include "platform/mls/secret_tree.h"

#include "base/try.h"
#include "platform/mls/tree_math.h"

namespace velmora::mls {

namespace {

Error st_error(SecretTreeError e) {
    return Error::secret_tree(e);
}

}  // namespace

Result<KeyAndNonce> SenderRatchet::key_at_head(CryptoProvider& p) const {
    const auto& info = suite_info(suite_);
    KeyAndNonce out;
    out.generation = next_;
    VELMORA_TRY(key,
                derive_tree_secret(p, suite_, view(secret_), "key", next_, info.aead_key_length));
    auto nonce =
        derive_tree_secret(p, suite_, view(secret_), "nonce", next_, info.aead_nonce_length);
    if (!nonce) return std::unexpected(nonce.error());
    out.key = std::move(*key);
    out.nonce = std::move(*nonce);
    return out;
}

Result<KeyAndNonce> SenderRatchet::next(CryptoProvider& p) {
    if (next_ == UINT32_MAX) return std::unexpected(st_error(SecretTreeError::GenerationTooFar));
    auto out = key_at_head(p);
    if (!out) return out;
    auto following = derive_tree_secret(p, suite_, view(secret_), "secret", next_,
                                        suite_info(suite_).hash_length);
    if (!following) return std::unexpected(following.error());
    secret_ = std::move(*following);
    ++next_;
    // Keys kept from the receive side fall out of the window as the head moves.
    while (!kept_.empty() && next_ - 1 - kept_.begin()->first > kOutOfOrderTolerance)
        kept_.erase(kept_.begin());
    return out;
}

Result<KeyAndNonce> SenderRatchet::get(CryptoProvider& p, uint32_t generation) {
    if (generation < next_) {
        auto it = kept_.find(generation);
        if (it != kept_.end()) {
            KeyAndNonce out = std::move(it->second);
            kept_.erase(it);
            return out;
        }
        if (next_ - 1 - generation > kOutOfOrderTolerance)
            return std::unexpected(st_error(SecretTreeError::GenerationTooOld));
        return std::unexpected(st_error(SecretTreeError::KeyAlreadyUsed));
    }
    if (generation - next_ > kMaxForwardDistance || generation == UINT32_MAX)
        return std::unexpected(st_error(SecretTreeError::GenerationTooFar));
    // Work on a copy so that a failed derivation leaves the ratchet as it was.
    SenderRatchet work(suite_, SecretBytes(secret_.begin(), secret_.end()));
    work.next_ = next_;
    std::vector<KeyAndNonce> skipped;
    while (work.next_ < generation) {
        auto k = work.next(p);
        if (!k) return k;
        skipped.push_back(std::move(*k));
    }
    auto out = work.next(p);
    if (!out) return out;
    secret_ = std::move(work.secret_);
    next_ = work.next_;
    for (auto& k : skipped) {
        uint32_t g = k.generation;
        kept_.emplace(g, std::move(k));
    }
    while (!kept_.empty() && next_ - 1 - kept_.begin()->first > kOutOfOrderTolerance)
        kept_.erase(kept_.begin());
    return out;
}

std::vector<uint32_t> SenderRatchet::kept_generations() const {
    std::vector<uint32_t> out;
    out.reserve(kept_.size());
    for (const auto& [g, k] : kept_) out.push_back(g);
    return out;
}

SenderRatchetRecord SenderRatchet::save() const {
    SenderRatchetRecord out;
    out.secret = secret_;
    out.next = next_;
    for (const auto& [g, k] : kept_) out.kept.push_back(k);
    return out;
}

SenderRatchet SenderRatchet::restore(CipherSuite suite, const SenderRatchetRecord& record) {
    SenderRatchet out(suite, record.secret);
    out.next_ = record.next;
    for (const auto& k : record.kept) out.kept_.emplace(k.generation, k);
    return out;
}

SecretTreeRecord SecretTree::save() const {
    SecretTreeRecord out;
    out.leaf_count = leaves_;
    out.nodes = nodes_;
    for (const auto& [leaf, r] : ratchets_)
        out.ratchets.push_back({leaf, r.handshake.save(), r.application.save()});
    return out;
}

Result<SecretTree> SecretTree::restore(CipherSuite suite, const SecretTreeRecord& record) {
    if (record.leaf_count == 0 || record.nodes.size() != node_count(record.leaf_count))
        return std::unexpected(Error::state(StateError::Corrupt));
    SecretTree out(suite, record.leaf_count, SecretBytes());
    out.nodes_ = record.nodes;
    for (const auto& r : record.ratchets) {
        if (r.leaf >= record.leaf_count) return std::unexpected(Error::state(StateError::Corrupt));
        out.ratchets_.emplace(r.leaf, LeafRatchets{SenderRatchet::restore(suite, r.handshake),
                                                   SenderRatchet::restore(suite, r.application)});
    }
    return out;
}

SecretTree::SecretTree(CipherSuite suite, uint32_t leaf_count, SecretBytes encryption_secret)
    : suite_(suite), leaves_(leaf_count), nodes_(leaf_count == 0 ? 0 : node_count(leaf_count)) {
    if (leaves_ > 0) nodes_[root(leaves_)] = std::move(encryption_secret);
}

Result<SenderRatchet*> SecretTree::ratchet(CryptoProvider& p, uint32_t leaf, RatchetType type) {
    if (leaf >= leaves_) return std::unexpected(st_error(SecretTreeError::NoSuchLeaf));
    auto found = ratchets_.find(leaf);
    if (found == ratchets_.end()) {
        const uint32_t target = leaf_to_node(leaf);
        // The path from the leaf up to the lowest ancestor whose secret is still here.
        std::vector<uint32_t> path{target};
        while (nodes_[path.back()].empty()) {
            auto up = parent(path.back(), leaves_);
            if (!up) return std::unexpected(st_error(SecretTreeError::KeyAlreadyUsed));
            path.push_back(*up);
        }
        const std::size_t nh = suite_info(suite_).hash_length;
        for (std::size_t i = path.size() - 1; i > 0; --i) {
            uint32_t node = path[i];
            auto l = left(node);
            auto r = right(node, leaves_);
            auto ls =
                expand_with_label(p, suite_, view(nodes_[node]), "tree", as_bytes("left"), nh);
            if (!ls) return std::unexpected(ls.error());
            auto rs =
                expand_with_label(p, suite_, view(nodes_[node]), "tree", as_bytes("right"), nh);
            if (!rs) return std::unexpected(rs.error());
            nodes_[*l] = std::move(*ls);
            nodes_[*r] = std::move(*rs);
            nodes_[node] = SecretBytes();
        }
        const SecretBytes& leaf_secret = nodes_[target];
        VELMORA_TRY(hs, expand_with_label(p, suite_, view(leaf_secret), "handshake", {}, nh));
        VELMORA_TRY(app, expand_with_label(p, suite_, view(leaf_secret), "application", {}, nh));
        nodes_[target] = SecretBytes();
        LeafRatchets lr{SenderRatchet(suite_, std::move(*hs)),
                        SenderRatchet(suite_, std::move(*app))};
        found = ratchets_.emplace(leaf, std::move(lr)).first;
    }
    return type == RatchetType::Handshake ? &found->second.handshake : &found->second.application;
}

Result<KeyAndNonce> sender_data_key(CryptoProvider& p, CipherSuite suite,
                                    ByteView sender_data_secret, ByteView ciphertext) {
    const auto& info = suite_info(suite);
    ByteView sample = ciphertext.first(std::min(ciphertext.size(), info.hash_length));
    KeyAndNonce out;
    VELMORA_TRY(
        key, expand_with_label(p, suite, sender_data_secret, "key", sample, info.aead_key_length));
    auto nonce =
        expand_with_label(p, suite, sender_data_secret, "nonce", sample, info.aead_nonce_length);
    if (!nonce) return std::unexpected(nonce.error());
    out.key = std::move(*key);
    out.nonce = std::move(*nonce);
    return out;
}

}  // namespace velmora::mls
