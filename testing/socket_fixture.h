// Helpers for tests of the node datagram socket: a socket over a scripted physical socket on a
// TestEnv, address parsing, and grant installation that must succeed.
#pragma once

#include <memory>
#include <string>

#include "core/net/socket/grants.h"
#include "core/net/socket/socket.h"
#include "testing/fake_udp.h"
#include "testing/test_env.h"

namespace velmora::testing {

// "192.0.2.1:443" or "[2001:db8::1]:443"; a malformed text fails the test.
SocketAddr sock(const std::string& text);
net::socket::PeerKey peer_key(uint8_t fill);

struct SocketNode {
    std::shared_ptr<TestEnv> env;
    std::shared_ptr<net::socket::RouteAuthority> authority;
    std::shared_ptr<FakeUdp> physical;
    std::shared_ptr<net::socket::VelmoraSocket> socket;
    std::optional<Receiver<net::socket::RelayMessage>> relay;
};

// A socket bound at `binding` over a FakeUdp, attached to `authority` (a new one when null).
SocketNode make_socket_node(
    std::shared_ptr<TestEnv> env, const std::string& binding,
    std::shared_ptr<net::socket::RouteAuthority> authority = nullptr,
    net::socket::ForwardConsent consent = net::socket::ForwardConsent::Allow);

// A relay-forwarded route without a confirmation state.
net::socket::LocalRoute relay_route(const std::string& forwarder, uint64_t token, uint8_t peer = 1,
                                    net::socket::RelayId relay = 7);
net::socket::GrantHandle must_install(const std::shared_ptr<net::socket::RouteAuthority>& a,
                                      const net::socket::LocalRoute& route);

}  // namespace velmora::testing
