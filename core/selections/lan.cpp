#include "core/selections/lan.h"

namespace velmora::selection {

uint32_t ipv4_value(const Ipv4& a) noexcept {
    return (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
}

namespace {

Ipv4 ipv4_of(const SocketAddr& s) {
    return {s.ip[0], s.ip[1], s.ip[2], s.ip[3]};
}

bool in_net(uint32_t a, uint32_t net, unsigned prefix) {
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (a & mask) == net;
}

bool private_v4(const Ipv4& ip) {
    uint32_t a = ipv4_value(ip);
    bool range = in_net(a, 0x0A000000, 8) || in_net(a, 0xAC100000, 12) ||
                 in_net(a, 0xC0A80000, 16) || in_net(a, 0x64400000, 10);
    bool unusable = a == 0 || a == 0xFFFFFFFF || in_net(a, 0x7F000000, 8) ||
                    in_net(a, 0xE0000000, 4) || in_net(a, 0xA9FE0000, 16);
    return range && !unusable;
}

SocketAddr with_port(const SocketAddr& a, uint16_t port) {
    if (a.is_v4()) return SocketAddr::v4(ipv4_of(a), port);
    return SocketAddr::v6(a.ip, port, 0, 0);
}

}  // namespace

std::vector<Ipv4Network> usable_ipv4_interface_addresses(
    std::span<const InterfaceAddress> addresses) {
    std::vector<Ipv4Network> out;
    for (const auto& r : addresses) {
        if (r.address.is_v6() || !r.lan_prefix) continue;
        Ipv4 ip = ipv4_of(r.address);
        uint32_t a = ipv4_value(ip);
        if (a == 0 || ip[0] == 127 || (ip[0] >> 4) == 0xE || a == 0xFFFFFFFF || ip[0] == 0)
            continue;
        out.push_back({ip, *r.lan_prefix});
    }
    return out;
}

std::vector<Ipv4Network> active_local_networks(const LocalNetworkTable& table) {
    std::vector<Ipv4Network> out;
    for (const auto& [key, e] : table)
        if (e.active) out.push_back(key);
    return out;
}

std::vector<Ipv4> active_local_addresses(const LocalNetworkTable& table) {
    std::vector<Ipv4> out;
    for (const auto& [key, e] : table)
        if (e.active) out.push_back(key.addr);
    return out;
}

std::vector<InactiveNetwork> inactive_local_networks(const LocalNetworkTable& table) {
    std::vector<InactiveNetwork> out;
    for (const auto& [key, e] : table)
        if (!e.active) out.push_back({e.secs, e.nanos, key.addr, key.prefix});
    return out;
}

std::vector<Ipv4> addresses_on_active_networks(const std::set<Ipv4>& candidates,
                                               const LocalNetworkTable& table) {
    std::vector<Ipv4> out;
    for (const auto& c : candidates) {
        uint32_t a = ipv4_value(c);
        for (const auto& [key, e] : table) {
            if (!e.active || key.prefix > 31) continue;
            uint32_t host_mask =
                key.prefix == 0 ? ~uint32_t{0} : (uint32_t{1} << (32 - key.prefix)) - 1;
            uint32_t n = ipv4_value(key.addr);
            if ((a ^ n) <= host_mask && (a & host_mask) != 0 && (a & host_mask) != host_mask) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

bool is_private_lan_address(const SocketAddr& address) noexcept {
    if (address.is_v4()) return private_v4(ipv4_of(address));
    const auto& b = address.ip;
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
    if (mapped && b[10] == 0xFF && b[11] == 0xFF) return private_v4({b[12], b[13], b[14], b[15]});
    if ((b[0] & 0xFE) != 0xFC)
        return false;  // fc00::/7 (which also rules out ::, ::1, ff00::/8, fe80::/10)
    return true;
}

std::vector<SocketAddr> private_socket_addresses_for_port(std::span<const SocketAddr> addresses,
                                                          uint16_t port, std::size_t limit) {
    std::vector<SocketAddr> out;
    for (const auto& a : addresses) {
        if (out.size() >= limit) break;
        auto s = with_port(a, port);
        if (is_private_lan_address(s)) out.push_back(s);
    }
    return out;
}

std::vector<SocketAddr> private_socket_addresses(
    std::span<const std::optional<SocketAddr>> addresses, std::size_t limit) {
    std::vector<SocketAddr> out;
    for (const auto& a : addresses) {
        if (out.size() >= limit) break;
        if (a && is_private_lan_address(*a)) out.push_back(*a);
    }
    return out;
}

}  // namespace velmora::selection
