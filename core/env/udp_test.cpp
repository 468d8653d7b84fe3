#include "core/env/udp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <deque>

#include "core/env/real_env.h"
#include "core/env/udp_io.h"

namespace velmora::env {
namespace {

const SocketAddr kV4Any = SocketAddr::v4({127, 0, 0, 1}, 0);
const SocketAddr kV6Any = SocketAddr::v6(Ipv6Addr::loopback().octets, 0);

bool has_ipv6_loopback() {
    int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_storage ss{};
    unsigned len = to_sockaddr(kV6Any, ss);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    ::close(fd);
    return ok;
}

Transmit to(SocketAddr dest, std::size_t len, std::optional<std::size_t> seg = std::nullopt) {
    Transmit t;
    t.destination = dest;
    t.contents = Bytes(len, 0x5a);
    t.segment_size = seg;
    return t;
}

// Receives until `bytes` payload bytes have arrived.
asio::awaitable<void> receive_bytes(std::shared_ptr<EnvUdp> udp, std::size_t bytes,
                                    std::shared_ptr<std::vector<RecvMeta>> got) {
    auto slot = RecvSlot::make();
    std::size_t total = 0;
    while (total < bytes || bytes == 0) {
        auto r = co_await udp->udp_recv(slot);
        if (!r) co_return;
        got->push_back(slot->meta[0]);
        total += slot->meta[0].len;
        if (bytes == 0) break;
    }
}

TEST(Udp, OneServingSocketPerFamily) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    auto first = env->env_bind_udp(kV4Any);
    ASSERT_TRUE(first) << first.error().display();
    auto second = env->env_bind_udp(kV4Any);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, IoKind::AddrInUse);
    EXPECT_EQ(second.error().text, kUdpFamilyInUse);
    if (has_ipv6_loopback()) {
        auto v6 = env->env_bind_udp(kV6Any);
        EXPECT_TRUE(v6) << v6.error().display();
    }
    first->reset();
    auto again = env->env_bind_udp(kV4Any);
    EXPECT_TRUE(again);
}

TEST(Udp, SegmentedSendIsCountedPerSegmentOnBothSides) {
    asio::io_context io;
    auto env_a = new_real_env(io.get_executor());
    auto env_b = new_real_env(io.get_executor());
    auto a = env_a->env_bind_udp(kV4Any).value();
    auto b = env_b->env_bind_udp(kV4Any).value();
    SocketAddr b_addr = b->udp_local_addr().value();
    EXPECT_EQ(b->udp_max_transmit_segments(), 1u);
    EXPECT_EQ(b->udp_max_receive_segments(), 64u);
    EXPECT_FALSE(b->udp_may_fragment());
    auto got = std::make_shared<std::vector<RecvMeta>>();
    asio::co_spawn(io, receive_bytes(b, 3000, got), asio::detached);
    std::size_t seg = a->udp_max_gso_segments() > 1 ? 1200 : 3000;
    auto sent = a->udp_try_send(
        to(b_addr, 3000,
           a->udp_max_gso_segments() > 1 ? std::optional<std::size_t>(seg) : std::nullopt));
    ASSERT_TRUE(sent) << sent.error().display();
    io.run();
    auto out = a->udp_counts();
    EXPECT_EQ(out.bytes_out, 3000u);
    EXPECT_EQ(out.datagrams_out, a->udp_max_gso_segments() > 1 ? 3u : 1u);
    auto in = b->udp_counts();
    EXPECT_EQ(in.bytes_in, 3000u);
    EXPECT_EQ(in.datagrams_in, out.datagrams_out);
    ASSERT_FALSE(got->empty());
    EXPECT_EQ((*got)[0].source, a->udp_local_addr().value());
    EXPECT_EQ((*got)[0].dst_ip, (IpAddr{Ipv4Addr::loopback()}));
}

TEST(Udp, AnEmptyDatagramCountsAsOne) {
    asio::io_context io;
    auto env_a = new_real_env(io.get_executor());
    auto env_b = new_real_env(io.get_executor());
    auto a = env_a->env_bind_udp(kV4Any).value();
    auto b = env_b->env_bind_udp(kV4Any).value();
    auto got = std::make_shared<std::vector<RecvMeta>>();
    asio::co_spawn(io, receive_bytes(b, 0, got), asio::detached);
    ASSERT_TRUE(a->udp_try_send(to(b->udp_local_addr().value(), 0)));
    io.run();
    EXPECT_EQ(b->udp_counts().bytes_in, 0u);
    EXPECT_EQ(b->udp_counts().datagrams_in, 1u);
}

TEST(Udp, TransmitsTheKernelWouldRefuseAreInvalidInputBeforeTheCall) {
    asio::io_context io;
    auto env_a = new_real_env(io.get_executor());
    auto env_b = new_real_env(io.get_executor());
    auto a = env_a->env_bind_udp(kV4Any).value();
    auto b = env_b->env_bind_udp(kV4Any).value();
    SocketAddr b_addr = b->udp_local_addr().value();
    SocketAddr mapped =
        SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, b_addr.port);
    struct Case {
        const char* what;
        Transmit t;
        bool ok;
    } cases[] = {
        {"largest IPv4 payload", to(b_addr, kUdpMaxPayloadV4), true},
        {"one byte over the IPv4 payload", to(b_addr, kUdpMaxPayloadV4 + 1), false},
        {"IPv6 destination on the IPv4 socket", to(mapped, 10), false},
        {"segment size 0", to(b_addr, 1000, 0), false},
        {"segment larger than the payload", to(b_addr, 1000, 1001), false},
        {"65 segments", to(b_addr, 6500, 100), false},
        {"segmented send over the IPv4 payload", to(b_addr, 65'520, 1000), false},
    };
    for (auto& c : cases) {
        auto r = a->udp_try_send(c.t);
        EXPECT_EQ(r.has_value(), c.ok) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().kind, IoKind::InvalidInput) << c.what;
            EXPECT_EQ(r.error().text, kUdpInvalidTransmit) << c.what;
        }
    }
    Transmit from_v6 = to(b_addr, 10);
    from_v6.src_ip = Ipv6Addr::loopback();
    EXPECT_FALSE(a->udp_try_send(from_v6));
    if (a->udp_max_gso_segments() == 64) {
        EXPECT_TRUE(a->udp_try_send(to(b_addr, 64'000, 1000)));  // exactly 64 segments
    }
    // Nothing refused has failed the socket.
    EXPECT_TRUE(a->udp_try_send(to(b_addr, 10)));
    EXPECT_EQ(a->udp_counts().datagrams_out, a->udp_max_gso_segments() == 64 ? 66u : 2u);

    if (has_ipv6_loopback()) {
        auto c = env_a->env_bind_udp(kV6Any).value();
        SocketAddr self = c->udp_local_addr().value();
        EXPECT_TRUE(c->udp_try_send(to(self, kUdpMaxPayloadV6)));
        EXPECT_FALSE(c->udp_try_send(to(self, kUdpMaxPayloadV6 + 1)));
        EXPECT_FALSE(c->udp_try_send(to(mapped, 10)));  // IPv4-mapped destination
        EXPECT_FALSE(c->udp_try_send(to(b_addr, 10)));  // IPv4 destination
    }
}

asio::awaitable<void> recv_once(std::shared_ptr<EnvUdp> udp, std::shared_ptr<RecvSlot> slot,
                                std::shared_ptr<std::optional<IoError>> err) {
    auto r = co_await udp->udp_recv(slot);
    if (!r) *err = r.error();
}

TEST(Udp, ReceiveNeedsOneFullSlabAndOneSlot) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    auto a = env->env_bind_udp(kV4Any).value();
    auto two_buffers = RecvSlot::make();
    two_buffers->buffers.emplace_back(10);
    auto two_slots = RecvSlot::make();
    two_slots->meta.emplace_back();
    auto short_slab = RecvSlot::make();
    short_slab->buffers[0].resize(kUdpRecvSlab - 1);
    EXPECT_EQ(kUdpRecvSlab, 4'193'728u);
    for (auto slot : {two_buffers, two_slots, short_slab}) {
        auto err = std::make_shared<std::optional<IoError>>();
        asio::co_spawn(io, recv_once(a, slot, err), asio::detached);
        io.run();
        io.restart();
        ASSERT_TRUE(err->has_value());
        EXPECT_EQ((*err)->kind, IoKind::InvalidInput);
        EXPECT_EQ((*err)->text, kUdpBadRecvArgs);
    }
}

// A system socket that fails on demand.
struct FakeIo : UdpIo {
    std::deque<IoResult<void>> hop_answers;
    std::vector<uint32_t> hops_set;
    IoResult<void> send_answer;
    int sends = 0;
    int wakes = 0;

    IoResult<void> io_send(const Transmit&) override {
        ++sends;
        return send_answer;
    }
    IoResult<void> io_set_hops(uint32_t h) override {
        hops_set.push_back(h);
        if (hop_answers.empty()) return {};
        auto r = hop_answers.front();
        hop_answers.pop_front();
        return r;
    }
    IoResult<std::size_t> io_try_recv(Bytes&, RecvMeta&) override { return os_fail(EAGAIN); }
    asio::awaitable<IoResult<void>> io_ready(Interest) override { co_return IoResult<void>{}; }
    void io_wake_all() override { ++wakes; }
    IoResult<SocketAddr> io_local_addr() override { return SocketAddr::v4({127, 0, 0, 1}, 9); }
    std::size_t io_max_send_segments() override { return 64; }
};

TEST(UdpPolicy, HopOverrideSetsAndRestoresAroundOneSend) {
    auto fake = std::make_unique<FakeIo>();
    FakeIo* io = fake.get();
    auto udp = make_policy_udp(std::move(fake), true, 64, [] { return Instant{}; });
    SocketAddr dest = SocketAddr::v4({127, 0, 0, 1}, 5);
    EXPECT_TRUE(udp->udp_send_with_hops(to(dest, 10), 0));
    EXPECT_TRUE(udp->udp_send_with_hops(to(dest, 10), 64));
    EXPECT_TRUE(io->hops_set.empty());
    EXPECT_TRUE(udp->udp_send_with_hops(to(dest, 10), 1));
    EXPECT_EQ(io->hops_set, (std::vector<uint32_t>{1, 64}));
    EXPECT_EQ(io->sends, 3);
    // A refused override sends nothing and still restores.
    io->hop_answers = {os_fail(EPERM), {}};
    auto r = udp->udp_send_with_hops(to(dest, 10), 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::Other);
    EXPECT_EQ(io->sends, 3);
    EXPECT_EQ(io->hops_set.back(), 64u);
}

asio::awaitable<void> writable_once(std::shared_ptr<EnvUdp> udp,
                                    std::shared_ptr<std::optional<IoError>> err) {
    auto r = co_await udp->udp_writable();
    if (!r) *err = r.error();
}

TEST(UdpPolicy, AFailedHopRestoreFailsTheSocketForGood) {
    auto fake = std::make_unique<FakeIo>();
    FakeIo* io = fake.get();
    auto udp = make_policy_udp(std::move(fake), true, 64, [] { return Instant{}; });
    SocketAddr dest = SocketAddr::v4({127, 0, 0, 1}, 5);
    io->hop_answers = {{}, os_fail(EPERM)};
    auto r = udp->udp_send_with_hops(to(dest, 10), 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(io->wakes, 1);
    const std::string want = "UDP hop restoration failed (";
    EXPECT_NE(r.error().display().find(want), std::string::npos) << r.error().display();
    for (auto again : {udp->udp_try_send(to(dest, 10)), udp->udp_send_with_hops(to(dest, 10), 0)}) {
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, IoKind::Other);
        EXPECT_NE(again.error().display().find(want), std::string::npos);
    }
    asio::io_context ctx;
    auto recv_err = std::make_shared<std::optional<IoError>>();
    auto write_err = std::make_shared<std::optional<IoError>>();
    asio::co_spawn(ctx, recv_once(udp, RecvSlot::make(), recv_err), asio::detached);
    asio::co_spawn(ctx, writable_once(udp, write_err), asio::detached);
    ctx.run();
    ASSERT_TRUE(recv_err->has_value());
    ASSERT_TRUE(write_err->has_value());
    EXPECT_NE((*recv_err)->display().find(want), std::string::npos);
    EXPECT_NE((*write_err)->display().find(want), std::string::npos);
    EXPECT_EQ(io->sends, 1);
}

TEST(UdpPolicy, RefusedDatagramsAreLostNotFailed) {
    auto fake = std::make_unique<FakeIo>();
    FakeIo* io = fake.get();
    auto udp = make_policy_udp(std::move(fake), true, 64, [] { return Instant{}; });
    SocketAddr dest = SocketAddr::v4({127, 0, 0, 1}, 5);
    io->send_answer = os_fail(EMSGSIZE);
    EXPECT_TRUE(udp->udp_try_send(to(dest, 1400)));  // a too-large probe: lost silently
    io->send_answer = os_fail(ENETUNREACH);
    EXPECT_TRUE(udp->udp_try_send(to(dest, 10)));
    io->send_answer = os_fail(EAGAIN);
    auto wb = udp->udp_try_send(to(dest, 10));
    ASSERT_FALSE(wb);
    EXPECT_EQ(wb.error().kind, IoKind::WouldBlock);
    // A segmented send the kernel refuses is the caller's fault: never reported as sent.
    for (int code : {EMSGSIZE, EINVAL}) {
        io->send_answer = os_fail(code);
        auto seg = udp->udp_try_send(to(dest, 3000, 1200));
        ASSERT_FALSE(seg);
        EXPECT_EQ(seg.error().kind, IoKind::InvalidInput);
    }
    EXPECT_EQ(udp->udp_counts().datagrams_out, 0u);
}

TEST(UdpPolicy, RefusalWarningsAtMostOncePerMinute) {
    EXPECT_TRUE(refusal_warns(std::nullopt, {0, 0}));
    EXPECT_FALSE(refusal_warns(Instant{0, 0}, {10, 0}));
    EXPECT_FALSE(refusal_warns(Instant{0, 0}, {59, 999'999'999}));
    EXPECT_TRUE(refusal_warns(Instant{0, 0}, {60, 0}));
    EXPECT_TRUE(refusal_warns(Instant{0, 0}, {61, 0}));
    EXPECT_FALSE(refusal_warns(Instant{100, 0}, {50, 0}));  // a clock reading before the last
}

TEST(UdpPolicy, AggregatesTheMetadataCannotDescribeAreInvalidData) {
    struct BadMeta : FakeIo {
        RecvMeta next;
        bool given = false;
        IoResult<std::size_t> io_try_recv(Bytes&, RecvMeta& m) override {
            if (given) return os_fail(EAGAIN);
            given = true;
            m = next;
            return std::size_t{1};
        }
    };
    struct Case {
        std::size_t len, stride;
    } cases[] = {
        {100, 0}, {65 * 100, 100}, {100, kUdpMaxPayloadV6 + 1}, {kUdpRecvSlab + 1, 65'527}};
    for (auto c : cases) {
        auto fake = std::make_unique<BadMeta>();
        fake->next.len = c.len;
        fake->next.stride = c.stride;
        auto udp = make_policy_udp(std::move(fake), true, 64, [] { return Instant{}; });
        asio::io_context ctx;
        auto err = std::make_shared<std::optional<IoError>>();
        asio::co_spawn(ctx, recv_once(udp, RecvSlot::make(), err), asio::detached);
        ctx.run_one();
        ctx.run_one();
        ASSERT_TRUE(err->has_value()) << c.len << "/" << c.stride;
        EXPECT_EQ((*err)->text, kUdpBadAggregate);
        EXPECT_EQ(udp->udp_counts().datagrams_in, 0u);
    }
}

}  // namespace
}  // namespace velmora::env
