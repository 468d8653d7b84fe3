// Peers on the simulated network: one behind a NAT box, a forwarder and a peer on the internet.
#include <gtest/gtest.h>

#include "core/net/socket/grants.h"
#include "core/net/socket/socket.h"
#include "testing/sim_net.h"
#include "testing/socket_fixture.h"

namespace velmora::net::socket {
namespace {

using testing::NatBehaviour;
using testing::peer_key;
using testing::SimNet;
using testing::sock;

struct SimPeer {
    std::shared_ptr<testing::TestEnv> env;
    std::shared_ptr<RouteAuthority> authority;
    std::shared_ptr<VelmoraSocket> socket;
    std::optional<Receiver<RelayMessage>> relay;
    std::vector<env::RecvMeta> got;
    std::vector<Bytes> payloads;

    SimPeer(SimNet& net, SimNet::NetId at, const std::string& ip, const std::string& bind,
            uint64_t seed) {
        env = net.add_host(at, {*env::parse_ip(ip)}, seed);
        authority = new_route_authority(env, ForwardConsent::Allow);
        auto att = attach_socket(authority, env->env_bind_udp(sock(bind)).value());
        EXPECT_TRUE(att);
        socket = att->socket;
        relay.emplace(std::move(att->relay_datagrams));
    }
    void poll() {
        std::vector<Bytes> buffers(8, Bytes(1500));
        std::vector<std::span<uint8_t>> slots(buffers.begin(), buffers.end());
        std::vector<env::RecvMeta> meta(8);
        for (;;) {
            auto r = socket->try_recv(slots, meta);
            ASSERT_TRUE(r) << r.error().display();
            if (r->kind == RecvPoll::Kind::WouldBlock) return;
            for (std::size_t i = 0; i < r->count; ++i) {
                got.push_back(meta[i]);
                payloads.emplace_back(
                    buffers[i].begin(),
                    buffers[i].begin() + static_cast<std::ptrdiff_t>(meta[i].len));
            }
        }
    }
    void send(SocketAddr to, uint8_t fill, std::size_t len = 1200) {
        auto r = socket->try_send(env::Transmit{to, std::nullopt, Bytes(len, fill), {}, {}});
        ASSERT_TRUE(r) << r.error().display();
    }
};

TEST(SocketOnSimNet, DirectThroughANatAndForwardedThroughATransitPeer) {
    asio::io_context io;
    auto net = SimNet::make(io, 11);
    auto home = net->add_nat(SimNet::kInternet, *env::parse_ip("203.0.113.1"),
                             {NatBehaviour::EndpointIndependent, NatBehaviour::AddressDependent});
    SimPeer a(*net, home, "10.0.0.2", "0.0.0.0:5000", 1);
    SimPeer b(*net, SimNet::kInternet, "198.51.100.2", "198.51.100.2:6000", 2);
    SimPeer f(*net, SimNet::kInternet, "198.51.100.1", "0.0.0.0:7000", 3);

    // Direct: B sees A at the NAT's address and can answer there.
    a.send(sock("[::ffff:198.51.100.2]:6000"), 0x41);
    ASSERT_TRUE(net->run_until(
        [&] {
            b.poll();
            return !b.got.empty();
        },
        Duration{5, 0}));
    SocketAddr a_public = unmap_v4(b.got[0].source);
    EXPECT_EQ(env::ip_of(a_public), *env::parse_ip("203.0.113.1"));
    b.send(b.got[0].source, 0x42);
    ASSERT_TRUE(net->run_until(
        [&] {
            a.poll();
            return !a.got.empty();
        },
        Duration{5, 0}));
    EXPECT_EQ(a.got[0].source, sock("[::ffff:198.51.100.2]:6000"));

    // Forwarded: F carries A <-> B under one transit grant; each side sees the other's alias.
    const uint64_t ta = 0x7a, tb = 0x7b;
    // A has not sent to F yet: the NAT's filter would drop F's datagrams, so A's first packet
    // opens it, as a real dial would.
    LocalRoute via_f_to_b{sock("198.51.100.1:7000"),
                          ta,
                          ForwarderPeer{peer_key(0xf)},
                          Confirmation::Absent,
                          peer_key(0xb),
                          {}};
    LocalRoute via_f_to_a{sock("198.51.100.1:7000"),
                          tb,
                          ForwarderPeer{peer_key(0xf)},
                          Confirmation::Absent,
                          peer_key(0xa),
                          {}};
    auto b_at_a = route_alias_addr(testing::must_install(a.authority, via_f_to_b).alias);
    auto a_at_b = route_alias_addr(testing::must_install(b.authority, via_f_to_a).alias);
    // F learns A's public address from the mapping (EI mapping: the same port towards F).
    ASSERT_TRUE(install_transit_grant(
        *f.authority,
        {{a_public, peer_key(0xa), ta}, {sock("198.51.100.2:6000"), peer_key(0xb), tb}, 1000, {}}));

    a.send(b_at_a, 0x51);
    ASSERT_TRUE(net->run_until(
        [&] {
            f.poll();
            b.poll();
            return b.got.size() == 2;
        },
        Duration{5, 0}));
    EXPECT_EQ(b.got[1].source, a_at_b);
    EXPECT_EQ(b.payloads[1], Bytes(1200, 0x51));
    b.send(a_at_b, 0x52);
    ASSERT_TRUE(net->run_until(
        [&] {
            f.poll();
            a.poll();
            return a.got.size() == 2;
        },
        Duration{5, 0}));
    EXPECT_EQ(a.got[1].source, b_at_a);
    EXPECT_EQ(a.payloads[1], Bytes(1200, 0x52));
    EXPECT_TRUE(f.got.empty());
    EXPECT_EQ(net->counts().filtered, 0u);
}

TEST(SocketOnSimNet, ReadableWaitEndsOnArrivalOrInjection) {
    asio::io_context io;
    auto net = SimNet::make(io, 12);
    SimPeer a(*net, SimNet::kInternet, "198.51.100.1", "0.0.0.0:5000", 1);
    SimPeer b(*net, SimNet::kInternet, "198.51.100.2", "0.0.0.0:6000", 2);
    EXPECT_EQ(a.socket->local_addr(), sock("[::ffff:0.0.0.0]:5000"));
    int woke = 0;
    auto wait = [](std::shared_ptr<VelmoraSocket> s, int& out) -> asio::awaitable<void> {
        co_await s->async_wait_readable();
        ++out;
    };
    a.env->env_spawn(wait(a.socket, woke));
    net->drain();
    EXPECT_EQ(woke, 0);
    b.send(sock("[::ffff:198.51.100.1]:5000"), 0x41);
    net->drain();
    EXPECT_EQ(woke, 0);  // still on the wire
    ASSERT_TRUE(net->run_until([&] { return woke == 1; }, Duration{1, 0}));
    a.poll();
    ASSERT_EQ(a.got.size(), 1u);

    // A datagram handed in by the rendezvous client wakes the waiter too.
    testing::must_install(a.authority, testing::relay_route("198.51.100.7:7000", 3));
    a.env->env_spawn(wait(a.socket, woke));
    net->drain();
    EXPECT_EQ(woke, 1);
    Bytes forwarded(109, 0x41);
    wrap_forwarded(3, Bytes(100, 0x41), forwarded);
    a.socket->inject_forwarded_datagram(sock("198.51.100.7:7000"), forwarded);
    net->drain();
    EXPECT_EQ(woke, 2);
    a.poll();
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_EQ(a.got[1].source, sock("[fd56:656c::1:0:0]:1"));
}

}  // namespace
}  // namespace velmora::net::socket
