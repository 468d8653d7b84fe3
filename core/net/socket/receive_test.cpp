// The receive path over a scripted physical socket.
#include <gtest/gtest.h>

#include "core/net/socket/socket.h"
#include "testing/socket_fixture.h"

namespace velmora::net::socket {
namespace {

using testing::FakeUdp;
using testing::must_install;
using testing::relay_route;
using testing::sock;

Bytes quic(std::size_t n, uint8_t lead = 0x41) {
    Bytes b(n, 0x55);
    if (n) b[0] = lead;
    return b;
}

Bytes forwarded(uint64_t token, ByteView payload) {
    Bytes out(payload.size() + 9);
    wrap_forwarded(token, payload, out);
    return out;
}

struct Receiving {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 2);
    testing::SocketNode node;
    std::vector<Bytes> buffers;
    std::vector<std::span<uint8_t>> slots;
    std::vector<env::RecvMeta> meta;

    explicit Receiving(const std::string& binding = "192.0.2.1:5000") {
        node = testing::make_socket_node(env, binding);
    }
    env::IoResult<RecvPoll> recv(std::size_t count = 8, std::size_t size = 65527) {
        buffers.assign(count, Bytes(size));
        slots.clear();
        for (auto& b : buffers) slots.emplace_back(b);
        meta.assign(count, {});
        return node.socket->try_recv(slots, meta);
    }
    FakeUdp& phys() { return *node.physical; }
    uint64_t drops(Drop d) { return node.socket->drops(d); }
};

RecvPoll count_of(std::size_t n) {
    return {RecvPoll::Kind::Count, n};
}

TEST(SocketReceive, AggregatesAreSplitOneDatagramPerSlot) {
    Receiving r;
    r.phys().push_aggregate(sock("192.0.2.77:4433"), quic(3000), 1200,
                            env::Ipv4Addr{{192, 0, 2, 1}});
    auto got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(3));
    const std::size_t sizes[] = {1200, 1200, 600};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.meta[i].len, sizes[i]);
        EXPECT_EQ(r.meta[i].stride, sizes[i]);
        // The transport sees the IPv4 socket as an IPv6 one.
        EXPECT_EQ(r.meta[i].source, sock("[::ffff:192.0.2.77]:4433"));
        EXPECT_EQ(r.meta[i].dst_ip, env::parse_ip("::ffff:192.0.2.1"));
    }
    // Nothing more: would block.
    got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, RecvPoll::Kind::WouldBlock);
}

TEST(SocketReceive, AtMostTwoPhysicalReceivesPerCall) {
    Receiving r;
    for (int i = 0; i < 40; ++i) r.phys().push_aggregate(sock("192.0.2.77:4433"), quic(100));
    auto got = r.recv(64);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(2));
    EXPECT_EQ(r.phys().physical_receives(), 2u);
}

TEST(SocketReceive, SegmentBudgetYields) {
    Receiving r;
    // 40 datagrams that are all dropped: the call stops after 32 and asks to be called again.
    r.phys().push_aggregate(sock("192.0.2.77:4433"), Bytes(40 * 10, 0x22), 10);
    auto got = r.recv(64);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, RecvPoll::Kind::Yield);
    EXPECT_EQ(r.drops(Drop::stray_lead), 32u);
}

TEST(SocketReceive, BadAggregateMetadataIsAnError) {
    Receiving r;
    r.phys().push_aggregate(sock("192.0.2.77:4433"), quic(1000));
    FakeUdp::Aggregate bad{quic(1000), {}};
    bad.meta.source = sock("192.0.2.77:4433");
    bad.meta.len = 1000;
    bad.meta.stride = 0;
    r.phys().push(bad);
    r.phys().push(bad);
    // After one datagram the error is kept for the next call.
    auto got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(1));
    got = r.recv();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, env::IoKind::InvalidData);
    EXPECT_EQ(got.error().display(), "invalid physical UDP aggregate metadata");
    got = r.recv();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "invalid physical UDP aggregate metadata");
    EXPECT_EQ(r.drops(Drop::bad_aggregate), 2u);
}

TEST(SocketReceive, DatagramTooLargeForItsSlotStaysPending) {
    Receiving r;
    r.phys().push_aggregate(sock("192.0.2.77:4433"), quic(1400));
    auto got = r.recv(1, 1200);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, env::IoKind::InvalidInput);
    EXPECT_EQ(got.error().display(), "output slot is smaller than the pending datagram");
    EXPECT_EQ(r.drops(Drop::slot_too_small), 1u);
    got = r.recv(1, 1500);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(1));
    EXPECT_EQ(r.meta[0].len, 1400u);
}

TEST(SocketReceive, SourceAndDestinationVerdicts) {
    struct Case {
        const char* name;
        std::string binding;
        std::string source;
        std::optional<env::IpAddr> dst;
        std::optional<Drop> drop;  // none: delivered
    };
    const Case cases[] = {
        {"bound address", "192.0.2.1:5000", "192.0.2.77:4433", env::Ipv4Addr{{192, 0, 2, 1}}, {}},
        {"other destination", "192.0.2.1:5000", "192.0.2.77:4433", env::Ipv4Addr{{192, 0, 2, 9}},
         Drop::bad_destination},
        {"wildcard binding", "0.0.0.0:5000", "192.0.2.77:4433", env::Ipv4Addr{{192, 0, 2, 9}}, {}},
        {"broadcast destination", "0.0.0.0:5000", "192.0.2.77:4433",
         env::Ipv4Addr{{255, 255, 255, 255}}, Drop::bad_destination},
        {"source port 0", "0.0.0.0:5000", "192.0.2.77:0", {}, Drop::bad_source},
        {"multicast source", "0.0.0.0:5000", "224.0.0.9:53", {}, Drop::bad_source},
        {"mapped source on v6", "[::]:5000", "[::ffff:192.0.2.77]:4433", {}, Drop::bad_source},
        {"v4 source on v6", "[::]:5000", "192.0.2.77:4433", {}, Drop::bad_source},
        {"alias source on v6", "[::]:5000", "[fd56:656c::1:0:0]:1", {}, Drop::bad_source},
        {"v6 source", "[::]:5000", "[2001:db8::77]:4433", env::parse_ip("2001:db8::1"), {}},
        {"alias destination", "[::]:5000", "[2001:db8::77]:4433", env::parse_ip("fd56:656c::1"),
         Drop::bad_destination},
    };
    for (const auto& c : cases) {
        Receiving r(c.binding);
        r.phys().push_aggregate(sock(c.source), quic(100), 0, c.dst);
        auto got = r.recv();
        ASSERT_TRUE(got) << c.name;
        if (!c.drop) {
            EXPECT_EQ(*got, count_of(1)) << c.name;
        } else {
            EXPECT_EQ(got->kind, RecvPoll::Kind::WouldBlock) << c.name;
            EXPECT_EQ(r.drops(*c.drop), 1u) << c.name;
        }
    }
}

TEST(SocketReceive, FirstByteKindsAndRelayDatagrams) {
    Receiving r;
    SocketAddr from = sock("192.0.2.77:4433");
    r.phys().push_aggregate(from, Bytes{0x30, 1, 2, 3, 4, 5, 6, 7, 8});
    r.phys().push_aggregate(from, Bytes{0x30, 1, 2, 3, 4, 5, 6, 7});
    r.phys().push_aggregate(from, Bytes{0x00, 1});
    r.phys().push_aggregate(from, Bytes{0x22, 1});
    r.phys().push_aggregate(from, Bytes{});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.recv());
    EXPECT_EQ(r.drops(Drop::forward_empty), 1u);
    EXPECT_EQ(r.drops(Drop::stray_lead), 2u);
    EXPECT_EQ(r.drops(Drop::empty_lead), 2u);

    Bytes relay(1200, 0x21);
    relay[0] = 0x20;
    FakeUdp::Aggregate agg{relay, {}};
    agg.meta.source = from;
    agg.meta.len = relay.size();
    agg.meta.stride = relay.size();
    agg.meta.ecn = 2;
    agg.meta.dst_ip = env::Ipv4Addr{{192, 0, 2, 1}};
    r.phys().push(agg);
    r.phys().push_aggregate(from, Bytes(1201, 0x21));
    auto got = r.recv();
    ASSERT_TRUE(got);
    // Two physical receives made and nothing for the transport: call again at once.
    EXPECT_EQ(got->kind, RecvPoll::Kind::Yield);
    EXPECT_EQ(r.drops(Drop::oversize), 1u);
    auto msg = r.node.relay->try_receive();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->source, from);
    EXPECT_EQ(msg->datagram, relay);
    EXPECT_EQ(msg->ecn, std::optional<uint8_t>(2));
    EXPECT_EQ(msg->dst_ip, std::optional<env::IpAddr>(env::Ipv4Addr{{192, 0, 2, 1}}));

    // A full channel and a closed one are counted.
    for (int i = 0; i < 33; ++i) r.phys().push_aggregate(from, Bytes{0x21, 1});
    while (r.phys().physical_receives() < 40) ASSERT_TRUE(r.recv());
    EXPECT_EQ(r.drops(Drop::relay_queue_full), 1u);
    r.node.relay.reset();
    r.phys().push_aggregate(from, Bytes{0x21, 1});
    ASSERT_TRUE(r.recv());
    EXPECT_EQ(r.drops(Drop::relay_queue_closed), 1u);
}

TEST(SocketReceive, ForwardedDatagramsComeBackFromTheAlias) {
    Receiving r;
    SocketAddr relay = sock("198.51.100.7:7000");
    auto handle = must_install(r.node.authority, relay_route("198.51.100.7:7000", 0xabcdef));
    r.env->advance(Duration{30, 0});
    Bytes payload = quic(500);
    r.phys().push_aggregate(relay, forwarded(0xabcdef, payload));
    r.phys().push_aggregate(sock("198.51.100.8:7000"), forwarded(0xabcdef, payload));
    auto got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(1));
    EXPECT_EQ(r.meta[0].source, sock("[fd56:656c::1:0:0]:1"));
    EXPECT_EQ(r.meta[0].len, 500u);
    EXPECT_FALSE(r.meta[0].dst_ip);
    EXPECT_EQ(Bytes(r.buffers[0].begin(), r.buffers[0].begin() + 500), payload);
    EXPECT_EQ(r.drops(Drop::forward_foreign_source), 1u);
    r.phys().push_aggregate(relay, forwarded(0x999, payload));
    ASSERT_TRUE(r.recv());
    EXPECT_EQ(r.drops(Drop::forward_no_route), 1u);
    // The delivery counted as use: 59 s after it the grant still routes.
    r.env->advance(Duration{59, 0});
    auto route = route_for_connection(*r.node.authority, 0, route_alias_addr(handle.alias),
                                      testing::peer_key(1));
    EXPECT_TRUE(route);
}

TEST(SocketReceive, InjectedDatagramsGoTheSameWay) {
    Receiving r;
    must_install(r.node.authority, relay_route("198.51.100.7:7000", 0xabcdef));
    r.node.socket->inject_forwarded_datagram(sock("198.51.100.7:7000"),
                                             forwarded(0xabcdef, quic(50)));
    r.node.socket->inject_forwarded_datagram(sock("198.51.100.7:7000"), Bytes{0x41, 1, 2});
    r.node.socket->inject_forwarded_datagram(sock("[2001:db8::7]:7000"),
                                             forwarded(0xabcdef, quic(50)));
    EXPECT_EQ(r.drops(Drop::stray_lead), 1u);
    EXPECT_EQ(r.drops(Drop::bad_source), 1u);
    auto got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(1));
    EXPECT_EQ(r.meta[0].source, sock("[fd56:656c::1:0:0]:1"));
    for (int i = 0; i < 33; ++i)
        r.node.socket->inject_forwarded_datagram(sock("198.51.100.7:7000"),
                                                 forwarded(0xabcdef, quic(50)));
    EXPECT_EQ(r.drops(Drop::relay_queue_full), 1u);
}

TEST(SocketReceive, ErrorAfterTwoDatagramsIsKeptForTheNextCall) {
    Receiving r;
    r.phys().push_aggregate(sock("192.0.2.77:4433"), quic(200), 100);
    r.phys().push(env::IoError::make(env::IoKind::Other, "link down"));
    auto got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(2));
    got = r.recv();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "link down");
    got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, RecvPoll::Kind::WouldBlock);
    got = r.node.socket->try_recv({}, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "receive needs at least one paired output");
}

TEST(SocketReceive, AbnormalEndFailsTheCursorAndPoisonsForwarding) {
    Receiving r;
    r.phys().push(FakeUdp::Throw{});
    EXPECT_THROW((void)r.recv(), std::bad_alloc);
    auto got = r.recv();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "receive cursor failed");
    auto consent = issue_consent(r.node.authority);
    ASSERT_FALSE(consent);
    EXPECT_EQ(consent.error(), ForwardingError::Poisoned);
    EXPECT_EQ(forwarding_error_text(consent.error()), "forwarding state poisoned");
}

TEST(SocketReceive, FailedAuthorityKeepsTheForwardedDatagramPending) {
    Receiving r;
    SocketAddr relay = sock("198.51.100.7:7000");
    must_install(r.node.authority, relay_route("198.51.100.7:7000", 0xabcdef));
    r.env->advance(Duration{1, 0});
    ASSERT_TRUE(lock_authority_at_now(*r.node.authority));  // the authority reads 1 s
    r.phys().push_aggregate(sock("192.0.2.77:4433"), quic(100));
    r.phys().push_aggregate(relay, forwarded(0xabcdef, quic(50)));
    r.env->clock().rewind(Duration{0, 1});
    auto got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, count_of(1));
    for (int i = 0; i < 2; ++i) {  // the kept error, then the same datagram failing again
        got = r.recv();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), "Env monotonic clock regressed");
    }
    EXPECT_EQ(r.phys().physical_receives(), 2u);
}

TEST(SocketReceive, TransitDatagramsAreRetokenisedTowardsTheOtherSide) {
    Receiving r;
    TransitRequest t;
    t.first = {sock("203.0.113.1:1111"), testing::peer_key(1), 0x1111};
    t.second = {sock("203.0.113.2:2222"), testing::peer_key(2), 0x2222};
    t.rate = 1000;
    ASSERT_TRUE(install_transit_grant(*r.node.authority, t));
    Bytes payload = quic(300);
    r.phys().push_aggregate(sock("203.0.113.1:1111"), forwarded(0x1111, payload));
    r.phys().push_aggregate(sock("203.0.113.2:2222"), forwarded(0x2222, payload));
    auto got = r.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, RecvPoll::Kind::Yield);  // the transport sees nothing
    auto out = r.phys().sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].destination, sock("203.0.113.2:2222"));
    EXPECT_EQ(out[0].contents, forwarded(0x2222, payload));
    EXPECT_EQ(out[1].destination, sock("203.0.113.1:1111"));
    EXPECT_EQ(out[1].contents, forwarded(0x1111, payload));
}

}  // namespace
}  // namespace velmora::net::socket
