// The group-messaging wire codec on a synthetic 1,000-leaf ratchet tree (every leaf a member
// with keys, a 32-byte member-key credential, capabilities, lifetime, two extensions and a
// signature; every parent node with a key, a parent hash and unmerged leaves). Decode + re-encode
// is compared with a plain memcpy of the same bytes in the same run; the Ratio entry reports
// codec_time / memcpy_time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "platform/mls/structs.h"
#include "platform/mls/tree_math.h"

namespace {

using namespace velmora;
using namespace velmora::mls;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Bytes filled(std::size_t n, uint32_t salt) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + salt);
    return b;
}

Bytes synthetic_tree(uint32_t leaves) {
    RatchetTree tree;
    for (uint32_t x = 0; x < node_count(leaves); ++x) {
        if (is_leaf(x)) {
            LeafNode leaf;
            leaf.encryption_key = filled(32, x);
            leaf.signature_key = filled(32, x + 1);
            leaf.credential.value = MemberKeyCredential{filled(32, x + 2)};
            leaf.capabilities = {{1}, {1}, {0xF0A3, 0xF0A4}, {}, {1, 0xF0A1}};
            leaf.source = Lifetime{0, ~uint64_t{0}};
            leaf.extensions = {{0xF0A3, filled(96, x + 3)}, {0xF0A4, filled(32, x + 4)}};
            leaf.signature = filled(64, x + 5);
            tree.nodes.push_back(Node{std::move(leaf)});
        } else {
            tree.nodes.push_back(Node{ParentNode{filled(32, x), filled(32, x + 1), {x / 2}}});
        }
    }
    return *encode(tree);
}

void round_trip(const Bytes& bytes) {
    auto tree = decode<RatchetTree>(bytes);
    auto again = encode(*tree);
    benchmark::DoNotOptimize(again->data());
}

void BM_RatchetTreeDecodeEncode(benchmark::State& state) {
    Bytes bytes = synthetic_tree(1000);
    for (auto _ : state) round_trip(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RatchetTreeDecodeEncode);

void BM_RatchetTreeMemcpy(benchmark::State& state) {
    Bytes bytes = synthetic_tree(1000);
    Bytes copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RatchetTreeMemcpy);

void BM_RatioRatchetTreeCodecOverMemcpy(benchmark::State& state) {
    Bytes bytes = synthetic_tree(1000);
    Bytes copy(bytes.size());
    Clock::duration codec{}, raw{};
    for (auto _ : state) {
        auto a = Clock::now();
        round_trip(bytes);
        auto b = Clock::now();
        for (int i = 0; i < 100; ++i) {
            std::memcpy(copy.data(), bytes.data(), bytes.size());
            benchmark::ClobberMemory();
        }
        auto c = Clock::now();
        codec += b - a;
        raw += (c - b) / 100;
    }
    state.counters["codec/memcpy"] = seconds(codec) / seconds(raw);
    state.counters["tree_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RatioRatchetTreeCodecOverMemcpy);

}  // namespace
