// The ratchet tree's hashing on a 1,000-member tree (1,024 leaves, every parent node with a
// key, a parent hash and an unmerged leaf): the tree hash from scratch, and the cached hash
// brought up to date after one leaf changed (what a commit does), each set against SHA-256 over
// the same encoded tree in the same run. The ratio entries report hash_time / sha256_time. A
// commit's update path from one member closes the file.
#include <benchmark/benchmark.h>

#include <chrono>

#include "mls_crypto/provider.h"
#include "platform/mls/ratchet_tree.h"
#include "platform/mls/tree_math.h"
#include "platform/mls/treekem.h"

namespace {

using namespace velmora;
using namespace velmora::mls;
using Clock = std::chrono::steady_clock;

constexpr auto kSuite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
constexpr uint32_t kMembers = 1000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Bytes filled(std::size_t n, uint32_t salt) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + salt * 7 + (salt >> 8));
    return b;
}

LeafNode member_leaf(uint32_t x, uint32_t salt) {
    LeafNode leaf;
    leaf.encryption_key = filled(32, x + salt);
    leaf.signature_key = filled(32, x + 1);
    leaf.credential.value = MemberKeyCredential{filled(32, x + 2)};
    leaf.capabilities = {{1}, {1}, {0xF0A3, 0xF0A4}, {}, {1, 0xF0A1}};
    leaf.source = Lifetime{0, ~uint64_t{0}};
    leaf.extensions = {{0xF0A3, filled(96, x + 3)}, {0xF0A4, filled(32, x + 4)}};
    leaf.signature = filled(64, x + 5);
    return leaf;
}

Tree synthetic_tree(CryptoProvider& p) {
    RatchetTree wire;
    for (uint32_t x = 0; x < node_count(1024); ++x) {
        if (is_leaf(x)) {
            if (node_to_leaf(x) < kMembers)
                wire.nodes.push_back(Node{member_leaf(x, 0)});
            else
                wire.nodes.push_back(std::nullopt);
        } else {
            wire.nodes.push_back(Node{ParentNode{filled(32, x), filled(32, x + 1), {}}});
        }
    }
    while (!wire.nodes.back()) wire.nodes.pop_back();
    return *Tree::import(p, kSuite, wire);
}

void BM_TreeHashFromScratch(benchmark::State& state) {
    mls_crypto::Provider p;
    Tree t = synthetic_tree(p);
    for (auto _ : state) benchmark::DoNotOptimize(t.tree_hash_from_scratch(p)->data());
}
BENCHMARK(BM_TreeHashFromScratch)->Unit(benchmark::kMicrosecond);

void change_one_leaf(Tree& t, uint32_t round) {
    uint32_t leaf = (round * 37) % kMembers;
    t.set_node(leaf_to_node(leaf), Node{member_leaf(leaf_to_node(leaf), round + 1)});
}

void BM_TreeHashAfterOneLeaf(benchmark::State& state) {
    mls_crypto::Provider p;
    Tree t = synthetic_tree(p);
    uint32_t round = 0;
    for (auto _ : state) {
        change_one_leaf(t, round++);
        benchmark::DoNotOptimize(t.tree_hash(p)->data());
    }
}
BENCHMARK(BM_TreeHashAfterOneLeaf)->Unit(benchmark::kMicrosecond);

void BM_Sha256OverEncodedTree(benchmark::State& state) {
    mls_crypto::Provider p;
    Bytes bytes = *encode(synthetic_tree(p).export_tree());
    for (auto _ : state) benchmark::DoNotOptimize(p.hash(HashType::Sha256, bytes).data());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256OverEncodedTree)->Unit(benchmark::kMicrosecond);

void BM_RatioTreeHashOverSha256(benchmark::State& state) {
    mls_crypto::Provider p;
    Tree t = synthetic_tree(p);
    Bytes bytes = *encode(t.export_tree());
    Clock::duration scratch{}, path{}, sha{};
    uint32_t round = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        benchmark::DoNotOptimize(t.tree_hash_from_scratch(p)->data());
        auto b = Clock::now();
        change_one_leaf(t, round++);
        auto c = Clock::now();
        benchmark::DoNotOptimize(t.tree_hash(p)->data());
        auto d = Clock::now();
        benchmark::DoNotOptimize(p.hash(HashType::Sha256, bytes).data());
        auto e = Clock::now();
        scratch += b - a;
        path += d - c;
        sha += e - d;
    }
    state.counters["scratch/sha256"] = seconds(scratch) / seconds(sha);
    state.counters["path/sha256"] = seconds(path) / seconds(sha);
    state.counters["tree_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RatioTreeHashOverSha256)->Unit(benchmark::kMicrosecond);

// A commit's update path from leaf 0: ten parent keys, one ciphertext per copath node.
void BM_UpdatePath1000(benchmark::State& state) {
    Bytes seed_bytes(32, 5);
    mls_crypto::Provider p{Secret<32>(seed_bytes)};
    Tree base = synthetic_tree(p);
    // Real HPKE keys on the copath of leaf 0, so that every seal works.
    for (uint32_t c : copath(0, base.leaf_count())) {
        auto pair = p.derive_hpke_keypair(suite_info(kSuite).hpke, filled(32, c));
        Node n = *base.node(c);
        if (auto* leaf = std::get_if<LeafNode>(&n.value))
            leaf->encryption_key = pair->public_key;
        else
            std::get<ParentNode>(n.value).encryption_key = pair->public_key;
        base.set_node(c, std::move(n));
    }
    mls_crypto::Ed25519Signer signer{Secret<32>(seed_bytes)};
    GroupContext ctx;
    ctx.group_id = filled(32, 9);
    for (auto _ : state) {
        state.PauseTiming();
        Tree t = base;
        state.ResumeTiming();
        auto created = create_update_path(p, t, 0, signer, ctx, {});
        benchmark::DoNotOptimize(created->commit_secret.data());
    }
}
BENCHMARK(BM_UpdatePath1000)->Unit(benchmark::kMillisecond);

}  // namespace
