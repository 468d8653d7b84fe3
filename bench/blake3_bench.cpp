// BLAKE3 against libsodium's BLAKE2b (crypto_generichash, 32-byte output) on a short record and
// on a large blob. The Ratio entries time both hashes on the same input in the same run and
// report blake2b_time / blake3_time: above 1 means BLAKE3 is faster.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>

#include "platform/crypto/blake3.h"

namespace {

using namespace velmora;
using namespace velmora::crypto;

Bytes input(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

void blake2b_256(const Bytes& in, uint8_t out[32]) {
    crypto_generichash(out, 32, in.data(), in.size(), nullptr, 0);
}

void BM_Blake3(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto h = blake3(in);
        benchmark::DoNotOptimize(h.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Blake3)->Arg(64)->Arg(1 << 20);

void BM_Blake3Portable(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    blake3_limit_backend(Blake3Backend::Portable);
    for (auto _ : state) {
        auto h = blake3(in);
        benchmark::DoNotOptimize(h.data());
    }
    blake3_limit_backend(Blake3Backend::Avx2);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Blake3Portable)->Arg(1 << 20);

void BM_Blake3Sse41(benchmark::State& state) {
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    blake3_limit_backend(Blake3Backend::Sse41);
    for (auto _ : state) {
        auto h = blake3(in);
        benchmark::DoNotOptimize(h.data());
    }
    blake3_limit_backend(Blake3Backend::Avx2);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Blake3Sse41)->Arg(1 << 20);

void BM_Blake2b(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        blake2b_256(in, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Blake2b)->Arg(64)->Arg(1 << 20);

// Both hashes on the same input, alternating, so that clock and cache conditions are shared.
void BM_RatioBlake2bOverBlake3(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
    const Bytes in = input(static_cast<std::size_t>(state.range(0)));
    const int reps = in.size() < 4096 ? 1000 : 1;
    using Clock = std::chrono::steady_clock;
    Clock::duration t3{}, t2{};
    uint8_t out[32];
    for (auto _ : state) {
        auto a = Clock::now();
        for (int i = 0; i < reps; ++i) {
            auto h = blake3(in);
            benchmark::DoNotOptimize(h.data());
        }
        auto b = Clock::now();
        for (int i = 0; i < reps; ++i) {
            blake2b_256(in, out);
            benchmark::DoNotOptimize(out);
        }
        auto c = Clock::now();
        t3 += b - a;
        t2 += c - b;
    }
    state.counters["blake2b/blake3"] =
        std::chrono::duration<double>(t2).count() / std::chrono::duration<double>(t3).count();
}
BENCHMARK(BM_RatioBlake2bOverBlake3)->Arg(64)->Arg(1 << 20);

}  // namespace
