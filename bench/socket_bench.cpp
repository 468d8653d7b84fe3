// The node datagram socket against its baselines, each pair in one run so that the ratio is
// fair: a segmented loopback transmit through the socket vs the environment's raw send; the same
// bytes to a route alias (cut, wrapped, charged, 54 sends) vs to a physical peer, both over a
// counting fake socket with the test clock moved on between sends; and one 54-segment aggregate
// split into 54 slots vs one memcpy. Building it needs the test helpers (VELMORA_TESTS on).
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <cstring>

#include "core/env/real_env.h"
#include "core/net/socket/grants.h"
#include "core/net/socket/socket.h"
#include "testing/socket_fixture.h"

namespace {

using namespace velmora;
using namespace velmora::net::socket;

constexpr std::size_t kSegment = 1200;
constexpr std::size_t kSegments = 54;
constexpr std::size_t kBytes = kSegment * kSegments;  // 64,800

env::Transmit transmit_to(SocketAddr to) {
    return env::Transmit{to, std::nullopt, Bytes(kBytes, 0x41), kSegment, std::nullopt};
}

struct Loopback {
    asio::io_context io;
    env::EnvHandle a = env::new_real_env(io.get_executor());
    env::EnvHandle b = env::new_real_env(io.get_executor());
    std::shared_ptr<env::EnvUdp> tx = a->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0)).value();
    std::shared_ptr<env::EnvUdp> rx = b->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0)).value();
    SocketAddr to = rx->udp_local_addr().value();
};

// The receiver never reads; the kernel drops what its buffer cannot hold. Only sends are timed.
void BM_LoopbackRawSegmentedSend(benchmark::State& state) {
    Loopback l;
    auto t = transmit_to(l.to);
    for (auto _ : state) {
        // The same untimed copy as the socket's run, so that only the sends differ.
        state.PauseTiming();
        auto copy = t;
        state.ResumeTiming();
        benchmark::DoNotOptimize(l.tx->udp_try_send(copy));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_LoopbackRawSegmentedSend);

void BM_LoopbackSocketSegmentedSend(benchmark::State& state) {
    Loopback l;
    auto att = attach_socket(new_route_authority(l.a, ForwardConsent::Allow), l.tx).value();
    auto t = transmit_to(map_v4(l.to));  // the transport speaks IPv6
    for (auto _ : state) {
        // The transport hands over its transmit: the copy made here is the caller's, not timed.
        state.PauseTiming();
        auto copy = t;
        state.ResumeTiming();
        benchmark::DoNotOptimize(att.socket->try_send(std::move(copy)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_LoopbackSocketSegmentedSend);

struct FakeNode {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 1);
    testing::SocketNode node = testing::make_socket_node(env, "192.0.2.1:5000");
    SocketAddr alias = route_alias_addr(
        testing::must_install(node.authority, testing::relay_route("198.51.100.7:7000", 9)).alias);
    FakeNode() { node.physical->record = false; }
};

void BM_FakeSendToPhysicalPeer(benchmark::State& state) {
    FakeNode f;
    auto t = transmit_to(testing::sock("[::ffff:203.0.113.5]:443"));
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = t;
        f.env->advance({2, 0});
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.node.socket->try_send(std::move(copy)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_FakeSendToPhysicalPeer);

void BM_FakeSendToRouteAlias(benchmark::State& state) {
    FakeNode f;
    auto t = transmit_to(f.alias);
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = t;
        // 54 x 1,209 bytes is more than one second's 64,000 bytes: two seconds fill the
        // allowance to its cap again, so nothing is paced out.
        f.env->advance({2, 0});
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.node.socket->try_send(std::move(copy)));
    }
    if (f.node.socket->drops(Drop::forward_paced) != 0) state.SkipWithError("paced");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_FakeSendToRouteAlias);

// Hands out one 54-segment aggregate each time it is armed.
class ReplayUdp final : public env::EnvUdp {
  public:
    bool armed = false;
    Bytes aggregate = Bytes(kBytes, 0x41);
    asio::awaitable<env::IoResult<void>> udp_writable() override {
        co_return env::IoResult<void>{};
    }
    env::IoResult<void> udp_try_send(const env::Transmit&) override { return {}; }
    asio::awaitable<env::IoResult<std::size_t>> udp_recv(std::shared_ptr<env::RecvSlot>) override {
        co_return std::size_t{0};
    }
    env::IoResult<std::size_t> udp_try_recv(Bytes& buffer, env::RecvMeta& meta) override {
        if (!armed) return env::os_fail(EAGAIN);
        armed = false;
        std::memcpy(buffer.data(), aggregate.data(), aggregate.size());
        meta = env::RecvMeta{SocketAddr::v4({203, 0, 113, 5}, 443), kBytes, kSegment, std::nullopt,
                             std::nullopt};
        return std::size_t{1};
    }
    asio::awaitable<env::IoResult<void>> udp_readable() override {
        co_return env::IoResult<void>{};
    }
    env::IoResult<SocketAddr> udp_local_addr() override {
        return SocketAddr::v4({0, 0, 0, 0}, 5000);
    }
    std::size_t udp_max_receive_segments() override { return env::kUdpSegments; }
    bool udp_may_fragment() override { return false; }
    env::IoResult<void> udp_send_with_hops(const env::Transmit&, uint8_t) override { return {}; }
    std::size_t udp_max_gso_segments() override { return env::kUdpSegments; }
    env::UdpCounts udp_counts() override { return {}; }
};

void BM_SplitAggregateInto54Slots(benchmark::State& state) {
    asio::io_context io;
    auto env = testing::TestEnv::make(io.get_executor(), 1);
    auto phys = std::make_shared<ReplayUdp>();
    auto att = attach_socket(new_route_authority(env, ForwardConsent::Allow), phys).value();
    std::vector<Bytes> buffers(64, Bytes(1500));
    std::vector<std::span<uint8_t>> slots(buffers.begin(), buffers.end());
    std::vector<env::RecvMeta> meta(64);
    for (auto _ : state) {
        phys->armed = true;
        std::size_t total = 0;
        for (;;) {
            auto r = att.socket->try_recv(std::span(slots).subspan(total),
                                          std::span(meta).subspan(total));
            if (!r || r->kind == RecvPoll::Kind::WouldBlock) break;
            total += r->count;
        }
        if (total != kSegments) state.SkipWithError("not 54 datagrams");
        benchmark::DoNotOptimize(buffers.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_SplitAggregateInto54Slots);

void BM_MemcpyAggregate(benchmark::State& state) {
    Bytes from(kBytes, 0x41), to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpyAggregate);

}  // namespace
