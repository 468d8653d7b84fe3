#include "core/selections/lan.h"

#include <gtest/gtest.h>

namespace velmora::selection {
namespace {

SocketAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
    return SocketAddr::v4({a, b, c, d}, port);
}
SocketAddr v6(std::initializer_list<uint8_t> head, std::initializer_list<uint8_t> tail = {}) {
    std::array<uint8_t, 16> ip{};
    std::size_t i = 0;
    for (auto b : head) ip[i++] = b;
    i = 16 - tail.size();
    for (auto b : tail) ip[i++] = b;
    return SocketAddr::v6(ip, 0);
}

TEST(Lan, UsableInterfaceAddresses) {
    std::vector<InterfaceAddress> in{
        {v4(10, 1, 2, 3), 8},         {v4(169, 254, 7, 7), 16}, {v4(0, 1, 2, 3), 8},
        {v4(127, 0, 0, 1), 8},        {v4(224, 0, 0, 1), 4},    {v4(239, 1, 1, 1), 8},
        {v4(255, 255, 255, 255), 32}, {v4(0, 0, 0, 0), 0},      {v4(192, 168, 1, 5), {}},
        {v6({0xfe, 0x80}, {1}), 64},  {v4(240, 0, 0, 1), 4},
    };
    EXPECT_EQ(usable_ipv4_interface_addresses(in),
              (std::vector<Ipv4Network>{
                  {{10, 1, 2, 3}, 8}, {{169, 254, 7, 7}, 16}, {{240, 0, 0, 1}, 4}}));
}

TEST(Lan, TableSelections) {
    LocalNetworkTable t;
    t[{{192, 168, 1, 10}, 24}] = {5, 6, true};
    t[{{10, 0, 0, 1}, 31}] = {1, 2, true};
    t[{{172, 16, 0, 1}, 16}] = {3, 4, false};
    EXPECT_EQ(active_local_networks(t),
              (std::vector<Ipv4Network>{{{10, 0, 0, 1}, 31}, {{192, 168, 1, 10}, 24}}));
    EXPECT_EQ(active_local_addresses(t), (std::vector<Ipv4>{{10, 0, 0, 1}, {192, 168, 1, 10}}));
    EXPECT_EQ(inactive_local_networks(t),
              (std::vector<InactiveNetwork>{{3, 4, {172, 16, 0, 1}, 16}}));

    std::set<Ipv4> candidates{{192, 168, 1, 77}, {192, 168, 1, 0},  {192, 168, 1, 255},
                              {192, 168, 2, 5},  {192, 168, 1, 10}, {10, 0, 0, 0},
                              {10, 0, 0, 1},     {172, 16, 3, 3}};
    EXPECT_EQ(addresses_on_active_networks(candidates, t),
              (std::vector<Ipv4>{{192, 168, 1, 10}, {192, 168, 1, 77}}));

    LocalNetworkTable zero;
    zero[{{0, 0, 0, 0}, 0}] = {0, 0, true};
    zero[{{9, 9, 9, 9}, 32}] = {0, 0, true};
    EXPECT_EQ(addresses_on_active_networks(
                  {{0, 0, 0, 0}, {1, 2, 3, 4}, {255, 255, 255, 255}, {9, 9, 9, 9}}, zero),
              (std::vector<Ipv4>{{1, 2, 3, 4}, {9, 9, 9, 9}}));  // /0 holds it; /32 never matches
    for (auto& [k, e] : t) e.active = false;
    EXPECT_TRUE(active_local_networks(t).empty());
    EXPECT_TRUE(addresses_on_active_networks(candidates, t).empty());
    EXPECT_EQ(inactive_local_networks(t).size(), 3u);
}

TEST(Lan, PrivateAddressTest) {
    struct Case {
        SocketAddr a;
        bool want;
    };
    for (const auto& c : std::vector<Case>{
             {v4(10, 0, 0, 1), true},
             {v4(172, 16, 0, 1), true},
             {v4(172, 31, 255, 254), true},
             {v4(172, 32, 0, 1), false},
             {v4(192, 168, 0, 1), true},
             {v4(100, 64, 0, 1), true},
             {v4(100, 128, 0, 1), false},
             {v4(8, 8, 8, 8), false},
             {v4(127, 0, 0, 1), false},
             {v4(169, 254, 1, 1), false},
             {v4(224, 0, 0, 1), false},
             {v4(255, 255, 255, 255), false},
             {v6({0xfd, 0x12}, {1}), true},
             {v6({0xfc}), true},
             {v6({0xfe, 0x80}, {1}), false},
             {v6({}, {1}), false},
             {v6({}), false},
             {v6({0xff, 0x02}, {1}), false},
             {v6({}, {0xff, 0xff, 192, 168, 1, 1}), true},
             {v6({}, {0xff, 0xff, 8, 8, 8, 8}), false},
             {v6({0x20, 0x01, 0x0d, 0xb8}), false},
         })
        EXPECT_EQ(is_private_lan_address(c.a), c.want) << to_hex(c.a.ip_bytes());
}

TEST(Lan, PrivateSocketAddressesWithLimit) {
    std::vector<SocketAddr> ten;
    for (uint8_t i = 1; i <= 10; ++i) ten.push_back(v4(10, 0, 0, i, 99));
    ten.insert(ten.begin() + 2, v4(8, 8, 8, 8));
    ten.insert(ten.begin() + 3, v4(127, 0, 0, 1));
    auto out = private_socket_addresses_for_port(ten, 4242, 8);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[7], v4(10, 0, 0, 8, 4242));
    std::vector<std::optional<SocketAddr>> opt{std::nullopt, v4(192, 168, 0, 2, 7),
                                               v4(1, 1, 1, 1, 7), v4(10, 1, 1, 1, 8)};
    EXPECT_EQ(private_socket_addresses(opt, 4),
              (std::vector<SocketAddr>{v4(192, 168, 0, 2, 7), v4(10, 1, 1, 1, 8)}));
    EXPECT_EQ(private_socket_addresses(opt, 1).size(), 1u);
}

}  // namespace
}  // namespace velmora::selection
