// An IP address and port, the way peers, relays and the socket layer name an endpoint.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

#include "base/bytes.h"

namespace velmora {

struct SocketAddr {
    enum class Family : uint8_t { V4, V6 };

    Family family = Family::V4;
    // An IPv4 address uses the first four bytes; the factories keep the rest zero, so that two
    // equal addresses compare equal.
    std::array<uint8_t, 16> ip{};
    uint16_t port = 0;
    // IPv6 only. The socket layer needs them to reach link-local peers; stored and exchanged
    // addresses never carry them, so they read back as 0.
    uint32_t flow_info = 0;
    uint32_t scope_id = 0;

    static SocketAddr v4(const std::array<uint8_t, 4>& addr, uint16_t port) {
        SocketAddr s;
        s.family = Family::V4;
        for (std::size_t i = 0; i < 4; ++i) s.ip[i] = addr[i];
        s.port = port;
        return s;
    }
    static SocketAddr v6(const std::array<uint8_t, 16>& addr, uint16_t port, uint32_t flow_info = 0,
                         uint32_t scope_id = 0) {
        SocketAddr s;
        s.family = Family::V6;
        s.ip = addr;
        s.port = port;
        s.flow_info = flow_info;
        s.scope_id = scope_id;
        return s;
    }

    bool is_v4() const noexcept { return family == Family::V4; }
    bool is_v6() const noexcept { return family == Family::V6; }
    // The 4 or 16 address bytes.
    ByteView ip_bytes() const noexcept { return ByteView(ip.data(), is_v4() ? 4 : 16); }

    friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
    friend auto operator<=>(const SocketAddr&, const SocketAddr&) = default;
};

}  // namespace velmora
