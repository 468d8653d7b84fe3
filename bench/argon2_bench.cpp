// The vault's Argon2id stretch (64 MiB, 3 passes) with its 4 lanes on 4 threads against the same
// stretch in a single lane. The Ratio entry runs both on the same input in the same run and
// reports one_lane_time / four_lane_time: the speed-up the lanes buy.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/crypto/argon2.h"

namespace {

using namespace velmora;
using namespace velmora::crypto;

Argon2Params with_lanes(uint32_t lanes) {
    Argon2Params p = kVaultArgon2;
    p.lanes = lanes;
    return p;
}

double stretch_seconds(const Argon2Params& p) {
    auto start = std::chrono::steady_clock::now();
    auto out = argon2id(as_bytes("correct horse battery staple"), as_bytes("sixteen byte salt"), p);
    auto end = std::chrono::steady_clock::now();
    if (!out) std::abort();
    benchmark::DoNotOptimize(out->data());
    return std::chrono::duration<double>(end - start).count();
}

void BM_Argon2idVault(benchmark::State& state) {
    const Argon2Params p = with_lanes(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) stretch_seconds(p);
}
BENCHMARK(BM_Argon2idVault)
    ->ArgName("lanes")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Argon2idVaultLaneRatio(benchmark::State& state) {
    double one = 0;
    double four = 0;
    for (auto _ : state) {
        one += stretch_seconds(with_lanes(1));
        double t = stretch_seconds(with_lanes(4));
        four += t;
        state.SetIterationTime(t);
    }
    state.counters["one_lane_ms"] = 1000 * one / static_cast<double>(state.iterations());
    state.counters["four_lanes_ms"] = 1000 * four / static_cast<double>(state.iterations());
    state.counters["ratio"] = one / four;
}
BENCHMARK(BM_Argon2idVaultLaneRatio)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
