// A member of a 1,000-leaf group builds a commit with a path (a forced self-update), in two
// trees: a fresh one right after a single commit added 999 members (every parent blank, so the
// path is sealed to every other leaf), and a full one whose parents were set by a setup
// routine applying generated update paths from every odd leaf. Each is set against SHA-256 over
// the group's encoded tree in the same run (the ratio entries report commit_time /
// sha256_time); the absolute time is what the 50 ms goal is about.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "bench/mls_bench_support.h"
#include "mls_crypto/provider.h"
#include "platform/mls/group.h"
#include "platform/mls/tree_math.h"
#include "platform/mls/treekem.h"

namespace {

using namespace velmora;
using namespace velmora::mls;
using Clock = std::chrono::steady_clock;

constexpr auto kSuite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
constexpr uint32_t kMembers = 1000;
constexpr uint64_t kNow = 1'700'000'000;

using bench::caps;
using bench::seed;

struct Setup {
    std::unique_ptr<mls_crypto::Provider> p = std::make_unique<mls_crypto::Provider>(seed(0, 1));
    std::vector<std::unique_ptr<mls_crypto::Ed25519Signer>> signers;
    MemoryStorage storage;
    std::optional<Group> group;
};

// A creates the group and adds 999 members in one path-less commit.
std::unique_ptr<Setup> fresh_group() {
    auto s = std::make_unique<Setup>();
    for (uint32_t i = 0; i < kMembers; ++i)
        s->signers.push_back(std::make_unique<mls_crypto::Ed25519Signer>(seed(i, 2)));
    GroupCreateParams params;
    params.group_id = Bytes(32, 7);
    params.credential = Credential{BasicCredential{Bytes{0}}};
    params.capabilities = caps();
    params.lifetime = {0, UINT64_MAX};
    s->group = std::move(*Group::create(*s->p, s->storage, *s->signers[0], params));
    CommitBuilder adds;
    for (uint32_t i = 1; i < kMembers; ++i) {
        KeyPackageParams kp;
        kp.credential = Credential{BasicCredential{Bytes{static_cast<uint8_t>(i), 1}}};
        kp.capabilities = caps();
        kp.lifetime = {0, UINT64_MAX};
        adds.add(build_key_package(*s->p, *s->signers[i], kp)->key_package);
    }
    auto built = s->group->build_commit(*s->p, *s->signers[0], adds, kNow);
    (void)s->group->stage_commit(s->storage, built->staged);
    (void)s->group->merge_pending_commit(s->storage);
    return s;
}

// Every parent set: generated update paths from each odd leaf, written over the stored tree.
std::unique_ptr<Setup> full_group() {
    auto s = fresh_group();
    Tree tree = s->group->tree();
    for (uint32_t leaf = 1; leaf < kMembers; leaf += 2)
        (void)create_update_path(*s->p, tree, leaf, *s->signers[leaf], s->group->context(), {});
    auto value = store_value(tree.export_tree());
    (void)s->storage.write(RecordKind::Tree, GroupKey{s->group->group_id()}, *value);
    s->group = std::move(**Group::load(*s->p, s->storage, Bytes(32, 7)));
    return s;
}

void run(benchmark::State& state, Setup& s) {
    CommitBuilder update;
    update.force_self_update();
    Bytes bytes = *encode(s.group->tree().export_tree());
    Clock::duration commit{}, sha{};
    for (auto _ : state) {
        auto a = Clock::now();
        auto built = s.group->build_commit(*s.p, *s.signers[0], update, kNow);
        auto b = Clock::now();
        benchmark::DoNotOptimize(s.p->hash(HashType::Sha256, bytes).data());
        auto c = Clock::now();
        if (!built) state.SkipWithError("commit failed");
        commit += b - a;
        sha += c - b;
    }
    state.counters["commit/sha256"] =
        std::chrono::duration<double>(commit) / std::chrono::duration<double>(sha);
    state.counters["commit_ms"] = std::chrono::duration<double, std::milli>(commit).count() /
                                  static_cast<double>(state.iterations());
    state.counters["tree_bytes"] = static_cast<double>(bytes.size());
}

void BM_CommitWithPathFreshTree(benchmark::State& state) {
    static auto s = fresh_group();
    run(state, *s);
}
BENCHMARK(BM_CommitWithPathFreshTree)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CommitWithPathFullTree(benchmark::State& state) {
    static auto s = full_group();
    run(state, *s);
}
BENCHMARK(BM_CommitWithPathFullTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
