// Two nodes on TestEnvs that share one clock and one in-memory network.
#include "testing/test_env.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "core/env/timeout.h"

namespace velmora::testing {
namespace {

using namespace velmora::env;

struct World {
    asio::io_context io;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<TestNet> net = TestEnv::make_net();
    std::shared_ptr<TestEnv> a = TestEnv::make(io.get_executor(), clock, net, 1);
    std::shared_ptr<TestEnv> b = TestEnv::make(io.get_executor(), clock, net, 2);
};

asio::awaitable<void> echo_datagram(std::shared_ptr<EnvUdp> udp) {
    auto slot = RecvSlot::make();
    auto n = co_await udp->udp_recv(slot);
    if (!n) co_return;
    Transmit back;
    back.destination = slot->meta[0].source;
    back.contents.assign(slot->buffers[0].begin(),
                         slot->buffers[0].begin() + static_cast<std::ptrdiff_t>(slot->meta[0].len));
    (void)udp->udp_try_send(back);
}

asio::awaitable<void> ask(std::shared_ptr<TestEnv> env, std::shared_ptr<EnvUdp> udp, SocketAddr to,
                          std::shared_ptr<Bytes> answer) {
    Transmit t;
    t.destination = to;
    t.contents = {1, 2, 3};
    (void)udp->udp_try_send(t);
    auto slot = RecvSlot::make();
    auto got = co_await env_timeout(env, Duration{5, 0}, udp->udp_recv(slot));
    if (got && *got) answer->assign(slot->buffers[0].begin(), slot->buffers[0].begin() + 3);
}

TEST(TestEnvWorld, DatagramsCrossTheInMemoryNetwork) {
    World w;
    auto ua = w.a->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0)).value();
    auto ub = w.b->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0)).value();
    EXPECT_NE(ua->udp_local_addr().value(), ub->udp_local_addr().value());
    auto taken = w.b->env_bind_udp(ub->udp_local_addr().value());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, IoKind::AddrInUse);
    auto answer = std::make_shared<Bytes>();
    asio::co_spawn(w.io, echo_datagram(ub), asio::detached);
    asio::co_spawn(w.io, ask(w.a, ua, ub->udp_local_addr().value(), answer), asio::detached);
    drain(w.io);
    EXPECT_EQ(*answer, (Bytes{1, 2, 3}));
    EXPECT_EQ(ua->udp_counts().datagrams_out, 1u);
    EXPECT_EQ(ub->udp_counts().datagrams_in, 1u);
    EXPECT_EQ(w.clock->pending_timers(), 0u);  // the answer came before the timeout
}

TEST(TestEnvWorld, ADatagramToNobodyIsLostAndTheTimeoutEndsTheWait) {
    World w;
    auto ua = w.a->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0)).value();
    auto answer = std::make_shared<Bytes>();
    asio::co_spawn(w.io, ask(w.a, ua, SocketAddr::v4({127, 0, 0, 1}, 9), answer), asio::detached);
    drain(w.io);
    EXPECT_EQ(w.clock->pending_timers(), 1u);
    w.b->advance({5, 0});  // either node moves the shared clock
    drain(w.io);
    EXPECT_TRUE(answer->empty());
    EXPECT_EQ(w.clock->pending_timers(), 0u);
}

asio::awaitable<void> serve(std::shared_ptr<Receiver<std::unique_ptr<EnvStream>>> rx) {
    auto s = co_await rx->async_receive(asio::use_awaitable);
    if (!s) co_return;
    auto got = co_await (*s)->read_exact(4);
    if (got) co_await (*s)->write_all(*got);
}

asio::awaitable<void> call(std::shared_ptr<TestEnv> env, SocketAddr to, std::shared_ptr<Bytes> out,
                           std::shared_ptr<std::optional<IoError>> err) {
    auto s = co_await env->env_connect_stream(to);
    if (!s) {
        *err = s.error();
        co_return;
    }
    Bytes hello{9, 8, 7, 6};
    co_await (*s)->write_all(std::move(hello));
    auto back = co_await (*s)->read_exact(4);
    if (back) *out = *back;
}

TEST(TestEnvWorld, StreamsReachTheListenerAtTheirAddress) {
    World w;
    SocketAddr relay = SocketAddr::v4({127, 0, 0, 2}, 443);
    auto rx = std::make_shared<Receiver<std::unique_ptr<EnvStream>>>(w.b->listen_stream(relay));
    auto out = std::make_shared<Bytes>();
    auto err = std::make_shared<std::optional<IoError>>();
    asio::co_spawn(w.io, serve(rx), asio::detached);
    asio::co_spawn(w.io, call(w.a, relay, out, err), asio::detached);
    drain(w.io);
    EXPECT_EQ(*out, (Bytes{9, 8, 7, 6}));
    auto nobody_err = std::make_shared<std::optional<IoError>>();
    asio::co_spawn(w.io, call(w.a, SocketAddr::v4({127, 0, 0, 2}, 444), out, nobody_err),
                   asio::detached);
    drain(w.io);
    ASSERT_TRUE(nobody_err->has_value());
    EXPECT_EQ((*nobody_err)->kind, IoKind::ConnectionRefused);
}

TEST(TestEnvWorld, SameSeedSameBytesAndBlockingJobsStayOnTheTestThread) {
    World w;
    auto again = TestEnv::make(w.io.get_executor(), w.clock, w.net, 1);
    EXPECT_EQ(random_bytes32(w.a->env_rng()), random_bytes32(again->env_rng()));
    EXPECT_NE(random_bytes32(w.a->env_rng()), random_bytes32(w.b->env_rng()));
    bool ran = false;
    w.a->env_spawn_blocking([&ran] { ran = true; });
    EXPECT_FALSE(ran);
    drain(w.io);
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmora::testing
