// Which IPv4 networks and addresses the node treats as its local network, and which socket
// addresses it offers as private-network addresses. Read-only selections; fresh results.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/socket_addr.h"

namespace velmora::selection {

// IPv4 addresses in network order; compared and masked as big-endian 32-bit numbers.
using Ipv4 = std::array<uint8_t, 4>;
uint32_t ipv4_value(const Ipv4& a) noexcept;

struct Ipv4Network {
    Ipv4 addr{};
    uint8_t prefix = 0;
    friend auto operator<=>(const Ipv4Network&, const Ipv4Network&) = default;
};

// One address of a network interface; `lan_prefix` is set only for addresses with an on-link
// prefix on an interface that is not PPP, loopback or a tunnel.
struct InterfaceAddress {
    SocketAddr address;  // the port is not read
    std::optional<uint8_t> lan_prefix;
};

// IPv4 addresses with a LAN prefix, without 0.0.0.0, 0/8, 127/8, 224/4 and 255.255.255.255.
std::vector<Ipv4Network> usable_ipv4_interface_addresses(
    std::span<const InterfaceAddress> addresses);

struct LocalNetworkEntry {
    uint64_t secs = 0;
    uint32_t nanos = 0;
    bool active = false;
};
using LocalNetworkTable = std::map<Ipv4Network, LocalNetworkEntry>;

struct InactiveNetwork {
    uint64_t secs = 0;
    uint32_t nanos = 0;
    Ipv4 addr{};
    uint8_t prefix = 0;
    friend bool operator==(const InactiveNetwork&, const InactiveNetwork&) = default;
};

std::vector<Ipv4Network> active_local_networks(const LocalNetworkTable& table);
std::vector<Ipv4> active_local_addresses(const LocalNetworkTable& table);
std::vector<InactiveNetwork> inactive_local_networks(const LocalNetworkTable& table);
// Candidates that are a host address (neither the network's own address nor its broadcast
// address) of an active network with a prefix of at most 31.
std::vector<Ipv4> addresses_on_active_networks(const std::set<Ipv4>& candidates,
                                               const LocalNetworkTable& table);

// In 10/8, 172.16/12, 192.168/16, 100.64/10 or fc00::/7 (an IPv4-mapped IPv6 address as its
// IPv4 address), and a usable unicast address. The port is not tested.
bool is_private_lan_address(const SocketAddr& address) noexcept;

// (address, port) for each address in order that passes the private test, at most `limit`.
std::vector<SocketAddr> private_socket_addresses_for_port(std::span<const SocketAddr> addresses,
                                                          uint16_t port, std::size_t limit);
std::vector<SocketAddr> private_socket_addresses(
    std::span<const std::optional<SocketAddr>> addresses, std::size_t limit);

}  // namespace velmora::selection
