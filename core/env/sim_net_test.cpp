// The simulated network of the test environment, and the test environment's likeness to the
// real one.
#include "testing/sim_net.h"

#include <gtest/gtest.h>

#include "core/env/beacon.h"
#include "core/env/real_env.h"

namespace velmora::testing {
namespace {

using env::IpAddr;
using env::Ipv4Addr;

IpAddr ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return Ipv4Addr{{a, b, c, d}};
}

env::Transmit datagram(SocketAddr to, std::size_t len = 100, uint8_t fill = 0x41) {
    return env::Transmit{to, std::nullopt, Bytes(len, fill), std::nullopt, std::nullopt};
}

// Every datagram waiting on `udp`: (source, length), aggregates split.
std::vector<std::pair<SocketAddr, std::size_t>> take_all(env::EnvUdp& udp) {
    std::vector<std::pair<SocketAddr, std::size_t>> out;
    Bytes buffer(env::kUdpRecvSlab);
    for (;;) {
        env::RecvMeta m;
        auto r = udp.udp_try_recv(buffer, m);
        if (!r) break;
        for (std::size_t off = 0; off < m.len; off += m.stride)
            out.emplace_back(m.source, std::min(m.stride, m.len - off));
    }
    return out;
}

struct NatWorld {
    asio::io_context io;
    std::shared_ptr<SimNet> net = SimNet::make(io, 7);
    SimNet::NetId inside;
    std::shared_ptr<TestEnv> i, s1, s2;
    std::shared_ptr<env::EnvUdp> iu, s1u, s1b, s2u;
    const SocketAddr public_addr_ip = env::socket_addr(ip4(203, 0, 113, 1), 0);

    explicit NatWorld(NatParams p) {
        inside = net->add_nat(SimNet::kInternet, ip4(203, 0, 113, 1), p);
        i = net->add_host(inside, {ip4(10, 0, 0, 2)}, 1);
        s1 = net->add_host(SimNet::kInternet, {ip4(198, 51, 100, 1)}, 2);
        s2 = net->add_host(SimNet::kInternet, {ip4(198, 51, 100, 2)}, 3);
        iu = i->env_bind_udp(SocketAddr::v4({0, 0, 0, 0}, 5000)).value();
        s1u = s1->env_bind_udp(SocketAddr::v4({0, 0, 0, 0}, 1000)).value();
        // A second socket on one host goes straight to the host's network.
        s1b = s1->host->host_bind_udp(SocketAddr::v4({198, 51, 100, 1}, 2000)).value();
        s2u = s2->env_bind_udp(SocketAddr::v4({0, 0, 0, 0}, 1000)).value();
    }
    // The address S-side sockets saw I's datagram come from.
    SocketAddr observed_by(env::EnvUdp& at, SocketAddr to) {
        EXPECT_TRUE(iu->udp_try_send(datagram(to)));
        net->run_for(Duration{1, 0});
        auto got = take_all(at);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? SocketAddr{} : got[0].first;
    }
};

TEST(SimNet, NineNatBehaviours) {
    using B = NatBehaviour;
    const B all[] = {B::EndpointIndependent, B::AddressDependent, B::AddressAndPortDependent};
    for (B mapping : all) {
        for (B filtering : all) {
            SCOPED_TRACE(::testing::Message()
                         << "mapping " << int(mapping) << " filtering " << int(filtering));
            NatWorld w(NatParams{mapping, filtering});
            SocketAddr mapped = w.observed_by(*w.s1u, SocketAddr::v4({198, 51, 100, 1}, 1000));
            EXPECT_EQ(env::ip_of(mapped), ip4(203, 0, 113, 1));
            // Inbound after one outbound datagram: from S1:1000, from S1:2000, from S2:1000.
            ASSERT_TRUE(w.s1u->udp_try_send(datagram(mapped, 10, 0x41)));
            ASSERT_TRUE(w.s1b->udp_try_send(datagram(mapped, 20, 0x42)));
            ASSERT_TRUE(w.s2u->udp_try_send(datagram(mapped, 30, 0x43)));
            w.net->run_for(Duration{1, 0});
            std::set<std::size_t> passed;
            for (auto& [from, len] : take_all(*w.iu)) passed.insert(len);
            std::set<std::size_t> want{10};
            if (filtering != B::AddressAndPortDependent) want.insert(20);
            if (filtering == B::EndpointIndependent) want.insert(30);
            EXPECT_EQ(passed, want);
            // The external port other destinations see.
            SocketAddr to_s1b = w.observed_by(*w.s1b, SocketAddr::v4({198, 51, 100, 1}, 2000));
            SocketAddr to_s2 = w.observed_by(*w.s2u, SocketAddr::v4({198, 51, 100, 2}, 1000));
            EXPECT_EQ(to_s1b == mapped, mapping != B::AddressAndPortDependent);
            EXPECT_EQ(to_s2 == mapped, mapping == B::EndpointIndependent);
        }
    }
}

TEST(SimNet, MappingTimeOutAndUdpBlocked) {
    NatWorld w(NatParams{NatBehaviour::EndpointIndependent, NatBehaviour::EndpointIndependent, true,
                         Duration{30, 0}});
    SocketAddr mapped = w.observed_by(*w.s1u, SocketAddr::v4({198, 51, 100, 1}, 1000));
    EXPECT_EQ(mapped.port, 5000);  // port preservation
    w.net->run_for(Duration{30, 0});
    ASSERT_TRUE(w.s1u->udp_try_send(datagram(mapped)));
    w.net->run_for(Duration{1, 0});
    EXPECT_TRUE(take_all(*w.iu).empty());
    EXPECT_EQ(w.net->counts().filtered, 1u);

    w.net->nat(w.inside).udp_blocked = true;
    ASSERT_TRUE(w.iu->udp_try_send(datagram(SocketAddr::v4({198, 51, 100, 1}, 1000))));
    w.net->run_for(Duration{1, 0});
    EXPECT_TRUE(take_all(*w.s1u).empty());
    EXPECT_EQ(w.net->counts().filtered, 2u);
    // Streams still go out.
    auto server = w.net->listen_stream(SocketAddr::v4({198, 51, 100, 1}, 443));
    EXPECT_TRUE(w.i->host->host_connect_stream(SocketAddr::v4({198, 51, 100, 1}, 443)));
    EXPECT_TRUE(server.try_receive());
    EXPECT_FALSE(w.s1->host->host_connect_stream(SocketAddr::v4({10, 0, 0, 2}, 443)));
}

TEST(SimNet, LinksDelayCoalesceAndLose) {
    asio::io_context io;
    auto net = SimNet::make(io, 9);
    net->set_link(SimNet::kInternet, LinkParams{Duration{0, 20'000'000}, {}, 0, 0, 0, 1500});
    auto a = net->add_host(SimNet::kInternet, {ip4(192, 0, 2, 1)}, 1);
    auto b = net->add_host(SimNet::kInternet, {ip4(192, 0, 2, 2)}, 2);
    auto au = a->env_bind_udp(SocketAddr::v4({192, 0, 2, 1}, 0)).value();
    auto bu = b->env_bind_udp(SocketAddr::v4({0, 0, 0, 0}, 9000)).value();
    // A wildcard binding is reached at the host's address; delivery waits for the link.
    env::Transmit t{SocketAddr::v4({192, 0, 2, 2}, 9000), std::nullopt, Bytes(3000, 0x41), 1200,
                    std::nullopt};
    ASSERT_TRUE(au->udp_try_send(t));
    ASSERT_TRUE(au->udp_try_send(datagram(SocketAddr::v4({192, 0, 2, 2}, 9000), 1600)));
    net->drain();
    Bytes buffer(env::kUdpRecvSlab);
    env::RecvMeta m;
    EXPECT_FALSE(bu->udp_try_recv(buffer, m));
    net->run_for(Duration{0, 19'000'000});
    EXPECT_FALSE(bu->udp_try_recv(buffer, m));
    net->run_for(Duration{0, 1'000'000});
    ASSERT_TRUE(bu->udp_try_recv(buffer, m));
    EXPECT_EQ(m.len, 3000u);
    EXPECT_EQ(m.stride, 1200u);
    EXPECT_EQ(m.source, SocketAddr::v4({192, 0, 2, 1}, au->udp_local_addr()->port));
    EXPECT_EQ(net->counts().too_large, 1u);

    net->set_link(SimNet::kInternet, LinkParams{Duration{0, 1'000'000}, {}, 0.5, 0, 0, 1500});
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(au->udp_try_send(datagram(SocketAddr::v4({192, 0, 2, 2}, 9000), 10 + i % 3)));
    net->run_for(Duration{1, 0});
    auto got = take_all(*bu);
    EXPECT_EQ(got.size() + net->counts().lost, 200u);
    EXPECT_GT(got.size(), 50u);
    EXPECT_LT(got.size(), 150u);
}

TEST(SimNet, RunUntilStepsDeadlineByDeadline) {
    asio::io_context io;
    auto net = SimNet::make(io, 1);
    auto env = net->add_host(SimNet::kInternet, {ip4(192, 0, 2, 1)}, 1);
    std::vector<uint64_t> woke_at;
    auto sleeper = [](std::shared_ptr<TestEnv> e,
                      std::vector<uint64_t>& out) -> asio::awaitable<void> {
        for (int i = 1; i <= 3; ++i) {
            co_await e->env_sleep_until(Instant{e->env_monotonic_now().s + 10, 0});
            out.push_back(e->env_monotonic_now().s);
        }
    };
    env->env_spawn(sleeper(env, woke_at));
    EXPECT_TRUE(net->run_until([&] { return woke_at.size() == 3; }, Duration{60, 0}));
    // Each timer armed inside the interval fired at its own time, not at the end.
    EXPECT_EQ(woke_at, (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_FALSE(net->run_until([] { return false; }, Duration{5, 0}));
    EXPECT_EQ(env->env_monotonic_now().s, 35u);

    env->wall_offset_ms = -120'000;
    auto other = net->add_host(SimNet::kInternet, {ip4(192, 0, 2, 2)}, 2);
    EXPECT_EQ(other->env_unix_time() - env->env_unix_time(), 120u);
}

TEST(SimNet, BeaconsReachTheirSegmentOnly) {
    asio::io_context io;
    auto net = SimNet::make(io, 3);
    auto lan = net->add_nat(SimNet::kInternet, ip4(203, 0, 113, 1));
    auto a = net->add_host(lan, {ip4(10, 0, 0, 2)}, 1);
    auto b = net->add_host(lan, {ip4(10, 0, 0, 3)}, 2);
    auto c = net->add_host(SimNet::kInternet, {ip4(198, 51, 100, 3)}, 3);
    auto ab = a->env_bind_beacon().value();
    auto bb = b->env_bind_beacon().value();
    auto cb = c->env_bind_beacon().value();
    EXPECT_FALSE(b->env_bind_beacon());
    ASSERT_TRUE(ab->beacon_send({Ipv4Addr{{255, 255, 255, 255}}, Ipv4Addr{{10, 0, 0, 2}}},
                                Bytes(100, 0x42)));
    EXPECT_FALSE(ab->beacon_send({Ipv4Addr{{255, 255, 255, 255}}, Ipv4Addr{{10, 0, 0, 9}}},
                                 Bytes(100, 0x42)));
    std::vector<std::string> got;
    // The sockets outlive the listeners; a listener holding its socket would keep itself alive.
    auto listen = [](env::LanBeaconSocket* s, std::string name,
                     std::vector<std::string>& out) -> asio::awaitable<void> {
        auto d = co_await s->beacon_recv();
        if (d) out.push_back(name + " from " + env::to_string(d->from));
    };
    a->env_spawn(listen(ab.get(), "a", got));
    b->env_spawn(listen(bb.get(), "b", got));
    c->env_spawn(listen(cb.get(), "c", got));
    net->run_for(Duration{1, 0});
    EXPECT_EQ(got, std::vector<std::string>{"b from 10.0.0.2:27768"});
    const std::vector<Ipv4Addr> senders{Ipv4Addr{{10, 0, 0, 2}}};
    EXPECT_EQ(ab->beacon_senders(), senders);
}

// The test environment refuses what the real one refuses.
TEST(SimNet, TestEnvAnswersLikeTheRealEnvironment) {
    asio::io_context io;
    auto net = SimNet::make(io, 1);
    std::vector<std::pair<std::string, env::EnvHandle>> envs = {
        {"real", env::new_real_env(io.get_executor())},
        {"test", TestEnv::make(io.get_executor(), 1)},
        {"sim", net->add_host(SimNet::kInternet, {ip4(127, 0, 0, 1)}, 1)},
    };
    for (auto& [name, e] : envs) {
        SCOPED_TRACE(name);
        auto first = e->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0));
        ASSERT_TRUE(first);
        auto second = e->env_bind_udp(SocketAddr::v4({127, 0, 0, 1}, 0));
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, env::IoKind::AddrInUse);
        EXPECT_EQ(second.error().display(), "UDP family already has a serving socket");
        SocketAddr self = (*first)->udp_local_addr().value();
        struct Case {
            std::size_t len;
            std::optional<std::size_t> seg;
            bool ok;
        };
        const Case cases[] = {{6400, 100, true},  {6500, 100, false}, {65507, {}, true},
                              {65508, {}, false}, {100, 0, false},    {100, 200, false}};
        for (const auto& c : cases) {
            env::Transmit t{self, std::nullopt, Bytes(c.len, 0x41), c.seg, std::nullopt};
            auto r = (*first)->udp_try_send(t);
            EXPECT_EQ(bool(r), c.ok) << c.len;
            if (!r) {
                EXPECT_EQ(r.error().kind, env::IoKind::InvalidInput);
            }
        }
        auto v6 = env::Transmit{SocketAddr::v6(env::Ipv6Addr::loopback().octets, 9), std::nullopt,
                                Bytes(10), std::nullopt, std::nullopt};
        EXPECT_FALSE((*first)->udp_try_send(v6));
    }
}

}  // namespace
}  // namespace velmora::testing
