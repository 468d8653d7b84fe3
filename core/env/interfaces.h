// The machine's own addresses, from an rtnetlink dump of links and addresses. The dump is read
// as untrusted bytes: every length is checked against the buffer and the walk has a step budget.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "core/env/env.h"

namespace velmora::env {

inline constexpr std::size_t kInterfaceBufferLimit = 1'048'320;

struct LocalAddress {
    uint32_t scope = 0;  // the IPv6 scope id; 0 for IPv4
    IpAddr address;
    std::optional<uint8_t> prefix;  // IPv4 on a link that is not PPP, loopback or a tunnel
    friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

struct LinkInfo {
    bool up = false;
    bool carries_prefixes = true;
};

// What the two dumps told: links by index, then addresses with their link index.
struct NetlinkDump {
    std::map<uint32_t, LinkInfo> links;
    struct Addr {
        uint32_t link;
        LocalAddress address;
    };
    std::vector<Addr> addresses;
    bool done = false;  // NLMSG_DONE seen
};

// Reads one buffer of netlink messages (RTM_NEWLINK, RTM_NEWADDR, NLMSG_DONE, NLMSG_ERROR) into
// `dump`. Usable, preferred addresses only: tentative, failed and deprecated ones are skipped.
IoResult<void> parse_netlink_dump(ByteView buffer, NetlinkDump& dump);

// The addresses of the links that are up.
std::vector<LocalAddress> addresses_of(const NetlinkDump& dump);

// The filters of env_local_interfaces and env_local_interfaces_all.
std::vector<IpAddr> filter_local_interfaces(const std::vector<LocalAddress>& all);
std::vector<Ipv4Prefix> filter_local_interfaces_all(const std::vector<LocalAddress>& all);

// The system's table: two dumps over a NETLINK_ROUTE socket.
IoResult<std::vector<LocalAddress>> adapter_addresses();

}  // namespace velmora::env
