#include "core/env/interfaces.h"

#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace velmora::env {

namespace {

constexpr const char* kShortRecord = "short interface record";
constexpr const char* kExceeds = "interface pointer exceeds allocation";
constexpr const char* kCyclic = "cyclic interface records";

uint16_t rd16(ByteView b, std::size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
uint32_t rd32(ByteView b, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::size_t align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

bool link_carries_prefixes(uint16_t type) {
    switch (type) {
        case ARPHRD_PPP:
        case ARPHRD_LOOPBACK:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case ARPHRD_IP6GRE:
        case ARPHRD_NONE:
            return false;
        default:
            return true;
    }
}

struct Budget {
    std::size_t left;
    bool spend() {
        if (left == 0) return false;
        --left;
        return true;
    }
};

IoResult<void> parse_link(ByteView body, NetlinkDump& dump) {
    if (body.size() < sizeof(ifinfomsg)) return io_fail(IoKind::InvalidData, kShortRecord);
    ifinfomsg info;
    std::memcpy(&info, body.data(), sizeof info);
    LinkInfo link;
    link.up = (info.ifi_flags & IFF_UP) && (info.ifi_flags & IFF_RUNNING);
    link.carries_prefixes = link_carries_prefixes(info.ifi_type);
    dump.links[static_cast<uint32_t>(info.ifi_index)] = link;
    return {};
}

IoResult<void> parse_addr(ByteView body, NetlinkDump& dump, Budget& budget) {
    if (body.size() < sizeof(ifaddrmsg)) return io_fail(IoKind::InvalidData, kShortRecord);
    ifaddrmsg am;
    std::memcpy(&am, body.data(), sizeof am);
    uint32_t flags = am.ifa_flags;
    std::optional<ByteView> address, local;
    std::optional<std::pair<uint32_t, uint32_t>> lifetimes;  // preferred, valid
    std::size_t at = NLMSG_ALIGN(sizeof(ifaddrmsg));
    while (at + 4 <= body.size()) {
        if (!budget.spend()) return io_fail(IoKind::InvalidData, kCyclic);
        uint16_t len = rd16(body, at);
        uint16_t type = rd16(body, at + 2);
        if (len < 4) return io_fail(IoKind::InvalidData, kShortRecord);
        if (at + len > body.size()) return io_fail(IoKind::InvalidData, kExceeds);
        ByteView data = body.subspan(at + 4, len - 4);
        switch (type) {
            case IFA_ADDRESS:
                address = data;
                break;
            case IFA_LOCAL:
                local = data;
                break;
            case IFA_FLAGS:
                if (data.size() < 4) return io_fail(IoKind::InvalidData, kShortRecord);
                flags = rd32(data, 0);
                break;
            case IFA_CACHEINFO:
                if (data.size() < 8) return io_fail(IoKind::InvalidData, kShortRecord);
                lifetimes = {rd32(data, 0), rd32(data, 4)};
                break;
            default:
                break;
        }
        at += align4(len);
    }
    // Only addresses whose duplicate detection is done and that may still be used.
    if (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED)) return {};
    if (lifetimes && (lifetimes->first == 0 || lifetimes->second == 0)) return {};
    NetlinkDump::Addr out{am.ifa_index, {}};
    if (am.ifa_family == AF_INET) {
        // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
        std::optional<ByteView> mine = local ? local : address;
        if (!mine) return {};
        if (mine->size() < 4) return io_fail(IoKind::InvalidData, "short IPv4 interface address");
        Ipv4Addr a;
        std::memcpy(a.octets.data(), mine->data(), 4);
        out.address.address = a;
        out.address.prefix = am.ifa_prefixlen;
    } else if (am.ifa_family == AF_INET6) {
        if (!address) return {};
        if (address->size() < 16)
            return io_fail(IoKind::InvalidData, "short IPv6 interface address");
        Ipv6Addr a;
        std::memcpy(a.octets.data(), address->data(), 16);
        out.address.address = a;
        out.address.scope = am.ifa_scope == RT_SCOPE_LINK ? am.ifa_index : 0;
    } else {
        return {};
    }
    dump.addresses.push_back(out);
    return {};
}

}  // namespace

IoResult<void> parse_netlink_dump(ByteView buf, NetlinkDump& dump) {
    if (buf.size() > kInterfaceBufferLimit)
        return io_fail(IoKind::InvalidData, "interface table exceeds limit");
    Budget budget{buf.size() / 4 + 1};
    std::size_t at = 0;
    while (at < buf.size() && !dump.done) {
        if (!budget.spend()) return io_fail(IoKind::InvalidData, kCyclic);
        if (buf.size() - at < sizeof(nlmsghdr)) return io_fail(IoKind::InvalidData, kShortRecord);
        uint32_t len = rd32(buf, at);
        uint16_t type = rd16(buf, at + 4);
        if (len < sizeof(nlmsghdr)) return io_fail(IoKind::InvalidData, kShortRecord);
        if (len > buf.size() - at) return io_fail(IoKind::InvalidData, kExceeds);
        ByteView body = buf.subspan(at + NLMSG_HDRLEN, len - NLMSG_HDRLEN);
        switch (type) {
            case NLMSG_DONE:
                dump.done = true;
                break;
            case NLMSG_ERROR: {
                if (body.size() < 4) return io_fail(IoKind::InvalidData, kShortRecord);
                int32_t err;
                std::memcpy(&err, body.data(), 4);
                if (err != 0) return os_fail(err < 0 && err > -4096 ? -err : EIO);
                break;
            }
            case RTM_NEWLINK:
                if (auto r = parse_link(body, dump); !r) return r;
                break;
            case RTM_NEWADDR:
                if (auto r = parse_addr(body, dump, budget); !r) return r;
                break;
            default:
                break;
        }
        at += std::min<std::size_t>(align4(len), buf.size() - at);
    }
    return {};
}

std::vector<LocalAddress> addresses_of(const NetlinkDump& dump) {
    std::vector<LocalAddress> out;
    for (const auto& a : dump.addresses) {
        auto link = dump.links.find(a.link);
        if (link == dump.links.end() || !link->second.up) continue;
        LocalAddress la = a.address;
        if (!link->second.carries_prefixes || !is_v4(la.address)) la.prefix.reset();
        out.push_back(la);
    }
    return out;
}

namespace {

bool v4_offerable(const Ipv4Addr& a) {
    uint8_t first = a.octets[0];
    if (first == 0 || first == 127) return false;
    if (first >= 224 && first <= 239) return false;
    return a.value() != 0xFFFFFFFFu;
}

bool v6_offerable(const Ipv6Addr& a, uint32_t scope) {
    if (a == Ipv6Addr{} || a == Ipv6Addr::loopback()) return false;
    if (scope != 0) return false;
    if (a.octets[0] == 0xff) return false;
    if (a.octets[0] == 0xfe && (a.octets[1] & 0x80)) return false;
    return !a.is_v4_mapped();
}

}  // namespace

std::vector<IpAddr> filter_local_interfaces(const std::vector<LocalAddress>& all) {
    std::vector<IpAddr> out;
    for (const auto& la : all) {
        if (auto* v4 = std::get_if<Ipv4Addr>(&la.address)) {
            if (v4_offerable(*v4)) out.push_back(*v4);
        } else if (v6_offerable(std::get<Ipv6Addr>(la.address), la.scope)) {
            out.push_back(la.address);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Ipv4Prefix> filter_local_interfaces_all(const std::vector<LocalAddress>& all) {
    std::vector<Ipv4Prefix> pairs;
    for (const auto& la : all) {
        auto* v4 = std::get_if<Ipv4Addr>(&la.address);
        if (v4 == nullptr || !la.prefix || !v4_offerable(*v4)) continue;
        pairs.emplace_back(*v4, *la.prefix);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<Ipv4Prefix> out;
    for (const auto& [addr, prefix] : pairs) {
        if (prefix < 1 || prefix > 30) continue;
        uint32_t host = 0xFFFFFFFFu >> prefix;
        if ((addr.value() & host) == host) continue;  // the subnet's broadcast address
        out.emplace_back(addr, prefix);
    }
    return out;
}

namespace {

// One dump request; the replies are appended to `out` until NLMSG_DONE or the buffer limit.
IoResult<void> netlink_dump(int fd, uint16_t type, uint32_t seq, NetlinkDump& dump,
                            std::size_t& used) {
    struct {
        nlmsghdr h;
        rtgenmsg g;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = type;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = seq;
    req.g.rtgen_family = AF_UNSPEC;
    if (::send(fd, &req, sizeof req, 0) < 0) return os_fail(errno);
    Bytes buf(65536);
    while (!dump.done) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        used += static_cast<std::size_t>(n);
        if (used > kInterfaceBufferLimit)
            return io_fail(IoKind::InvalidData, "interface table exceeds limit");
        if (auto r = parse_netlink_dump(ByteView(buf.data(), static_cast<std::size_t>(n)), dump);
            !r)
            return r;
        if (n == 0) break;
    }
    return {};
}

}  // namespace

IoResult<std::vector<LocalAddress>> adapter_addresses() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return os_fail(errno);
    NetlinkDump dump;
    std::size_t used = 0;
    auto r = netlink_dump(fd, RTM_GETLINK, 1, dump, used);
    if (r) {
        dump.done = false;
        r = netlink_dump(fd, RTM_GETADDR, 2, dump, used);
    }
    ::close(fd);
    if (!r) return std::unexpected(r.error());
    return addresses_of(dump);
}

std::vector<IpAddr> local_interfaces() {
    auto all = adapter_addresses();
    if (!all) {
        logger("env")->warn("local interface enumeration failed error={}", all.error().display());
        return {};
    }
    return filter_local_interfaces(*all);
}

std::vector<Ipv4Prefix> local_interfaces_all() {
    auto all = adapter_addresses();
    if (!all) {
        logger("env")->warn("local interface enumeration failed error={}", all.error().display());
        return {};
    }
    return filter_local_interfaces_all(*all);
}

}  // namespace velmora::env
