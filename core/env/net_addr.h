// IP and socket addresses, free of any socket library so that every module may hold them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/socket_addr.h"

struct sockaddr;
struct sockaddr_storage;

namespace velmora::env {

struct Ipv4Addr {
    std::array<uint8_t, 4> octets{};
    uint32_t value() const {
        return (uint32_t{octets[0]} << 24) | (uint32_t{octets[1]} << 16) |
               (uint32_t{octets[2]} << 8) | octets[3];
    }
    static Ipv4Addr from_value(uint32_t v) {
        return {{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}};
    }
    static Ipv4Addr loopback() { return {{127, 0, 0, 1}}; }
    friend auto operator<=>(const Ipv4Addr&, const Ipv4Addr&) = default;
};

struct Ipv6Addr {
    std::array<uint8_t, 16> octets{};
    static Ipv6Addr loopback() {
        Ipv6Addr a;
        a.octets[15] = 1;
        return a;
    }
    // ::ffff:0:0/96
    bool is_v4_mapped() const;
    friend auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;
};

// IPv4 orders before IPv6 (the variant index comes first).
using IpAddr = std::variant<Ipv4Addr, Ipv6Addr>;

inline bool is_v4(const IpAddr& a) {
    return a.index() == 0;
}

using velmora::SocketAddr;

IpAddr ip_of(const SocketAddr& a);
SocketAddr socket_addr(const IpAddr& ip, uint16_t port);

std::string to_string(const IpAddr& a);
std::string to_string(const SocketAddr& a);
std::optional<IpAddr> parse_ip(const std::string& text);

// Conversions to and from the system's socket address records; the length written or read.
unsigned to_sockaddr(const SocketAddr& a, sockaddr_storage& out);
std::optional<SocketAddr> from_sockaddr(const sockaddr* sa, unsigned len);

}  // namespace velmora::env
