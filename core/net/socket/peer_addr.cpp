#include "core/net/socket/peer_addr.h"

#include <algorithm>

namespace velmora::net::socket {

std::string_view alias_address_error_text(AliasAddressError e) {
    switch (e) {
        case AliasAddressError::ReservedNamespace:
            return "malformed or physical use of reserved virtual namespace";
        case AliasAddressError::InvalidPhysical:
            return "invalid physical address or metadata";
    }
    return "invalid physical address or metadata";
}

bool under_alias_prefix(const std::array<uint8_t, 16>& ip) {
    return std::equal(kAliasPrefix.begin(), kAliasPrefix.end(), ip.begin());
}

bool is_v4_mapped(const SocketAddr& a) {
    return a.is_v6() && env::Ipv6Addr{a.ip}.is_v4_mapped();
}

SocketAddr unmap_v4(const SocketAddr& a) {
    if (!is_v4_mapped(a)) return a;
    return SocketAddr::v4({a.ip[12], a.ip[13], a.ip[14], a.ip[15]}, a.port);
}

SocketAddr map_v4(const SocketAddr& a) {
    if (!a.is_v4()) return a;
    std::array<uint8_t, 16> ip{};
    ip[10] = 0xff;
    ip[11] = 0xff;
    std::copy_n(a.ip.begin(), 4, ip.begin() + 12);
    return SocketAddr::v6(ip, a.port);
}

env::IpAddr unmap_v4(const env::IpAddr& ip) {
    if (auto* v6 = std::get_if<env::Ipv6Addr>(&ip); v6 && v6->is_v4_mapped())
        return env::Ipv4Addr{{v6->octets[12], v6->octets[13], v6->octets[14], v6->octets[15]}};
    return ip;
}

env::IpAddr map_v4(const env::IpAddr& ip) {
    return env::ip_of(map_v4(env::socket_addr(ip, 0)));
}

bool is_unspecified(const env::IpAddr& ip) {
    if (auto* v4 = std::get_if<env::Ipv4Addr>(&ip)) return v4->value() == 0;
    const auto& o = std::get<env::Ipv6Addr>(ip).octets;
    return std::all_of(o.begin(), o.end(), [](uint8_t b) { return b == 0; });
}

bool is_multicast(const env::IpAddr& ip) {
    if (auto* v4 = std::get_if<env::Ipv4Addr>(&ip))
        return v4->octets[0] >= 224 && v4->octets[0] <= 239;
    return std::get<env::Ipv6Addr>(ip).octets[0] == 0xff;
}

bool is_v4_broadcast(const env::IpAddr& ip) {
    auto* v4 = std::get_if<env::Ipv4Addr>(&ip);
    return v4 && v4->value() == 0xffffffffu;
}

namespace {

bool zero(const std::array<uint8_t, 16>& ip, std::size_t from) {
    return std::all_of(ip.begin() + static_cast<std::ptrdiff_t>(from), ip.end(),
                       [](uint8_t b) { return b == 0; });
}

std::expected<PeerAddr, AliasAddressError> classify_v4(const SocketAddr& a) {
    env::IpAddr ip = env::ip_of(a);
    if (a.port == 0 || is_unspecified(ip) || is_v4_broadcast(ip) || is_multicast(ip))
        return std::unexpected(AliasAddressError::InvalidPhysical);
    return Physical{SocketAddr::v4({a.ip[0], a.ip[1], a.ip[2], a.ip[3]}, a.port)};
}

}  // namespace

std::expected<PeerAddr, AliasAddressError> classify_peer_addr(const SocketAddr& a) {
    if (a.is_v4()) return classify_v4(a);
    if (under_alias_prefix(a.ip)) {
        if (a.flow_info != 0 || a.scope_id != 0)
            return std::unexpected(AliasAddressError::ReservedNamespace);
        if (a.port == kRouteAliasPort && zero(a.ip, 12)) {
            Alias alias;
            std::copy_n(a.ip.begin() + 4, 8, alias.begin());
            return RouteAlias{alias};
        }
        if (a.port == kLinkAliasPort && zero(a.ip, 7))
            return LinkAlias{(uint32_t{a.ip[4]} << 16) | (uint32_t{a.ip[5]} << 8) | a.ip[6]};
        return std::unexpected(AliasAddressError::ReservedNamespace);
    }
    if (a.port == 0) return std::unexpected(AliasAddressError::InvalidPhysical);
    if (is_v4_mapped(a)) {
        if (a.flow_info != 0 || a.scope_id != 0)
            return std::unexpected(AliasAddressError::InvalidPhysical);
        return classify_v4(unmap_v4(a));
    }
    bool link_local = a.ip[0] == 0xfe && (a.ip[1] & 0xc0) == 0x80;
    if (link_local != (a.scope_id != 0)) return std::unexpected(AliasAddressError::InvalidPhysical);
    env::IpAddr ip = env::ip_of(a);
    if (is_unspecified(ip) || is_multicast(ip))
        return std::unexpected(AliasAddressError::InvalidPhysical);
    return Physical{SocketAddr::v6(a.ip, a.port, 0, a.scope_id)};
}

SocketAddr route_alias_addr(const Alias& alias) {
    std::array<uint8_t, 16> ip{};
    std::copy(kAliasPrefix.begin(), kAliasPrefix.end(), ip.begin());
    std::copy(alias.begin(), alias.end(), ip.begin() + 4);
    return SocketAddr::v6(ip, kRouteAliasPort);
}

SocketAddr link_alias_addr(uint32_t link_id) {
    std::array<uint8_t, 16> ip{};
    std::copy(kAliasPrefix.begin(), kAliasPrefix.end(), ip.begin());
    ip[4] = static_cast<uint8_t>(link_id >> 16);
    ip[5] = static_cast<uint8_t>(link_id >> 8);
    ip[6] = static_cast<uint8_t>(link_id);
    return SocketAddr::v6(ip, kLinkAliasPort);
}

}  // namespace velmora::net::socket
