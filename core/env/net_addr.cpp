#include "core/env/net_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace velmora::env {

bool Ipv6Addr::is_v4_mapped() const {
    for (int i = 0; i < 10; ++i)
        if (octets[i] != 0) return false;
    return octets[10] == 0xff && octets[11] == 0xff;
}

std::string to_string(const IpAddr& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (auto* v4 = std::get_if<Ipv4Addr>(&a))
        inet_ntop(AF_INET, v4->octets.data(), buf, sizeof buf);
    else
        inet_ntop(AF_INET6, std::get<Ipv6Addr>(a).octets.data(), buf, sizeof buf);
    return buf;
}

IpAddr ip_of(const SocketAddr& a) {
    if (a.is_v4()) return Ipv4Addr{{a.ip[0], a.ip[1], a.ip[2], a.ip[3]}};
    Ipv6Addr v6;
    v6.octets = a.ip;
    return v6;
}

SocketAddr socket_addr(const IpAddr& ip, uint16_t port) {
    if (auto* v4 = std::get_if<Ipv4Addr>(&ip)) return SocketAddr::v4(v4->octets, port);
    return SocketAddr::v6(std::get<Ipv6Addr>(ip).octets, port);
}

std::string to_string(const SocketAddr& a) {
    if (a.is_v4()) return to_string(ip_of(a)) + ":" + std::to_string(a.port);
    return "[" + to_string(ip_of(a)) + "]:" + std::to_string(a.port);
}

std::optional<IpAddr> parse_ip(const std::string& text) {
    Ipv4Addr v4;
    if (inet_pton(AF_INET, text.c_str(), v4.octets.data()) == 1) return v4;
    Ipv6Addr v6;
    if (inet_pton(AF_INET6, text.c_str(), v6.octets.data()) == 1) return v6;
    return std::nullopt;
}

unsigned to_sockaddr(const SocketAddr& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (a.is_v4()) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(a.port);
        std::memcpy(&sin->sin_addr, a.ip.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(a.port);
    sin6->sin6_flowinfo = htonl(a.flow_info);
    sin6->sin6_scope_id = a.scope_id;
    std::memcpy(&sin6->sin6_addr, a.ip.data(), 16);
    return sizeof(sockaddr_in6);
}

std::optional<SocketAddr> from_sockaddr(const sockaddr* sa, unsigned len) {
    if (sa == nullptr || len < sizeof(sa_family_t)) return std::nullopt;
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        sockaddr_in sin;
        std::memcpy(&sin, sa, sizeof sin);
        std::array<uint8_t, 4> v4{};
        std::memcpy(v4.data(), &sin.sin_addr, 4);
        return SocketAddr::v4(v4, ntohs(sin.sin_port));
    }
    if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, sa, sizeof sin6);
        std::array<uint8_t, 16> v6{};
        std::memcpy(v6.data(), &sin6.sin6_addr, 16);
        return SocketAddr::v6(v6, ntohs(sin6.sin6_port), ntohl(sin6.sin6_flowinfo),
                              sin6.sin6_scope_id);
    }
    return std::nullopt;
}

}  // namespace velmora::env
