#include "core/env/beacon.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "core/env/cid.h"
#include "core/env/endpoints.h"
#include "testing/test_env.h"

namespace velmora::env {
namespace {

const Ipv4Addr kLo = Ipv4Addr::loopback();

asio::awaitable<void> receive(std::shared_ptr<LanBeaconSocket> s, std::size_t count,
                              std::shared_ptr<std::vector<BeaconDatagram>> out) {
    while (out->size() < count) {
        auto d = co_await s->beacon_recv();
        if (!d) co_return;
        out->push_back(std::move(*d));
    }
}

TEST(Beacon, DatagramsLongerThanABeaconAreSkippedAndCounted) {
    asio::io_context io;
    auto sock = bind_beacon(io.get_executor(), BeaconConfig{kLo, 0});
    ASSERT_TRUE(sock) << sock.error().display();
    auto s = *sock;
    auto got = std::make_shared<std::vector<BeaconDatagram>>();
    uint64_t skipped = beacon_skipped_total();
    for (std::size_t len : {988u, 990u, 989u, 2000u, 0u})
        ASSERT_TRUE(s->beacon_send({kLo, kLo}, Bytes(len, static_cast<uint8_t>(len)))) << len;
    asio::co_spawn(io, receive(s, 3, got), asio::detached);
    io.run();
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].bytes, Bytes(988, static_cast<uint8_t>(988)));
    EXPECT_EQ((*got)[1].bytes.size(), 989u);
    EXPECT_TRUE((*got)[2].bytes.empty());
    EXPECT_TRUE((*got)[0].from.is_v4());
    EXPECT_EQ(beacon_skipped_total(), skipped + 2);
}

TEST(Beacon, SendersAreOpenedOncePerSourceAndClosedByRetain) {
    asio::io_context io;
    auto s = bind_beacon(io.get_executor(), BeaconConfig{kLo, 0}).value();
    EXPECT_TRUE(s->beacon_senders().empty());
    ASSERT_TRUE(s->beacon_send({kLo, kLo}, Bytes(10, 1)));
    ASSERT_TRUE(s->beacon_send({kLo, kLo}, Bytes(10, 2)));
    EXPECT_EQ(s->beacon_senders(), std::vector<Ipv4Addr>{kLo});
    s->beacon_retain({kLo});
    EXPECT_EQ(s->beacon_senders().size(), 1u);
    s->beacon_retain({});
    EXPECT_TRUE(s->beacon_senders().empty());
    // A send the system refuses (not would-block) forgets that source's socket.
    auto r = s->beacon_send({kLo, kLo}, Bytes(70'000, 3));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EMSGSIZE);
    EXPECT_TRUE(s->beacon_senders().empty());
}

TEST(Beacon, TheReceivePortIsShared) {
    asio::io_context io;
    auto first = bind_beacon(io.get_executor(), BeaconConfig{kLo, 0});
    ASSERT_TRUE(first);
    // A second program on the machine: the same port at once.
    uint16_t port = 0;
    {
        sockaddr_in sin{};
        socklen_t len = sizeof sin;
        (void)first;
        int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&sin), &len);
        port = ntohs(sin.sin_port);
        auto a = bind_beacon(io.get_executor(), BeaconConfig{kLo, port});
        auto b = bind_beacon(io.get_executor(), BeaconConfig{kLo, port});
        EXPECT_TRUE(a) << a.error().display();
        EXPECT_TRUE(b) << b.error().display();
        ::close(probe);
    }
}

TEST(ConnectionIds, DrawFromTheEnvironmentsOneStream) {
    auto rng = EnvRng::new_env_rng(velmora::testing::test_seed(5));
    auto twin = EnvRng::new_env_rng(velmora::testing::test_seed(5));
    InitialCidProvider initial(rng);
    CidGeneratorFactory factory(rng);
    auto gen = factory();
    ConnectionId a = initial();
    ConnectionId b = gen->generate();
    EXPECT_EQ(a.len, 20);
    EXPECT_EQ(b.len, 8);
    EXPECT_EQ(gen->length(), 8);
    EXPECT_TRUE(gen->validate(b));
    EXPECT_FALSE(gen->lifetime().has_value());
    EXPECT_EQ(rng.consumed(), 28u);
    // The same bytes as plain draws of the same stream.
    auto first = random_bytes16(twin);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), a.bytes.begin()));
    Bytes rest(12);
    twin.fill_env_random(rest);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 4, a.bytes.begin() + 16));
    EXPECT_TRUE(std::equal(rest.begin() + 4, rest.end(), b.bytes.begin()));
    EXPECT_TRUE(std::all_of(b.bytes.begin() + 8, b.bytes.end(), [](uint8_t x) { return x == 0; }));
}

}  // namespace
}  // namespace velmora::env
