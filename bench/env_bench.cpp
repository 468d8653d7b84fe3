// EnvRng against libsodium's generator, and one segmented UDP send of 64 segments against 64
// single sends, on loopback. Each pair runs in the same process so that the ratio is fair.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <asio/io_context.hpp>

#include "core/env/env_rng.h"
#include "core/env/real_env.h"
#include "core/env/udp.h"

namespace {

using namespace velmora;
using namespace velmora::env;

constexpr std::size_t kMiB = 1 << 20;

void BM_EnvRngFill1MiB(benchmark::State& state) {
    Secret<32> seed;
    seed[0] = 1;
    auto rng = EnvRng::new_env_rng(seed);
    Bytes out(kMiB);
    for (auto _ : state) {
        rng.fill_env_random(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_EnvRngFill1MiB);

void BM_SodiumRandomBytes1MiB(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("sodium_init");
    Bytes out(kMiB);
    for (auto _ : state) {
        randombytes_buf(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_SodiumRandomBytes1MiB);

struct UdpPair {
    asio::io_context io;
    EnvHandle a = new_real_env(io.get_executor());
    EnvHandle b = new_real_env(io.get_executor());
    std::shared_ptr<EnvUdp> tx = a->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0)).value();
    std::shared_ptr<EnvUdp> rx = b->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0)).value();
    SocketAddr to = rx->udp_local_addr().value();
};

// The receiver never reads: its 4 MiB buffer fills and the kernel drops the rest, which the send
// side reports as sent. Only the send cost is measured.
constexpr std::size_t kSegment = 1000;  // 64 of them fit one IPv4 datagram's 65,507 bytes
constexpr std::size_t kSegments = 64;

void BM_UdpGsoSend64(benchmark::State& state) {
    UdpPair p;
    if (p.tx->udp_max_gso_segments() < kSegments)
        state.SkipWithError("no UDP segmentation offload");
    Transmit t;
    t.destination = p.to;
    t.contents = Bytes(kSegment * kSegments, 0x42);
    t.segment_size = kSegment;
    for (auto _ : state) benchmark::DoNotOptimize(p.tx->udp_try_send(t));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSegments));
}
BENCHMARK(BM_UdpGsoSend64);

void BM_UdpSingleSends64(benchmark::State& state) {
    UdpPair p;
    Transmit t;
    t.destination = p.to;
    t.contents = Bytes(kSegment, 0x42);
    for (auto _ : state)
        for (std::size_t i = 0; i < kSegments; ++i) benchmark::DoNotOptimize(p.tx->udp_try_send(t));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSegments));
}
BENCHMARK(BM_UdpSingleSends64);

}  // namespace
