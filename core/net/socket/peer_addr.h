// The address classes of the node's QUIC sockets. Besides real peers, the QUIC transport is shown
// virtual peers under the reserved prefix fd56:656c::/32: a route alias (8 alias bytes, port 1)
// names a peer reached through a forwarding grant, a link alias (24-bit link id, port 2) a peer
// over a Bluetooth link. Every address from the transport passes through classify_peer_addr,
// which also turns IPv4-mapped addresses back into IPv4, so that one rule decides everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "core/env/net_addr.h"

namespace velmora::net::socket {

inline constexpr std::array<uint8_t, 4> kAliasPrefix{0xfd, 0x56, 0x65, 0x6c};
inline constexpr uint16_t kRouteAliasPort = 1;
inline constexpr uint16_t kLinkAliasPort = 2;

using Alias = std::array<uint8_t, 8>;

enum class AliasAddressError : uint8_t { ReservedNamespace, InvalidPhysical };
std::string_view alias_address_error_text(AliasAddressError e);

struct Physical {
    SocketAddr addr;
    friend bool operator==(const Physical&, const Physical&) = default;
};
struct RouteAlias {
    Alias alias;
    friend bool operator==(const RouteAlias&, const RouteAlias&) = default;
};
struct LinkAlias {
    uint32_t link_id = 0;  // 24 bits
    friend bool operator==(const LinkAlias&, const LinkAlias&) = default;
};
using PeerAddr = std::variant<Physical, RouteAlias, LinkAlias>;

std::expected<PeerAddr, AliasAddressError> classify_peer_addr(const SocketAddr& addr);

// The virtual address of a route alias ([fd56:656c:<alias>::]:1) and of a link alias.
SocketAddr route_alias_addr(const Alias& alias);
SocketAddr link_alias_addr(uint32_t link_id);

// Address helpers shared by the socket, the authority and the gate.
bool under_alias_prefix(const std::array<uint8_t, 16>& ip);
bool is_v4_mapped(const SocketAddr& a);
// An IPv4-mapped IPv6 address as the IPv4 address it carries (same port); others unchanged.
SocketAddr unmap_v4(const SocketAddr& a);
// An IPv4 address as ::ffff:a.b.c.d (same port, flow label and scope 0); others unchanged.
SocketAddr map_v4(const SocketAddr& a);
env::IpAddr unmap_v4(const env::IpAddr& ip);
env::IpAddr map_v4(const env::IpAddr& ip);
bool is_unspecified(const env::IpAddr& ip);
bool is_multicast(const env::IpAddr& ip);
bool is_v4_broadcast(const env::IpAddr& ip);

}  // namespace velmora::net::socket
