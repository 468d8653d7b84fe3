// The send path over a recording physical socket.
#include <gtest/gtest.h>

#include "core/net/socket/socket.h"
#include "testing/socket_fixture.h"

namespace velmora::net::socket {
namespace {

using testing::must_install;
using testing::relay_route;
using testing::sock;

constexpr uint64_t kToken = 0x0102030405060708;
const Bytes kTokenWire{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

struct SendFixture {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 1);
    testing::SocketNode node;
    SocketAddr alias_addr;

    explicit SendFixture(const std::string& binding = "192.0.2.1:5000",
                         const std::string& forwarder = "198.51.100.7:7000") {
        node = testing::make_socket_node(env, binding);
        alias_addr =
            route_alias_addr(must_install(node.authority, relay_route(forwarder, kToken)).alias);
    }
    env::IoResult<void> send(SocketAddr to, std::size_t len, std::optional<std::size_t> seg = {},
                             std::optional<env::IpAddr> src = {}) {
        Bytes contents(len);
        for (std::size_t i = 0; i < len; ++i) contents[i] = static_cast<uint8_t>(0x40 + i % 7);
        return node.socket->try_send(env::Transmit{to, std::nullopt, contents, seg, src});
    }
    std::vector<env::Transmit> sent() { return node.physical->sent(); }
    uint64_t drops(Drop d) { return node.socket->drops(d); }
};

TEST(SocketSend, PhysicalTransmitsAndRefusals) {
    SendFixture f;
    SocketAddr peer = sock("203.0.113.5:443");
    ASSERT_TRUE(f.send(peer, 1200, 1200));
    ASSERT_EQ(f.sent().size(), 1u);
    EXPECT_EQ(f.sent()[0].destination, peer);
    EXPECT_EQ(f.sent()[0].contents.size(), 1200u);
    EXPECT_EQ(f.sent()[0].segment_size, std::optional<std::size_t>(1200));

    struct Refusal {
        const char* name;
        SocketAddr to;
        std::size_t len;
        std::optional<std::size_t> seg;
        std::optional<env::IpAddr> src;
        env::IoKind kind;
        std::string text;
    };
    const Refusal refusals[] = {
        {"segment 0",
         peer,
         1200,
         0,
         {},
         env::IoKind::InvalidInput,
         "invalid UDP payload or zero segment size"},
        {"segment 65,528",
         peer,
         70000,
         65528,
         {},
         env::IoKind::InvalidInput,
         "invalid UDP payload or zero segment size"},
        {"65,508 bytes to an IPv4 peer",
         peer,
         65508,
         {},
         {},
         env::IoKind::InvalidInput,
         "invalid UDP payload or zero segment size"},
        {"segment above payload",
         peer,
         1000,
         1200,
         {},
         env::IoKind::InvalidInput,
         "segment size exceeds UDP payload"},
        {"v6 destination on the v4 socket",
         sock("[2001:db8::1]:443"),
         100,
         {},
         {},
         env::IoKind::AddrNotAvailable,
         "destination needs a different family attachment"},
        {"source not the binding",
         peer,
         100,
         {},
         env::Ipv4Addr{{192, 0, 2, 9}},
         env::IoKind::InvalidInput,
         "source IP does not match physical binding"},
        {"source of the other family",
         peer,
         100,
         {},
         env::Ipv6Addr::loopback(),
         env::IoKind::InvalidInput,
         "source IP does not match physical binding"},
        {"multicast source",
         peer,
         100,
         {},
         env::Ipv4Addr{{224, 0, 0, 1}},
         env::IoKind::InvalidInput,
         "invalid physical address or metadata"},
        {"link alias",
         sock("[fd56:656c::]:2"),
         100,
         {},
         {},
         env::IoKind::InvalidInput,
         "malformed or physical use of reserved virtual namespace"},
        {"multicast destination",
         sock("239.255.255.250:1900"),
         100,
         {},
         {},
         env::IoKind::InvalidInput,
         "invalid physical address or metadata"},
    };
    for (const auto& r : refusals) {
        auto got = f.send(r.to, r.len, r.seg, r.src);
        ASSERT_FALSE(got) << r.name;
        EXPECT_EQ(got.error().kind, r.kind) << r.name;
        EXPECT_EQ(got.error().display(), r.text) << r.name;
    }
    EXPECT_EQ(f.sent().size(), 1u);

    // The largest IPv4 payload passes; an IPv4-mapped destination leaves as IPv4.
    ASSERT_TRUE(f.send(sock("[::ffff:192.0.2.1]:443"), 65507));
    EXPECT_EQ(f.sent().back().destination, sock("192.0.2.1:443"));
    ASSERT_TRUE(f.send(peer, 100, {}, env::Ipv4Addr{{192, 0, 2, 1}}));
    EXPECT_EQ(f.sent().back().src_ip, std::optional<env::IpAddr>(env::Ipv4Addr{{192, 0, 2, 1}}));

    SendFixture wildcard("0.0.0.0:5000");
    ASSERT_TRUE(wildcard.send(peer, 100, {}, env::Ipv4Addr{{192, 0, 2, 9}}));
    EXPECT_EQ(wildcard.sent().back().src_ip,
              std::optional<env::IpAddr>(env::Ipv4Addr{{192, 0, 2, 9}}));
}

TEST(SocketSend, AliasTransmitIsCutWrappedAndSentToTheForwarder) {
    SendFixture f;
    // The first alias is the number 1.
    EXPECT_EQ(f.alias_addr, sock("[fd56:656c::1:0:0]:1"));
    ASSERT_TRUE(f.send(f.alias_addr, 3000, 1200));
    auto out = f.sent();
    ASSERT_EQ(out.size(), 3u);
    const std::size_t sizes[] = {1209, 1209, 609};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].destination, sock("198.51.100.7:7000"));
        EXPECT_FALSE(out[i].segment_size);
        ASSERT_EQ(out[i].contents.size(), sizes[i]);
        EXPECT_EQ(out[i].contents[0], 0x30);
        EXPECT_EQ(Bytes(out[i].contents.begin() + 1, out[i].contents.begin() + 9), kTokenWire);
        EXPECT_EQ(out[i].contents[9], 0x40 + (i * 1200) % 7);
    }

    ASSERT_TRUE(f.send(f.alias_addr, 0));
    EXPECT_EQ(f.drops(Drop::forward_empty), 1u);
    ASSERT_TRUE(f.send(sock("[fd56:656c::9:0:0]:1"), 3000, 1200));
    EXPECT_EQ(f.drops(Drop::forward_no_route), 3u);
    // On the IPv4 socket a forwarded payload is at most 65,507 - 9 bytes.
    ASSERT_TRUE(f.send(f.alias_addr, 65499));
    EXPECT_EQ(f.drops(Drop::forward_too_large), 1u);
    EXPECT_EQ(f.sent().size(), 3u);
}

TEST(SocketSend, GrantIdleSixtySecondsIsNotUsed) {
    SendFixture f;
    f.env->advance(Duration{59, 900'000'000});
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    EXPECT_EQ(f.sent().size(), 1u);  // and the send refreshed the grant
    f.env->advance(Duration{59, 900'000'000});
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    EXPECT_EQ(f.sent().size(), 2u);
    f.env->advance(Duration{60, 0});
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    EXPECT_EQ(f.sent().size(), 2u);
    EXPECT_EQ(f.drops(Drop::forward_no_route), 1u);
}

TEST(SocketSend, AllowanceRefillsAtSixtyFourThousandBytesPerSecond) {
    SendFixture f("[2001:db8::1]:5000", "[2001:db8::7]:7000");
    ASSERT_TRUE(f.send(f.alias_addr, 65518));  // 65,527 bytes: the whole full allowance
    ASSERT_TRUE(f.send(f.alias_addr, 1200));
    EXPECT_EQ(f.sent().size(), 1u);
    EXPECT_EQ(f.drops(Drop::forward_paced), 1u);
    f.env->advance(Duration{1, 0});
    // 64,000 bytes of credit: 52 datagrams of 1,209 bytes (62,868), not a 53rd.
    ASSERT_TRUE(f.send(f.alias_addr, 53 * 1200, 1200));
    EXPECT_EQ(f.sent().size(), 53u);
    EXPECT_EQ(f.drops(Drop::forward_paced), 2u);
}

TEST(SocketSend, GateRefusesUnlistedDestinations) {
    SendFixture f;
    f.node.authority->gate.relay_only = true;
    ASSERT_TRUE(f.send(sock("203.0.113.5:443"), 100));
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    EXPECT_EQ(f.drops(Drop::gate_refused_destination), 2u);
    set_gate_list(f.node.authority->gate, 0, {sock("198.51.100.7:7000")});
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    EXPECT_EQ(f.sent().size(), 1u);
}

struct RecordingTransport final : StreamTransport {
    std::vector<Bytes> carried;
    void carry_datagram(Bytes d) override { carried.push_back(std::move(d)); }
};

TEST(SocketSend, StreamFallbackIsChosenOverUdpWhileItLives) {
    SendFixture f;
    auto listed = std::make_shared<RecordingTransport>();
    auto dead = std::make_shared<RecordingTransport>();
    set_stream_fallbacks(*f.node.authority, {},
                         {TokenFallback{sock("198.51.100.7:7000"), {kToken}, listed}});
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    ASSERT_EQ(listed->carried.size(), 1u);
    EXPECT_EQ(listed->carried[0].size(), 109u);
    EXPECT_TRUE(f.sent().empty());

    set_stream_fallbacks(*f.node.authority, {StreamFallback{sock("198.51.100.7:7000"), dead}}, {});
    dead.reset();
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    EXPECT_EQ(f.sent().size(), 1u);
}

TEST(SocketSend, WouldBlockAfterAHandledSegmentIsSuccess) {
    auto would_block = env::IoResult<void>(env::os_fail(EAGAIN));
    SendFixture f;
    f.node.physical->script_sends({{}, would_block});
    ASSERT_TRUE(f.send(f.alias_addr, 3000, 1200));
    EXPECT_EQ(f.node.physical->sends(), 2u);  // the third segment was never tried
    EXPECT_EQ(f.drops(Drop::send_would_block), 1u);

    f.node.physical->script_sends({would_block});
    auto first = f.send(f.alias_addr, 3000, 1200);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, env::IoKind::WouldBlock);
    EXPECT_EQ(f.drops(Drop::send_would_block), 1u);
}

TEST(SocketSend, FailedAuthorityFailsAliasSendsOnly) {
    SendFixture f;
    f.env->advance(Duration{1, 0});
    ASSERT_TRUE(f.send(f.alias_addr, 100));
    f.env->clock().rewind(Duration{0, 1});
    auto r = f.send(f.alias_addr, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, env::IoKind::Other);
    EXPECT_EQ(r.error().display(), "Env monotonic clock regressed");
    EXPECT_TRUE(f.send(sock("203.0.113.5:443"), 100));
    EXPECT_EQ(f.sent().size(), 2u);
}

}  // namespace
}  // namespace velmora::net::socket
