// Two endpoints on loopback sockets of the real environment.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>

#include "core/env/real_env.h"
#include "core/net/quic/endpoint.h"
#include "core/net/socket/grants.h"

namespace velmora::net::quic {
namespace {

struct RealNode {
    env::EnvHandle env;
    std::shared_ptr<socket::RouteAuthority> authority;
    std::shared_ptr<socket::VelmoraSocket> socket;
    std::optional<Receiver<socket::RelayMessage>> relay;
    std::shared_ptr<Endpoint> endpoint;
    crypto::Ed25519Public key{};

    explicit RealNode(asio::io_context& io) {
        env = env::new_real_env(io.get_executor());
        authority = socket::new_route_authority(env, socket::ForwardConsent::Allow);
        auto udp = env->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0));
        EXPECT_TRUE(udp) << udp.error().display();
        auto att = socket::attach_socket(authority, *udp);
        EXPECT_TRUE(att);
        socket = att->socket;
        relay.emplace(std::move(att->relay_datagrams));
        auto setup = build_quic_setup(env, new_transport_identity(env->env_rng()));
        EXPECT_TRUE(setup);
        key = (*setup)->identity->key.public_key;
        endpoint = std::make_shared<Endpoint>(*setup, socket, draw_endpoint_keys(env->env_rng()),
                                              kUdpPayloadCeilingV4);
        endpoint->start();
    }
};

// Runs the context until `done` holds; the time bound only ends a broken run.
bool run_until(asio::io_context& io, const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        io.run_one_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(QuicLoopback, HandshakeBetweenRealEndpoints) {
    asio::io_context io;
    RealNode a(io), b(io);
    auto dial = a.endpoint->dial(b.socket->binding(), b.key);
    ASSERT_TRUE(dial.has_value());
    a.endpoint->flush();
    std::optional<Endpoint::ConnId> accepted;
    std::optional<std::expected<Endpoint::ConnId, HandshakeError>> result;
    ASSERT_TRUE(run_until(io, [&] {
        if (!accepted && b.endpoint->waiting() > 0) accepted = b.endpoint->accept();
        if (!result) result = a.endpoint->dial_result(*dial);
        return result && accepted && b.endpoint->connection(*accepted)->authenticated();
    }));
    ASSERT_TRUE(result->has_value());
    auto* ca = a.endpoint->connection(*dial);
    auto* cb = b.endpoint->connection(*accepted);
    EXPECT_EQ(ca->export_connection_binding(), cb->export_connection_binding());
}

// Dials `b` from `a` and accepts there; the two ends, or none when the handshake fails.
std::optional<std::pair<Connection*, Connection*>> connect(asio::io_context& io, RealNode& a,
                                                           RealNode& b) {
    auto dial = a.endpoint->dial(b.socket->binding(), b.key);
    if (!dial) return std::nullopt;
    a.endpoint->flush();
    std::optional<Endpoint::ConnId> accepted;
    std::optional<std::expected<Endpoint::ConnId, HandshakeError>> result;
    bool done = run_until(io, [&] {
        if (!accepted && b.endpoint->waiting() > 0) accepted = b.endpoint->accept();
        if (!result) result = a.endpoint->dial_result(*dial);
        return result && accepted && b.endpoint->connection(*accepted)->authenticated();
    });
    if (!done || !result->has_value()) return std::nullopt;
    return std::make_pair(a.endpoint->connection(*dial), b.endpoint->connection(*accepted));
}

// Sends `data` from `from` to `to` on a new stream; what arrived, none when it did not finish.
std::optional<Bytes> transfer(asio::io_context& io, RealNode& sender, Connection& from,
                              Connection& to, const Bytes& data) {
    auto sid = from.open_bi();
    if (!sid) return std::nullopt;
    from.send_stream(*sid, data, true);
    sender.endpoint->flush();
    Bytes got;
    bool done = run_until(io, [&] {
        Bytes part = to.take_stream(*sid);
        got.insert(got.end(), part.begin(), part.end());
        return to.stream_finished(*sid);
    });
    if (!done) return std::nullopt;
    return got;
}

// A 1 MB stream between real loopback sockets: segmented sends, kernel-coalesced receives and
// the readable wait all take part.
TEST(QuicLoopback, MegabyteStreamBetweenRealEndpoints) {
    asio::io_context io;
    RealNode a(io), b(io);
    auto ends = connect(io, a, b);
    ASSERT_TRUE(ends.has_value());
    Bytes data(1'000'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    auto got = transfer(io, a, *ends->first, *ends->second, data);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, data);
}

// ngtcp2 announces QUIC-bit greasing and each side draws per connection whether to clear the
// fixed bit once it has the peer's parameters; the node socket drops such packets as strays.
// Over several connections a side that still greases is all but certain to show.
TEST(QuicLoopback, NoConnectionClearsTheFixedBit) {
    asio::io_context io;
    RealNode a(io), b(io);
    const Bytes data(3'000, 0x5a);
    for (int round = 0; round < 8; ++round) {
        auto ends = connect(io, a, b);
        ASSERT_TRUE(ends.has_value()) << "round " << round;
        auto there = transfer(io, a, *ends->first, *ends->second, data);
        auto back = transfer(io, b, *ends->second, *ends->first, data);
        ASSERT_TRUE(there && back) << "round " << round;
        EXPECT_EQ(*there, data);
        EXPECT_EQ(*back, data);
    }
    EXPECT_EQ(a.socket->drops(socket::Drop::stray_lead), 0u);
    EXPECT_EQ(b.socket->drops(socket::Drop::stray_lead), 0u);
}

}  // namespace
}  // namespace velmora::net::quic
