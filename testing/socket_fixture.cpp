#include "testing/socket_fixture.h"

#include <gtest/gtest.h>

namespace velmora::testing {

using namespace velmora::net::socket;

SocketAddr sock(const std::string& text) {
    auto colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    auto ip = env::parse_ip(host);
    if (!ip) {
        ADD_FAILURE() << "bad address " << text;
        return {};
    }
    return env::socket_addr(*ip, static_cast<uint16_t>(std::stoul(text.substr(colon + 1))));
}

PeerKey peer_key(uint8_t fill) {
    PeerKey k;
    k.fill(fill);
    return k;
}

SocketNode make_socket_node(std::shared_ptr<TestEnv> env, const std::string& binding,
                            std::shared_ptr<RouteAuthority> authority, ForwardConsent consent) {
    SocketNode n;
    n.env = env;
    n.authority = authority ? authority : new_route_authority(env, consent);
    n.physical = std::make_shared<FakeUdp>(sock(binding));
    auto att = attach_socket(n.authority, n.physical);
    if (!att) {
        ADD_FAILURE() << "attach failed: " << attach_error_text(att.error());
        return n;
    }
    n.socket = att->socket;
    n.relay.emplace(std::move(att->relay_datagrams));
    return n;
}

LocalRoute relay_route(const std::string& forwarder, uint64_t token, uint8_t peer, RelayId relay) {
    LocalRoute r;
    r.forwarder_addr = sock(forwarder);
    r.token = token;
    r.forwarder = ForwarderRelay{relay};
    r.confirmation = Confirmation::Absent;
    r.peer = peer_key(peer);
    return r;
}

GrantHandle must_install(const std::shared_ptr<RouteAuthority>& a, const LocalRoute& route) {
    auto token = issue_consent(a);
    if (!token) {
        ADD_FAILURE() << "consent refused: " << forwarding_error_text(token.error());
        return {};
    }
    auto h = install_local_grant(a, *token, route);
    if (!h) {
        ADD_FAILURE() << "install refused: " << h.error().text();
        return {};
    }
    return *h;
}

}  // namespace velmora::testing
