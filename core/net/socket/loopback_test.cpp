// Two and three real parties on loopback sockets of the real environment.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <chrono>

#include "core/env/real_env.h"
#include "core/net/socket/grants.h"
#include "core/net/socket/socket.h"
#include "testing/socket_fixture.h"

namespace velmora::net::socket {
namespace {

using testing::peer_key;

struct RealNode {
    env::EnvHandle env;
    std::shared_ptr<RouteAuthority> authority;
    std::shared_ptr<VelmoraSocket> socket;
    std::optional<Receiver<RelayMessage>> relay;
    SocketAddr addr;
    std::vector<env::RecvMeta> got;

    explicit RealNode(asio::io_context& io) {
        env = env::new_real_env(io.get_executor());
        authority = new_route_authority(env, ForwardConsent::Allow);
        auto udp = env->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0));
        EXPECT_TRUE(udp) << udp.error().display();
        auto att = attach_socket(authority, *udp);
        EXPECT_TRUE(att);
        socket = att->socket;
        relay.emplace(std::move(att->relay_datagrams));
        addr = socket->binding();
    }
    // Takes what is waiting; true when something was taken or the call must be repeated.
    bool poll() {
        std::vector<Bytes> buffers(64, Bytes(2000));
        std::vector<std::span<uint8_t>> slots(buffers.begin(), buffers.end());
        std::vector<env::RecvMeta> meta(64);
        auto r = socket->try_recv(slots, meta);
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        if (!r) return false;
        if (r->kind == RecvPoll::Kind::Count)
            got.insert(got.end(), meta.begin(),
                       meta.begin() + static_cast<std::ptrdiff_t>(r->count));
        calls.push_back(r->count);
        return r->kind != RecvPoll::Kind::WouldBlock;
    }
    std::vector<std::size_t> calls;
};

// Receives on every node until `done`, waiting for readability when nothing is ready.
asio::awaitable<void> pump(std::vector<RealNode*> nodes, std::function<bool()> done) {
    using namespace asio::experimental::awaitable_operators;
    while (!done()) {
        bool busy = false;
        for (auto* n : nodes) busy |= n->poll();
        if (busy || done()) continue;
        if (nodes.size() == 1)
            co_await nodes[0]->socket->async_wait_readable();
        else
            (void)co_await (nodes[0]->socket->async_wait_readable() ||
                            nodes[1]->socket->async_wait_readable());
    }
}

void run(asio::io_context& io, std::vector<RealNode*> nodes, std::function<bool()> done) {
    asio::co_spawn(io, pump(std::move(nodes), done), asio::detached);
    // A bound on a broken run only: a passing run ends as soon as `done` holds.
    io.run_for(std::chrono::seconds(20));
    io.restart();
}

TEST(SocketLoopback, SegmentedTransmitArrivesCoalescedAndIsSplit) {
    asio::io_context io;
    RealNode a(io), b(io);
    Bytes contents(54 * 1200);
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<uint8_t>(0x40 + i / 1200);
    auto sent =
        a.socket->try_send(env::Transmit{b.socket->local_addr(), std::nullopt, contents, 1200, {}});
    ASSERT_TRUE(sent) << sent.error().display();
    run(io, {&b}, [&] { return b.got.size() >= 54; });
    ASSERT_EQ(b.got.size(), 54u);
    for (const auto& m : b.got) {
        EXPECT_EQ(m.len, 1200u);
        EXPECT_EQ(m.stride, 1200u);
        EXPECT_EQ(m.source, a.socket->local_addr());
    }
    // One aggregate: the first call is stopped by the 32-segment budget, not the receive budget.
    ASSERT_FALSE(b.calls.empty());
    if (a.socket->max_tx_segments() > 1) {
        EXPECT_EQ(b.calls[0], 32u);
    }
}

TEST(SocketLoopback, TransitChainForwardsAndPaces) {
    asio::io_context io;
    RealNode a(io), f(io), b(io);
    const uint64_t ta = 0xa1a1, tb = 0xb2b2;
    // F forwards between A (first side) and B (second side) at 8 kbit/s.
    ASSERT_TRUE(install_transit_grant(
        *f.authority, {{a.addr, peer_key(0xa), ta}, {b.addr, peer_key(0xb), tb}, 8, {}}));
    LocalRoute to_b{f.addr,        ta, ForwarderPeer{peer_key(0xf)}, Confirmation::Absent,
                    peer_key(0xb), {}};
    LocalRoute to_a{f.addr,        tb, ForwarderPeer{peer_key(0xf)}, Confirmation::Absent,
                    peer_key(0xa), {}};
    auto a_alias_at_b = route_alias_addr(testing::must_install(b.authority, to_a).alias);

    // B sends first: 40 packets through F use up part of F's allowance, which both directions
    // share. A holds no grant yet, so they cost A nothing and are dropped there.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(b.socket->try_send(
            env::Transmit{a_alias_at_b, std::nullopt, Bytes(1000, 0x41), {}, {}}));
    run(io, {&f, &a}, [&] { return a.socket->drops(Drop::forward_no_route) >= 40; });
    ASSERT_EQ(a.socket->drops(Drop::forward_no_route), 40u);
    EXPECT_TRUE(a.got.empty());
    auto b_alias_at_a = route_alias_addr(testing::must_install(a.authority, to_b).alias);

    // A sends 60 more than F's remaining allowance carries: F paces the rest out.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(a.socket->try_send(
            env::Transmit{b_alias_at_a, std::nullopt, Bytes(1000, 0x42), {}, {}}));
    EXPECT_EQ(a.socket->drops(Drop::forward_paced), 0u);
    run(io, {&f, &b}, [&] { return b.got.size() + f.socket->drops(Drop::forward_paced) >= 60; });
    EXPECT_EQ(b.got.size() + f.socket->drops(Drop::forward_paced), 60u);
    EXPECT_GT(f.socket->drops(Drop::forward_paced), 30u);
    EXPECT_GT(b.got.size(), 20u);
    for (const auto& m : b.got) {
        EXPECT_EQ(m.source, a_alias_at_b);
        EXPECT_EQ(m.len, 1000u);
    }
    EXPECT_TRUE(f.got.empty());  // transit traffic never reaches F's transport
}

}  // namespace
}  // namespace velmora::net::socket
