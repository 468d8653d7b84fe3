// Two endpoints on the simulated network, each over the node's own datagram socket.
#include "core/net/quic/endpoint.h"

#include <gtest/gtest.h>

#include "core/net/socket/grants.h"
#include "testing/sim_net.h"
#include "testing/socket_fixture.h"

namespace velmora::net::quic {
namespace {

using testing::SimNet;
using testing::sock;

struct Node {
    std::shared_ptr<testing::TestEnv> env;
    std::shared_ptr<socket::RouteAuthority> authority;
    std::shared_ptr<socket::VelmoraSocket> socket;
    std::optional<Receiver<socket::RelayMessage>> relay;
    std::shared_ptr<Endpoint> endpoint;

    Node(SimNet& net, const std::string& ip, const std::string& bind, uint64_t seed) {
        env = net.add_host(SimNet::kInternet, {*env::parse_ip(ip)}, seed);
        authority = socket::new_route_authority(env, socket::ForwardConsent::Allow);
        auto att = socket::attach_socket(authority, env->env_bind_udp(sock(bind)).value());
        EXPECT_TRUE(att);
        socket = att->socket;
        relay.emplace(std::move(att->relay_datagrams));
        auto setup = build_quic_setup(env, new_transport_identity(env->env_rng()));
        EXPECT_TRUE(setup);
        endpoint = std::make_shared<Endpoint>(*setup, socket, draw_endpoint_keys(env->env_rng()),
                                              kUdpPayloadCeilingV4);
        key = (*setup)->identity->key.public_key;
        endpoint->start();
    }
    crypto::Ed25519Public key{};
};

TEST(EndpointOnSimNet, DialAcceptAndStream) {
    asio::io_context io;
    auto net = SimNet::make(io, 5);
    Node a(*net, "198.51.100.1", "198.51.100.1:5000", 1);
    Node b(*net, "198.51.100.2", "198.51.100.2:6000", 2);

    auto dial = a.endpoint->dial(sock("198.51.100.2:6000"), b.key);
    ASSERT_TRUE(dial.has_value()) << dial.error();
    a.endpoint->flush();
    std::optional<Endpoint::ConnId> accepted;
    ASSERT_TRUE(net->run_until(
        [&] {
            a.endpoint->poll();
            b.endpoint->poll();
            if (!accepted && b.endpoint->waiting() > 0) accepted = b.endpoint->accept();
            return accepted && a.endpoint->connection(*dial)->authenticated() &&
                   b.endpoint->connection(*accepted)->authenticated();
        },
        Duration{5, 0}));
    auto done = a.endpoint->dial_result(*dial);
    ASSERT_TRUE(done.has_value() && done->has_value());
    EXPECT_EQ(**done, *dial);
    auto* ca = a.endpoint->connection(*dial);
    auto* cb = b.endpoint->connection(*accepted);
    EXPECT_EQ(ca->alpn(), "velmora/35");
    EXPECT_EQ(ca->export_connection_binding(), cb->export_connection_binding());

    auto sid = ca->open_bi();
    ASSERT_TRUE(sid.has_value());
    Bytes data(200'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    ca->send_stream(*sid, data, true);
    a.endpoint->flush();
    Bytes got;
    ASSERT_TRUE(net->run_until(
        [&] {
            Bytes part = cb->take_stream(*sid);
            got.insert(got.end(), part.begin(), part.end());
            return cb->stream_finished(*sid) && got.size() == data.size();
        },
        Duration{10, 0}));
    EXPECT_EQ(got, data);
    // ngtcp2 0.12 announces QUIC-bit greasing; a packet without the fixed bit would be a stray.
    EXPECT_EQ(a.socket->drops(socket::Drop::stray_lead), 0u);
    EXPECT_EQ(b.socket->drops(socket::Drop::stray_lead), 0u);
}

TEST(EndpointOnSimNet, DialToASilentPeerTimesOutAtThirtySeconds) {
    asio::io_context io;
    auto net = SimNet::make(io, 7);
    Node a(*net, "198.51.100.1", "198.51.100.1:5000", 1);
    Node b(*net, "198.51.100.2", "198.51.100.2:6000", 2);
    const Instant start = a.env->env_monotonic_now();
    auto dial = a.endpoint->dial(sock("198.51.100.9:6000"), b.key);
    ASSERT_TRUE(dial.has_value());
    a.endpoint->flush();
    net->run_for(Duration{29, 999'000'000});
    EXPECT_FALSE(a.endpoint->dial_result(*dial).has_value());
    net->run_for(Duration{0, 1'000'000});
    EXPECT_EQ(a.env->env_monotonic_now(), saturating_add(start, Duration{30, 0}));
    auto r = a.endpoint->dial_result(*dial);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().kind, HandshakeError::Kind::TimedOut);
    EXPECT_EQ(a.endpoint->connections(), 0u);
}

TEST(EndpointOnSimNet, HandshakeFinishedUnderARegressedClock) {
    asio::io_context io;
    auto net = SimNet::make(io, 8);
    Node a(*net, "198.51.100.1", "198.51.100.1:5000", 1);
    Node b(*net, "198.51.100.2", "198.51.100.2:6000", 2);
    net->run_for(Duration{10, 0});
    auto dial = a.endpoint->dial(sock("198.51.100.2:6000"), b.key);
    ASSERT_TRUE(dial.has_value());
    a.endpoint->flush();
    std::optional<Endpoint::ConnId> accepted;
    ASSERT_TRUE(net->run_until(
        [&] {
            if (!accepted && b.endpoint->waiting() > 0) accepted = b.endpoint->accept();
            return a.endpoint->connection(*dial)->authenticated();
        },
        Duration{5, 0}));
    net->clock().rewind(Duration{5, 0});
    auto r = a.endpoint->dial_result(*dial);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().kind, HandshakeError::Kind::ClockRegressed);
    // The accepting side hears the reason.
    ASSERT_TRUE(net->run_until([&] { return b.endpoint->connection(*accepted)->failed(); },
                               Duration{5, 0}));
    EXPECT_EQ(b.endpoint->connection(*accepted)->error(), "closed by peer: code 0 clock regressed");
}

TEST(EndpointOnSimNet, DiallerKeepsAliveAndAnIdleAcceptedConnectionCloses) {
    asio::io_context io;
    auto net = SimNet::make(io, 9);
    Node a(*net, "198.51.100.1", "198.51.100.1:5000", 1);
    Node b(*net, "198.51.100.2", "198.51.100.2:6000", 2);
    auto dial = a.endpoint->dial(sock("198.51.100.2:6000"), b.key);
    ASSERT_TRUE(dial.has_value());
    a.endpoint->flush();
    std::optional<Endpoint::ConnId> accepted;
    ASSERT_TRUE(net->run_until(
        [&] {
            if (!accepted && b.endpoint->waiting() > 0) accepted = b.endpoint->accept();
            return accepted && a.endpoint->connection(*dial)->authenticated() &&
                   b.endpoint->connection(*accepted)->authenticated();
        },
        Duration{5, 0}));
    // Two minutes without application traffic: the dialler's keep-alives hold both ends open.
    net->run_for(Duration{120, 0});
    EXPECT_FALSE(a.endpoint->connection(*dial)->failed());
    EXPECT_FALSE(b.endpoint->connection(*accepted)->failed());

    // The dialler vanishes without a word: the accepted side closes after 30 s of silence.
    const Instant gone = a.env->env_monotonic_now();
    a.endpoint.reset();
    net->run_until([&] { return b.endpoint->connection(*accepted)->failed(); }, Duration{40, 0});
    EXPECT_EQ(b.endpoint->connection(*accepted)->error(), "timed out");
    // The idle time runs from the last packet heard, a keep-alive at most 12 s before the end.
    Duration silent = saturating_sub(b.env->env_monotonic_now(), gone);
    EXPECT_GE(silent, (Duration{18, 0}));
    EXPECT_LE(silent, (Duration{31, 0}));
}

TEST(EndpointOnSimNet, ClosingWithAVanishedPeerEndsWithinTheClosingPeriod) {
    asio::io_context io;
    auto net = SimNet::make(io, 10);
    Node a(*net, "198.51.100.1", "198.51.100.1:5000", 1);
    Node b(*net, "198.51.100.2", "198.51.100.2:6000", 2);
    auto dial = a.endpoint->dial(sock("198.51.100.2:6000"), b.key);
    ASSERT_TRUE(dial.has_value());
    a.endpoint->flush();
    std::optional<Endpoint::ConnId> accepted;
    ASSERT_TRUE(net->run_until(
        [&] {
            if (!accepted && b.endpoint->waiting() > 0) accepted = b.endpoint->accept();
            return accepted && a.endpoint->connection(*dial)->authenticated() &&
                   b.endpoint->connection(*accepted)->authenticated();
        },
        Duration{5, 0}));
    ASSERT_TRUE(a.endpoint->dial_result(*dial).has_value());
    const Duration bound = a.endpoint->connection(*dial)->closing_period();
    b.endpoint.reset();
    const Instant closed = a.env->env_monotonic_now();
    a.endpoint->close("session closing");
    ASSERT_TRUE(net->run_until([&] { return a.endpoint->idle(); }, Duration{5, 0}));
    EXPECT_LE(saturating_sub(a.env->env_monotonic_now(), closed), bound);

    // A closed endpoint refuses arrivals.
    Node c(*net, "198.51.100.3", "198.51.100.3:5000", 3);
    auto late = c.endpoint->dial(sock("198.51.100.1:5000"), a.key);
    ASSERT_TRUE(late.has_value());
    c.endpoint->flush();
    ASSERT_TRUE(
        net->run_until([&] { return c.endpoint->connection(*late)->failed(); }, Duration{5, 0}));
    EXPECT_EQ(a.endpoint->waiting(), 0u);
    EXPECT_EQ(c.endpoint->connection(*late)->error(), "closed by peer: code 2 ");
}

TEST(EndpointOnSimNet, RouteAliasConnectionsStayWithinARelayStreamFrame) {
    asio::io_context io;
    auto net = SimNet::make(io, 12);
    Node a(*net, "198.51.100.1", "198.51.100.1:5000", 1);
    Node b(*net, "198.51.100.2", "198.51.100.2:6000", 2);
    socket::Alias alias{1, 2, 3, 4, 5, 6, 7, 8};
    auto via_alias = a.endpoint->dial(socket::route_alias_addr(alias), b.key);
    ASSERT_TRUE(via_alias.has_value());
    EXPECT_EQ(a.endpoint->connection(*via_alias)->payload_ceiling(), 1'271u);
    auto direct = a.endpoint->dial(sock("198.51.100.2:6000"), b.key);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(a.endpoint->connection(*direct)->payload_ceiling(), kUdpPayloadCeilingV4);
}

TEST(EndpointOnSimNet, WaitingAttemptsAreBoundedAndRefused) {
    asio::io_context io;
    auto net = SimNet::make(io, 6);
    Node server(*net, "198.51.100.2", "198.51.100.2:6000", 2);
    std::vector<std::unique_ptr<Node>> clients;
    for (int i = 0; i < 33; ++i) {
        clients.push_back(std::make_unique<Node>(*net, "198.51.100." + std::to_string(10 + i),
                                                 "198.51.100." + std::to_string(10 + i) + ":5000",
                                                 100 + static_cast<uint64_t>(i)));
        ASSERT_TRUE(clients.back()->endpoint->dial(sock("198.51.100.2:6000"), server.key));
        clients.back()->endpoint->flush();
    }
    net->run_until(
        [&] {
            server.endpoint->poll();
            return server.endpoint->waiting() + server.endpoint->refused() >= 33;
        },
        Duration{1, 0});
    EXPECT_EQ(server.endpoint->waiting(), kMaxWaitingAttempts);
    EXPECT_EQ(server.endpoint->refused(), 1u);

    // Refusing the oldest tells its dialler.
    server.endpoint->refuse();
    EXPECT_EQ(server.endpoint->waiting(), kMaxWaitingAttempts - 1);
    ASSERT_TRUE(net->run_until(
        [&] {
            clients[0]->endpoint->poll();
            return clients[0]->endpoint->connection(1)->failed();
        },
        Duration{1, 0}));
    EXPECT_EQ(clients[0]->endpoint->connection(1)->error(), "closed by peer: code 2 ");
}

}  // namespace
}  // namespace velmora::net::quic
