// The public group of a 1,000-leaf group: building it from the tree and a signed GroupInfo (all
// the joining checks: signature, tree hash, parent hashes, every leaf, unique keys), and an
// observer processing a commit with a path. Each is set against SHA-256 over the same encoded
// tree and GroupInfo in the same run (the ratio entries report time / sha256_time). A replay
// of up to 256 commits in one call multiplies the second figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "bench/mls_bench_support.h"
#include "mls_crypto/provider.h"
#include "platform/mls/group.h"
#include "platform/mls/public_group.h"

namespace {

using namespace velmora;
using namespace velmora::mls;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMembers = 1000;
constexpr uint64_t kNow = 1'700'000'000;

using bench::caps;
using bench::seed;

struct Setup {
    std::unique_ptr<mls_crypto::Provider> p = std::make_unique<mls_crypto::Provider>(seed(0, 3));
    mls_crypto::Provider observer_provider;  // no generator: an observer draws nothing
    std::vector<std::unique_ptr<mls_crypto::Ed25519Signer>> signers;
    MemoryStorage storage;
    std::optional<Group> group;
    RatchetTree tree;
    GroupInfo group_info;
    Bytes baseline;  // the encoded tree and GroupInfo
};

// A creates the group and adds 999 members in one commit, then updates with a path so that
// the tree holds parent nodes to check.
std::unique_ptr<Setup> setup() {
    auto s = std::make_unique<Setup>();
    for (uint32_t i = 0; i < kMembers; ++i)
        s->signers.push_back(std::make_unique<mls_crypto::Ed25519Signer>(seed(i, 4)));
    GroupCreateParams params;
    params.group_id = Bytes(32, 9);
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
    for (int round = 0; round < 2; ++round) {
        CommitBuilder b = round == 0 ? adds : CommitBuilder{};
        if (round == 1) b.force_self_update();
        auto built = s->group->build_commit(*s->p, *s->signers[0], b, kNow);
        (void)s->group->stage_commit(s->storage, built->staged);
        (void)s->group->merge_pending_commit(s->storage);
    }
    auto gi = s->group->export_group_info(*s->p, *s->signers[0], false);
    s->group_info = std::get<GroupInfo>(gi->body);
    s->tree = s->group->tree().export_tree();
    s->baseline = *encode(s->tree);
    auto gi_bytes = *encode(s->group_info);
    s->baseline.insert(s->baseline.end(), gi_bytes.begin(), gi_bytes.end());
    return s;
}

Setup& shared() {
    static auto s = setup();
    return *s;
}

void report(benchmark::State& state, Clock::duration work, Clock::duration sha, const char* ratio,
            const char* ms, const Setup& s) {
    state.counters[ratio] =
        std::chrono::duration<double>(work) / std::chrono::duration<double>(sha);
    state.counters[ms] = std::chrono::duration<double, std::milli>(work).count() /
                         static_cast<double>(state.iterations());
    state.counters["baseline_bytes"] = static_cast<double>(s.baseline.size());
}

void BM_PublicGroupFromGroupInfo(benchmark::State& state) {
    Setup& s = shared();
    Clock::duration work{}, sha{};
    for (auto _ : state) {
        auto a = Clock::now();
        auto built = PublicGroup::from_group_info(s.observer_provider, s.tree, s.group_info, kNow);
        auto b = Clock::now();
        benchmark::DoNotOptimize(s.p->hash(HashType::Sha256, s.baseline).data());
        auto c = Clock::now();
        if (!built) state.SkipWithError("build failed");
        work += b - a;
        sha += c - b;
    }
    report(state, work, sha, "build/sha256", "build_ms", s);
}
BENCHMARK(BM_PublicGroupFromGroupInfo)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ObserverCommitWithPath(benchmark::State& state) {
    Setup& s = shared();
    auto observer = PublicGroup::from_group_info(s.observer_provider, s.tree, s.group_info, kNow);
    if (!observer) {
        state.SkipWithError("build failed");
        return;
    }
    // The GroupInfo's signer updates with a path (sealed to every other leaf).
    CommitBuilder update;
    update.force_self_update();
    auto loaded = Group::load(*s.p, s.storage, s.group->group_id());
    auto built = (*loaded)->build_commit(*s.p, *s.signers[0], update, kNow);
    const Bytes commit = *encode(built->output.commit);
    Clock::duration work{}, sha{};
    for (auto _ : state) {
        auto a = Clock::now();
        auto got = observer->process_message(s.observer_provider, commit, kNow);
        auto b = Clock::now();
        benchmark::DoNotOptimize(s.p->hash(HashType::Sha256, s.baseline).data());
        auto c = Clock::now();
        if (!got) {
            state.SkipWithError(got.error().text().c_str());
            break;
        }
        work += b - a;
        sha += c - b;
    }
    report(state, work, sha, "observe/sha256", "observe_ms", s);
}
BENCHMARK(BM_ObserverCommitWithPath)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
