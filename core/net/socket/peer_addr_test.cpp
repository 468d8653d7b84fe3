#include "core/net/socket/peer_addr.h"

#include <gtest/gtest.h>

namespace velmora::net::socket {
namespace {

SocketAddr v6(std::string text, uint16_t port, uint32_t flow = 0, uint32_t scope = 0) {
    auto ip = env::parse_ip(text);
    EXPECT_TRUE(ip && !env::is_v4(*ip)) << text;
    return SocketAddr::v6(std::get<env::Ipv6Addr>(*ip).octets, port, flow, scope);
}
SocketAddr v4(std::string text, uint16_t port) {
    auto ip = env::parse_ip(text);
    EXPECT_TRUE(ip && env::is_v4(*ip)) << text;
    return SocketAddr::v4(std::get<env::Ipv4Addr>(*ip).octets, port);
}

constexpr auto kReserved = AliasAddressError::ReservedNamespace;
constexpr auto kInvalid = AliasAddressError::InvalidPhysical;

TEST(ClassifyPeerAddr, EveryRuleAndEdge) {
    struct Case {
        const char* name;
        SocketAddr in;
        std::expected<PeerAddr, AliasAddressError> want;
    };
    const Case cases[] = {
        {"route alias all zero", v6("fd56:656c::", 1), RouteAlias{{}}},
        {"route alias bytes", v6("fd56:656c:102:304:506:708::", 1),
         RouteAlias{{1, 2, 3, 4, 5, 6, 7, 8}}},
        {"link alias zero", v6("fd56:656c::", 2), LinkAlias{0}},
        {"link alias 0x010203", v6("fd56:656c:102:300::", 2), LinkAlias{0x010203}},
        {"prefix port 3", v6("fd56:656c::", 3), std::unexpected(kReserved)},
        {"route alias byte 15 set", v6("fd56:656c:0:0:0:0:0:1", 1), std::unexpected(kReserved)},
        {"link alias byte 7 set", v6("fd56:656c:102:304::", 2), std::unexpected(kReserved)},
        {"route alias with scope", v6("fd56:656c::", 1, 0, 1), std::unexpected(kReserved)},
        {"route alias with flow", v6("fd56:656c::", 1, 5, 0), std::unexpected(kReserved)},
        {"prefix port 0", v6("fd56:656c::", 0), std::unexpected(kReserved)},
        {"mapped", v6("::ffff:192.0.2.7", 443), Physical{v4("192.0.2.7", 443)}},
        {"mapped unspecified", v6("::ffff:0.0.0.0", 443), std::unexpected(kInvalid)},
        {"mapped port 0", v6("::ffff:192.0.2.7", 0), std::unexpected(kInvalid)},
        {"mapped with flow", v6("::ffff:192.0.2.7", 443, 1), std::unexpected(kInvalid)},
        {"mapped multicast", v6("::ffff:224.0.0.1", 443), std::unexpected(kInvalid)},
        {"link-local without scope", v6("fe80::1", 5), std::unexpected(kInvalid)},
        {"link-local with scope", v6("fe80::1", 5, 0, 2), Physical{v6("fe80::1", 5, 0, 2)}},
        {"global with scope", v6("2001:db8::1", 5, 0, 3), std::unexpected(kInvalid)},
        {"flow label dropped", v6("2001:db8::1", 5, 9), Physical{v6("2001:db8::1", 5)}},
        {"v6 unspecified", v6("::", 5), std::unexpected(kInvalid)},
        {"v6 multicast", v6("ff02::1", 5), std::unexpected(kInvalid)},
        {"v6 port 0", v6("2001:db8::1", 0), std::unexpected(kInvalid)},
        {"v6 loopback", v6("::1", 5), Physical{v6("::1", 5)}},
        {"v4 loopback", v4("127.0.0.1", 9), Physical{v4("127.0.0.1", 9)}},
        {"v4 private", v4("10.0.0.1", 9), Physical{v4("10.0.0.1", 9)}},
        {"v4 link-local", v4("169.254.1.1", 9), Physical{v4("169.254.1.1", 9)}},
        {"v4 multicast", v4("239.255.255.250", 1900), std::unexpected(kInvalid)},
        {"v4 224", v4("224.0.0.1", 1900), std::unexpected(kInvalid)},
        {"v4 240 accepted", v4("240.0.0.1", 1900), Physical{v4("240.0.0.1", 1900)}},
        {"v4 broadcast", v4("255.255.255.255", 9), std::unexpected(kInvalid)},
        {"v4 unspecified", v4("0.0.0.0", 9), std::unexpected(kInvalid)},
        {"v4 port 0", v4("192.0.2.1", 0), std::unexpected(kInvalid)},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_peer_addr(c.in), c.want) << c.name;
}

TEST(ClassifyPeerAddr, AliasAddressesAndTexts) {
    EXPECT_EQ(route_alias_addr({1, 2, 3, 4, 5, 6, 7, 8}), v6("fd56:656c:102:304:506:708::", 1));
    EXPECT_EQ(link_alias_addr(0x010203), v6("fd56:656c:102:300::", 2));
    EXPECT_EQ(link_alias_addr(0), v6("fd56:656c::", 2));
    EXPECT_EQ(alias_address_error_text(kReserved),
              "malformed or physical use of reserved virtual namespace");
    EXPECT_EQ(alias_address_error_text(kInvalid), "invalid physical address or metadata");
}

}  // namespace
}  // namespace velmora::net::socket
