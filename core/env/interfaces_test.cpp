#include "core/env/interfaces.h"

#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velmora::env {
namespace {

// Crafted rtnetlink messages.
struct Msg {
    Bytes b;
    template <class T>
    Msg& raw(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof v);
        return *this;
    }
    Msg& attr(uint16_t type, ByteView data, int len_delta = 0) {
        uint16_t len = static_cast<uint16_t>(4 + data.size() + len_delta);
        raw(len).raw(type);
        append(b, data);
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
};

Bytes message(uint16_t type, const Bytes& body, int len_delta = 0) {
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(sizeof h + body.size() + len_delta);
    h.nlmsg_type = type;
    Msg m;
    m.raw(h);
    append(m.b, body);
    return m.b;
}

Bytes link(int index, unsigned flags, uint16_t type) {
    ifinfomsg i{};
    i.ifi_index = index;
    i.ifi_flags = flags;
    i.ifi_type = type;
    return message(RTM_NEWLINK, Msg{}.raw(i).b);
}

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

Bytes addr4(int index, std::array<uint8_t, 4> a, uint8_t prefix, uint8_t flags = 0) {
    ifaddrmsg m{};
    m.ifa_family = AF_INET;
    m.ifa_prefixlen = prefix;
    m.ifa_flags = flags;
    m.ifa_index = static_cast<uint32_t>(index);
    return message(RTM_NEWADDR, Msg{}.raw(m).attr(IFA_LOCAL, a).b);
}

Bytes addr6(int index, const char* text, uint8_t scope = RT_SCOPE_UNIVERSE, uint32_t flags = 0,
            std::optional<std::pair<uint32_t, uint32_t>> life = std::nullopt) {
    ifaddrmsg m{};
    m.ifa_family = AF_INET6;
    m.ifa_prefixlen = 64;
    m.ifa_scope = scope;
    m.ifa_index = static_cast<uint32_t>(index);
    auto ip = std::get<Ipv6Addr>(*parse_ip(text));
    Msg msg;
    msg.raw(m).attr(IFA_ADDRESS, ip.octets).attr(IFA_FLAGS, Msg{}.raw(flags).b);
    if (life) {
        ifa_cacheinfo ci{};
        ci.ifa_prefered = life->first;
        ci.ifa_valid = life->second;
        msg.attr(IFA_CACHEINFO, Msg{}.raw(ci).b);
    }
    return message(RTM_NEWADDR, msg.b);
}

Bytes done() {
    return message(NLMSG_DONE, Bytes(4, 0));
}

IpAddr ip(const char* text) {
    return *parse_ip(text);
}

TEST(Interfaces, FiltersSortsAndDeduplicatesADump) {
    Bytes buf = concat({
        link(1, kUp, ARPHRD_LOOPBACK),
        link(2, kUp, ARPHRD_ETHER),
        link(3, IFF_UP, ARPHRD_ETHER),
        link(4, kUp, ARPHRD_PPP),
        link(5, kUp, ARPHRD_ETHER),
        addr4(1, {127, 0, 0, 1}, 8),
        addr4(2, {192, 0, 2, 20}, 24),
        addr4(2, {192, 0, 2, 255}, 24),
        addr4(2, {198, 51, 100, 1}, 31),
        addr4(2, {198, 51, 100, 1}, 32),
        addr4(2, {169, 254, 3, 4}, 16),
        addr4(2, {224, 0, 0, 5}, 4),
        addr4(3, {203, 0, 113, 9}, 16),  // link not running
        addr4(4, {100, 64, 0, 2}, 32),   // PPP: listed, never with a prefix
        addr4(5, {192, 0, 2, 20}, 24),   // the same address on a second link
        addr4(2, {203, 0, 113, 50}, 24, IFA_F_TENTATIVE),
        addr6(2, "fe80::1", RT_SCOPE_LINK),
        addr6(2, "2001:db8::5"),
        addr6(1, "::1"),
        addr6(2, "2001:db8::6", RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE),
        addr6(2, "2001:db8::7", RT_SCOPE_UNIVERSE, IFA_F_DADFAILED),
        addr6(2, "2001:db8::8", RT_SCOPE_UNIVERSE, IFA_F_DEPRECATED),
        addr6(2, "2001:db8::9", RT_SCOPE_UNIVERSE, 0, std::pair<uint32_t, uint32_t>{0, 100}),
        addr6(2, "2001:db8::a", RT_SCOPE_UNIVERSE, 0, std::pair<uint32_t, uint32_t>{100, 100}),
        addr6(2, "::ffff:192.0.2.1"),
        done(),
    });
    NetlinkDump dump;
    ASSERT_TRUE(parse_netlink_dump(buf, dump));
    EXPECT_TRUE(dump.done);
    auto all = addresses_of(dump);
    EXPECT_EQ(filter_local_interfaces(all),
              (std::vector<IpAddr>{ip("100.64.0.2"), ip("169.254.3.4"), ip("192.0.2.20"),
                                   ip("192.0.2.255"), ip("198.51.100.1"), ip("2001:db8::5"),
                                   ip("2001:db8::a")}));
    auto v4 = [](const char* t) { return std::get<Ipv4Addr>(ip(t)); };
    EXPECT_EQ(filter_local_interfaces_all(all),
              (std::vector<Ipv4Prefix>{{v4("169.254.3.4"), 16}, {v4("192.0.2.20"), 24}}));
}

TEST(Interfaces, HostileDumpsFailWithoutReadingPastTheBuffer) {
    ifaddrmsg am{};
    am.ifa_family = AF_INET;
    ifaddrmsg am6{};
    am6.ifa_family = AF_INET6;
    Bytes v4_short = message(RTM_NEWADDR, Msg{}.raw(am).attr(IFA_LOCAL, Bytes{1, 2, 3}).b);
    Bytes v6_short = message(RTM_NEWADDR, Msg{}.raw(am6).attr(IFA_ADDRESS, Bytes(15, 1)).b);
    Bytes attr_too_long =
        message(RTM_NEWADDR, Msg{}.raw(am).attr(IFA_LOCAL, Bytes{1, 2, 3, 4}, 40).b);
    Bytes attr_too_short = message(RTM_NEWADDR, Msg{}.raw(am).attr(IFA_LOCAL, Bytes{}, -1).b);
    Bytes lying = message(RTM_NEWLINK, Bytes(16, 0), 1000);
    Bytes tiny = message(RTM_NEWLINK, Bytes(16, 0), -20);
    Bytes short_link = message(RTM_NEWLINK, Bytes(8, 0));
    Bytes cut = link(1, kUp, ARPHRD_ETHER);
    cut.resize(10);
    Bytes error_msg = message(NLMSG_ERROR, Msg{}.raw(int32_t{-EPERM}).b);
    struct Case {
        const char* what;
        Bytes buf;
        std::string text;
    } cases[] = {
        {"truncated header", cut, "short interface record"},
        {"length past the buffer", lying, "interface pointer exceeds allocation"},
        {"length below a header", tiny, "short interface record"},
        {"short link record", short_link, "short interface record"},
        {"short IPv4 address", v4_short, "short IPv4 interface address"},
        {"short IPv6 address", v6_short, "short IPv6 interface address"},
        {"attribute past its message", attr_too_long, "interface pointer exceeds allocation"},
        {"attribute shorter than its header", attr_too_short, "short interface record"},
        {"oversized table", Bytes(kInterfaceBufferLimit + 1, 0), "interface table exceeds limit"},
    };
    for (auto& c : cases) {
        NetlinkDump dump;
        auto r = parse_netlink_dump(c.buf, dump);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, IoKind::InvalidData) << c.what;
        EXPECT_EQ(r.error().text, c.text) << c.what;
    }
    NetlinkDump dump;
    auto r = parse_netlink_dump(error_msg, dump);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EPERM);
}

TEST(Interfaces, TheSystemTableListsTheLoopbackAddress) {
    auto all = adapter_addresses();
    if (!all) GTEST_SKIP() << "no rtnetlink in this sandbox: " << all.error().display();
    bool has_lo = false;
    for (auto& a : *all) has_lo |= a.address == IpAddr{Ipv4Addr::loopback()};
    EXPECT_TRUE(has_lo);
    for (auto& a : filter_local_interfaces(*all)) EXPECT_NE(a, IpAddr{Ipv4Addr::loopback()});
}

}  // namespace
}  // namespace velmora::env
