// Senders, two receivers and grant churn on one socket at once (also run under ThreadSanitizer):
// nothing races, and every datagram is accounted for, sent, delivered or counted as a drop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/net/socket/grants.h"
#include "core/net/socket/socket.h"
#include "testing/socket_fixture.h"

namespace velmora::net::socket {
namespace {

using testing::sock;

TEST(SocketConcurrency, SendersReceiversAndGrantChurn) {
    asio::io_context io;
    auto env = testing::TestEnv::make(io.get_executor(), 5);
    auto node = testing::make_socket_node(env, "192.0.2.1:5000");
    const SocketAddr relay = sock("198.51.100.7:7000");
    set_gate_list(node.authority->gate, 0, {relay});

    constexpr int kPerSender = 300;
    constexpr int kReceived = 400;
    for (int i = 0; i < kReceived; ++i) {
        Bytes d(120, 0x41);
        if (i % 2) {
            d.assign(129, 0x42);
            d[0] = 0x30;
            for (int b = 0; b < 8; ++b) d[1 + b] = b == 0 ? static_cast<uint8_t>(i % 4) : 0;
        }
        node.physical->push_aggregate(i % 2 ? relay : sock("203.0.113.9:443"), d);
    }

    std::atomic<uint64_t> alias_number{0};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < 4; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                SocketAddr to = sock("[::ffff:203.0.113.5]:443");
                if (s % 2) {
                    Alias a{};
                    uint64_t n = alias_number.load();
                    for (int b = 0; b < 8; ++b) a[b] = static_cast<uint8_t>(n >> (8 * (7 - b)));
                    to = route_alias_addr(a);
                }
                auto r = node.socket->try_send(
                    env::Transmit{to, std::nullopt, Bytes(100, 0x41), {}, {}});
                EXPECT_TRUE(r);
            }
        });
    }
    // Two receivers: the one that finds the cursor taken waits until it is put back.
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            std::vector<Bytes> buffers(16, Bytes(1500));
            std::vector<std::span<uint8_t>> slots(buffers.begin(), buffers.end());
            std::vector<env::RecvMeta> meta(16);
            while (node.physical->physical_receives() < kReceived) {
                auto got = node.socket->try_recv(slots, meta);
                ASSERT_TRUE(got);
                if (got->kind == RecvPoll::Kind::Count) delivered += got->count;
            }
            for (;;) {  // what the last fetch left in the cursor
                auto got = node.socket->try_recv(slots, meta);
                ASSERT_TRUE(got);
                if (got->kind == RecvPoll::Kind::WouldBlock) break;
                delivered += got->count;
            }
        });
    }
    threads.emplace_back([&] {
        const ForwardConsent cycle[] = {ForwardConsent::RelayOnly, ForwardConsent::NeverRelayMe,
                                        ForwardConsent::Allow};
        for (int round = 0; !stop; ++round) {
            auto token = issue_consent(node.authority);
            if (token) {
                auto h = install_local_grant(node.authority, *token,
                                             testing::relay_route("198.51.100.7:7000", round % 4));
                if (h) {
                    uint64_t n = 0;
                    for (uint8_t b : h->alias) n = (n << 8) | b;
                    alias_number = n;
                    if (round % 3 == 0) (void)revoke_grant(*node.authority, h->generation, h->slot);
                }
            }
            if (round % 5 == 0) (void)switch_forward_consent(*node.authority, cycle[round % 3]);
            if (round % 7 == 0) (void)expire_stale_grants(*node.authority);
        }
    });
    for (std::size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
    stop = true;
    threads.back().join();

    uint64_t drops = 0;
    for (uint64_t d : node.socket->drop_counts()) drops += d;
    EXPECT_EQ(4u * kPerSender + kReceived, node.physical->sends() + delivered.load() + drops);
}

}  // namespace
}  // namespace velmora::net::socket
