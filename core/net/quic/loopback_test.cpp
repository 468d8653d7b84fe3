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

}  // namespace
}  // namespace velmora::net::quic
