// The route authority, grants and consent, the socket gate, the error texts and attaching.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/net/socket/errors.h"
#include "core/net/socket/grants.h"
#include "core/net/socket/socket.h"
#include "testing/socket_fixture.h"

namespace velmora::net::socket {
namespace {

using testing::must_install;
using testing::peer_key;
using testing::relay_route;
using testing::sock;

struct World {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 3);
    testing::SocketNode v4;
    testing::SocketNode v6;
    std::shared_ptr<RouteAuthority> a;

    explicit World(ForwardConsent consent = ForwardConsent::Allow) {
        v4 = testing::make_socket_node(env, "192.0.2.1:5000", nullptr, consent);
        a = v4.authority;
        v6 = testing::make_socket_node(env, "[2001:db8::1]:5000", a);
    }
    std::expected<GrantHandle, GrantError> install(const LocalRoute& r) {
        auto token = issue_consent(a);
        if (!token) return std::unexpected(GrantError{GrantError::Kind::Forwarding, token.error()});
        return install_local_grant(a, *token, r);
    }
};

GrantError::Kind kind_of(const std::expected<GrantHandle, GrantError>& r) {
    return r ? GrantError::Kind::Forwarding : r.error().kind;
}

TEST(RouteAuthority, ClockRegressionAndOverflowAreForever) {
    World w;
    w.env->advance(Duration{10, 0});
    ASSERT_TRUE(lock_authority_at_now(*w.a));
    w.env->clock().rewind(Duration{0, 1});
    auto lock = lock_authority_at_now(*w.a);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), ForwardingError::ClockRegressed);
    EXPECT_EQ(forwarding_error_text(lock.error()), "Env monotonic clock regressed");
    w.env->advance(Duration{5, 0});
    EXPECT_EQ(lock_authority_at_now(*w.a).error(), ForwardingError::ClockRegressed);

    const uint64_t max = ~uint64_t{0};
    World ok;
    ok.env->advance(Duration{max - 60, 0});  // 2^64 - 61 s
    EXPECT_TRUE(lock_authority_at_now(*ok.a));
    ok.env->advance(Duration{1, 0});  // 2^64 - 60 s
    auto over = lock_authority_at_now(*ok.a);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ForwardingError::ClockOverflow);
    EXPECT_EQ(forwarding_error_text(over.error()), "forwarding deadline is out of range");
    EXPECT_EQ(issue_consent(ok.a).error(), ForwardingError::ClockOverflow);
}

TEST(RouteAuthority, RouteCheckEdges) {
    World w;
    const PeerKey peer = peer_key(1);
    auto direct = route_for_connection(*w.a, 0, sock("192.0.2.9:443"), peer);
    ASSERT_TRUE(direct);
    EXPECT_TRUE(std::holds_alternative<ConnectionRoute::Direct>(direct->path));
    EXPECT_EQ(route_for_connection(*w.a, 0, sock("[2001:db8::9]:443"), peer).error(),
              ForwardingError::NoCurrentRoute);
    EXPECT_EQ(route_for_connection(*w.a, 1, sock("[::ffff:192.0.2.9]:443"), peer).error(),
              ForwardingError::NoCurrentRoute);

    LocalRoute pending = relay_route("198.51.100.7:7000", 11, 1, 42);
    pending.confirmation = Confirmation::Pending;
    pending.session[16] = 42;
    pending.session[24] = 9;
    auto h = w.install(pending);
    ASSERT_TRUE(h);
    SocketAddr alias = route_alias_addr(h->alias);
    EXPECT_EQ(route_for_connection(*w.a, 0, alias, peer_key(2)).error(),
              ForwardingError::NoCurrentRoute);
    EXPECT_EQ(route_for_connection(*w.a, 1, alias, peer).error(), ForwardingError::NoCurrentRoute);
    w.env->advance(Duration{7, 999'999'999});
    auto confirmed = route_for_connection(*w.a, 0, alias, peer);
    ASSERT_TRUE(confirmed);
    auto* via = std::get_if<ConnectionRoute::ViaRelay>(&confirmed->path);
    ASSERT_TRUE(via);
    EXPECT_EQ(via->relay, 42u);
    EXPECT_EQ(confirmed->session_ids, (std::pair<uint64_t, uint64_t>{42, 9}));
    // Confirmed: the 8-second limit no longer applies, and a wrong peer is still refused.
    w.env->advance(Duration{30, 0});
    EXPECT_TRUE(route_for_connection(*w.a, 0, alias, peer));
    EXPECT_FALSE(route_for_connection(*w.a, 0, alias, peer_key(2)));

    LocalRoute late = relay_route("198.51.100.7:7000", 12, 3, 42);
    late.confirmation = Confirmation::Pending;
    late.session[0] = 1;
    auto h2 = w.install(late);
    ASSERT_TRUE(h2);
    w.env->advance(Duration{8, 0});
    EXPECT_EQ(route_for_connection(*w.a, 0, route_alias_addr(h2->alias), peer_key(3)).error(),
              ForwardingError::NoCurrentRoute);

    // NeverRelayMe: no alias routes, whatever the grant; a physical address still does.
    ASSERT_TRUE(switch_forward_consent(*w.a, ForwardConsent::NeverRelayMe));
    EXPECT_FALSE(route_for_connection(*w.a, 0, alias, peer));
    EXPECT_TRUE(route_for_connection(*w.a, 0, sock("192.0.2.9:443"), peer));
}

TEST(RouteAuthority, ReusedSlotWithAnOldGenerationDoesNotRoute) {
    World w;
    auto h = must_install(w.a, relay_route("198.51.100.7:7000", 1));
    ASSERT_TRUE(revoke_grant(*w.a, h.generation, h.slot).value());
    auto h2 = must_install(w.a, relay_route("198.51.100.7:7000", 2));
    EXPECT_EQ(h2.slot, h.slot);
    EXPECT_NE(h2.generation, h.generation);
    auto guard = lock_authority_at_now(*w.a);
    ASSERT_TRUE(guard);
    EXPECT_EQ(grant_at(**guard, h.slot, h.generation), nullptr);
    EXPECT_EQ(find_alias(**guard, h.alias), nullptr);
    guard->unlock();
    EXPECT_FALSE(route_for_connection(*w.a, 0, route_alias_addr(h.alias), peer_key(1)));
    // A revocation with the old generation removes nothing.
    EXPECT_FALSE(revoke_grant(*w.a, h.generation, h.slot).value());
}

TEST(ForwardingGrants, InstallationEdges) {
    World w;
    LocalRoute r = relay_route("198.51.100.7:7000", 5);
    auto h1 = w.install(r);
    auto h2 = w.install(r);
    ASSERT_TRUE(h1 && h2);
    EXPECT_EQ(*h1, *h2);
    // Same forwarder address and token, another peer or forwarder: the ingress key is taken.
    EXPECT_EQ(kind_of(w.install(relay_route("198.51.100.7:7000", 5, 9))),
              GrantError::Kind::IngressTaken);
    EXPECT_EQ(kind_of(w.install(relay_route("198.51.100.7:7000", 5, 1, 8))),
              GrantError::Kind::IngressTaken);
    // Confirmable grants may not share a session.
    LocalRoute s1 = relay_route("198.51.100.7:7000", 6);
    s1.confirmation = Confirmation::Confirmed;
    s1.session.fill(3);
    LocalRoute s2 = s1;
    s2.token = 7;
    ASSERT_TRUE(w.install(s1));
    EXPECT_EQ(kind_of(w.install(s2)), GrantError::Kind::IngressTaken);
    // A route equal to a stale grant is Expired, although slots are free.
    w.env->advance(Duration{60, 0});
    EXPECT_EQ(kind_of(w.install(r)), GrantError::Kind::Expired);
    EXPECT_EQ(w.install(r).error().text(), "grant is expired");
    // No attachment of the forwarder's family.
    auto lone = testing::make_socket_node(w.env, "192.0.2.2:5000");
    auto token = issue_consent(lone.authority);
    auto refused = install_local_grant(lone.authority, *token, relay_route("[2001:db8::7]:1", 1));
    EXPECT_EQ(refused.error().kind, GrantError::Kind::FamilyNotAttached);
    EXPECT_EQ(refused.error().text(), "required family is not attached");
}

TEST(ForwardingGrants, SixtyFifthGrantReachesTheLimit) {
    World w;
    for (uint64_t i = 0; i < 64; ++i) ASSERT_TRUE(w.install(relay_route("198.51.100.7:7000", i)));
    auto r = w.install(relay_route("198.51.100.7:7000", 64));
    EXPECT_EQ(kind_of(r), GrantError::Kind::LimitReached);
    EXPECT_EQ(r.error().text(), "forwarding grant limit reached");
}

TEST(ForwardingGrants, ConsentTokensAndTheSwitch) {
    World w;
    auto before = issue_consent(w.a);
    ASSERT_TRUE(before);
    auto same = switch_forward_consent(*w.a, ForwardConsent::Allow);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
    EXPECT_TRUE(install_local_grant(w.a, *before, relay_route("198.51.100.7:7000", 1)));

    LocalRoute by_peer = relay_route("198.51.100.8:7000", 2);
    by_peer.forwarder = ForwarderPeer{peer_key(7)};
    auto peer_grant = w.install(by_peer);
    ASSERT_TRUE(peer_grant);
    TransitRequest t{
        {sock("203.0.113.1:1"), peer_key(1), 1}, {sock("203.0.113.2:2"), peer_key(2), 2}, 100, {}};
    ASSERT_TRUE(install_transit_grant(*w.a, t));

    auto removed = switch_forward_consent(*w.a, ForwardConsent::RelayOnly);
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->size(), 2u);
    EXPECT_EQ((*removed)[0].slot, peer_grant->slot);
    EXPECT_FALSE((*removed)[0].transit);
    EXPECT_TRUE((*removed)[1].transit);
    for (const auto& g : *removed) EXPECT_EQ(g.reason, RemovalReason::ConsentChanged);
    EXPECT_TRUE(w.a->gate.relay_only);
    auto stale = install_local_grant(w.a, *before, relay_route("198.51.100.7:7000", 9));
    EXPECT_EQ(stale.error().kind, GrantError::Kind::StaleConsent);
    EXPECT_EQ(stale.error().text(),
              "offer consent belongs to an earlier epoch or another authority");

    // A token of a replaced authority is stale for the new one.
    World other;
    auto foreign = issue_consent(other.a);
    EXPECT_EQ(install_local_grant(w.a, *foreign, relay_route("198.51.100.7:7000", 9)).error().kind,
              GrantError::Kind::StaleConsent);

    auto never = switch_forward_consent(*w.a, ForwardConsent::NeverRelayMe);
    ASSERT_TRUE(never);
    EXPECT_EQ(never->size(), 1u);
    EXPECT_FALSE(w.a->gate.relay_only);
    EXPECT_EQ(issue_consent(w.a).error(), ForwardingError::NoConsent);
    EXPECT_EQ(forwarding_error_text(ForwardingError::NoConsent), "local forwarding is disabled");
    EXPECT_EQ(install_local_grant(w.a, *issue_consent(other.a), relay_route("1.2.3.4:5", 1))
                  .error()
                  .text(),
              "local forwarding is disabled");
}

TEST(ForwardingGrants, TransitInstallerKeepsIngressKeysUnique) {
    World w;
    TransitSide a{sock("203.0.113.1:1"), peer_key(1), 10};
    TransitSide b{sock("203.0.113.2:2"), peer_key(2), 20};
    auto kind = [&](TransitRequest r) {
        auto got = install_transit_grant(*w.a, r);
        return got ? GrantError::Kind::Forwarding : got.error().kind;
    };
    EXPECT_EQ(kind({a, a, 100, {}}), GrantError::Kind::InvalidTransit);
    EXPECT_EQ(kind({a, b, 0, {}}), GrantError::Kind::InvalidTransit);
    auto ref = install_transit_grant(*w.a, {a, b, 100, {}});
    ASSERT_TRUE(ref);
    EXPECT_GE(ref->slot, 64);
    TransitSide c{sock("203.0.113.3:3"), peer_key(3), 30};
    EXPECT_EQ(kind({a, c, 100, {}}), GrantError::Kind::InvalidTransit);  // a's key is taken
    EXPECT_EQ(install_transit_grant(*w.a, {a, c, 100, {}}).error().text(),
              "invalid transit peers, ingress keys or rate");
    // Replacement: the same grant may move its tokens; its peers may not change.
    TransitSide a2 = a;
    a2.token = 11;
    EXPECT_TRUE(install_transit_grant(*w.a, {a2, b, 200, *ref}));
    EXPECT_EQ(kind({a2, c, 200, *ref}), GrantError::Kind::BindingChanged);
    EXPECT_EQ(kind({a2, b, 200, GrantRef{ref->generation + 5, ref->slot}}),
              GrantError::Kind::StaleGeneration);
    EXPECT_EQ(GrantError{GrantError::Kind::BindingChanged}.text(),
              "replacement changes the peer binding");
    EXPECT_EQ(GrantError{GrantError::Kind::StaleGeneration}.text(), "grant generation is stale");
    auto removed = revoke_grant(*w.a, ref->generation, ref->slot);
    ASSERT_TRUE(removed && *removed);
    ASSERT_TRUE((*removed)->transit);
    EXPECT_EQ((*removed)->transit->first.token, 11u);
    EXPECT_EQ((*removed)->transit->rate, 200);
    EXPECT_EQ((*removed)->reason, RemovalReason::Revoked);
}

TEST(ForwardingGrants, ExpiryListingsAndBlockedRelays) {
    World w;
    LocalRoute pending = relay_route("198.51.100.7:7000", 1);
    pending.confirmation = Confirmation::Pending;
    pending.session[16] = 5;
    pending.session[24] = 6;
    must_install(w.a, pending);
    must_install(w.a, relay_route("198.51.100.7:7000", 2));
    auto sessions = list_relay_sessions(*w.a);
    ASSERT_TRUE(sessions);
    EXPECT_EQ(*sessions, (std::vector<std::pair<uint64_t, uint64_t>>{{5, 6}}));
    w.env->advance(Duration{8, 0});
    auto expired = expire_stale_grants(*w.a);
    ASSERT_TRUE(expired);
    ASSERT_EQ(expired->size(), 1u);
    EXPECT_EQ((*expired)[0].reason, RemovalReason::Expired);
    w.env->advance(Duration{52, 0});
    EXPECT_EQ(expire_stale_grants(*w.a)->size(), 1u);

    struct Transport final : StreamTransport {
        void carry_datagram(Bytes) override {}
    };
    auto live = std::make_shared<Transport>();
    auto gone = std::make_shared<Transport>();
    set_stream_fallbacks(*w.a, {{sock("198.51.100.1:1"), live}, {sock("[2001:db8::2]:2"), gone}},
                         {});
    gone.reset();
    std::map<uint64_t, SocketAddr> relays{{1, sock("[::ffff:198.51.100.1]:1")},
                                          {2, sock("[2001:db8::2]:2")},
                                          {3, sock("198.51.100.3:3")}};
    EXPECT_EQ(collect_udp_blocked_relays(relays, *w.a), std::vector<uint64_t>{1});
}

// After any sequence of installs, revocations, expiries and switches, both indexes equal a fresh
// rebuild, are sorted, and no two grants share an ingress key.
TEST(ForwardingGrants, IndexesAlwaysMatchTheSlots) {
    World w;
    std::mt19937_64 rng(20261218);
    std::vector<GrantRef> known;
    for (int step = 0; step < 2000; ++step) {
        switch (rng() % 6) {
            case 0:
            case 1: {
                LocalRoute r = relay_route(rng() % 2 ? "198.51.100.7:7000" : "[2001:db8::7]:7000",
                                           rng() % 40, static_cast<uint8_t>(rng() % 3), rng() % 2);
                if (rng() % 3 == 0)
                    r.forwarder = ForwarderPeer{peer_key(static_cast<uint8_t>(rng() % 2))};
                if (auto h = w.install(r)) known.push_back({h->generation, h->slot});
                break;
            }
            case 2: {
                TransitRequest t{{sock("203.0.113.1:1"), peer_key(1), rng() % 40},
                                 {sock("198.51.100.7:7000"), peer_key(2), rng() % 40},
                                 100,
                                 {}};
                if (auto g = install_transit_grant(*w.a, t)) known.push_back(*g);
                break;
            }
            case 3:
                if (!known.empty()) {
                    auto ref = known[rng() % known.size()];
                    ASSERT_TRUE(revoke_grant(*w.a, ref.generation, ref.slot));
                }
                break;
            case 4:
                w.env->advance(Duration{rng() % 20, 0});
                ASSERT_TRUE(expire_stale_grants(*w.a));
                break;
            case 5:
                ASSERT_TRUE(switch_forward_consent(*w.a, static_cast<ForwardConsent>(rng() % 3)));
                break;
        }
        auto guard = lock_authority_at_now(*w.a);
        ASSERT_TRUE(guard);
        AuthorityState& s = **guard;
        auto alias = s.alias_index;
        auto ingress = s.ingress_index;
        rebuild_grant_indexes(s);
        ASSERT_EQ(alias.size(), s.alias_index.size());
        ASSERT_EQ(ingress.size(), s.ingress_index.size());
        for (std::size_t i = 0; i < alias.size(); ++i) {
            EXPECT_EQ(alias[i].alias, s.alias_index[i].alias);
            EXPECT_EQ(alias[i].generation, s.alias_index[i].generation);
            if (i > 0) {
                EXPECT_LT(alias[i - 1].alias, alias[i].alias);
            }
        }
        for (std::size_t i = 0; i < ingress.size(); ++i) {
            EXPECT_EQ(ingress[i].address, s.ingress_index[i].address);
            EXPECT_EQ(ingress[i].token, s.ingress_index[i].token);
            EXPECT_EQ(ingress[i].slot, s.ingress_index[i].slot);
            if (i > 0) {
                EXPECT_FALSE(ingress[i - 1].address == ingress[i].address &&
                             ingress[i - 1].token == ingress[i].token)
                    << "shared ingress key at step " << step;
            }
        }
    }
}

TEST(SocketGate, Table) {
    SocketGate gate;
    EXPECT_TRUE(gate_allows(gate, sock("203.0.113.1:1")));
    gate.relay_only = true;
    EXPECT_FALSE(gate_allows(gate, sock("203.0.113.1:1")));
    EXPECT_FALSE(gate_allows(gate, sock("[2001:db8::1]:1")));
    set_gate_list(gate, 0, {sock("198.51.100.1:443"), sock("[::ffff:198.51.100.2]:443")});
    set_gate_list(gate, 1, {SocketAddr::v6(sock("[fe80::1]:443").ip, 443, 7, 3)});
    struct Case {
        SocketAddr addr;
        bool allowed;
    };
    const Case cases[] = {
        {sock("198.51.100.1:443"), true},
        {sock("[::ffff:198.51.100.1]:443"), true},
        {sock("198.51.100.2:443"), true},  // stored mapped, kept as IPv4
        {sock("198.51.100.1:444"), false},
        {SocketAddr::v6(sock("[fe80::1]:443").ip, 443, 0, 9), true},  // any scope
        {sock("[fe80::1]:444"), false},
        {sock("203.0.113.1:1"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(gate_allows(gate, c.addr), c.allowed);
    gate.relay_only = false;
    EXPECT_TRUE(gate_allows(gate, sock("203.0.113.1:1")));
}

TEST(NetworkErrors, Texts) {
    EXPECT_EQ(attach_error_text({AttachError::AlreadyAttached{}}), "family already attached");
    EXPECT_EQ(attach_error_text({AttachError::InvalidBinding{}}),
              "invalid raw receive capability or binding");
    EXPECT_EQ(attach_error_text({ForwardingError::Poisoned}), "forwarding state poisoned");
    EXPECT_EQ(attach_error_text({env::IoError::make(env::IoKind::Other, "disk on fire")}),
              "disk on fire");
    using C = ClientConfigError;
    const std::pair<C, std::string> texts[] = {
        {{C::AttachmentFamilyMismatch{}}, "attachment family or logical address mismatch"},
        {{C::AuthorityMismatch{}}, "attachments belong to different route authorities"},
        {{C::WallTimeOutOfRange{}}, "Env wall time out of range"},
        {{C::UnsupportedProvider{}}, "TLS provider does not support Ed25519 verification"},
        {{C::Allocation{"x"}}, "bounded handshake storage allocation failed"},
        {{C::Tls{"handshake failure"}}, "handshake failure"},
        {{C::InitialCipher{true}}, "invalid cipher suite specified"},
        {{C::InitialCipher{false}}, "no initial cipher suite found"},
        {{C::Io{C::Family::V6, nullptr}}, "V6 endpoint startup failed"},
        {{C::Io{C::Family::V4, std::make_shared<const env::IoError>(env::IoError::os(EACCES))}},
         "V4 endpoint startup failed"},
        {{C::Bluetooth{"radio"}}, "Bluetooth endpoint startup failed"},
    };
    for (const auto& [e, text] : texts) EXPECT_EQ(client_config_error_text(e), text);
    EXPECT_EQ(release_refusal_name(ReleaseRefusal::UnknownReleaseKey), "UnknownReleaseKey");
    EXPECT_EQ(release_refusal_name(ReleaseRefusal::RetiredRelease), "RetiredRelease");
    EXPECT_EQ(release_refusal_name(ReleaseRefusal::InvalidProof), "InvalidProof");
    EXPECT_EQ(release_refusal_name(ReleaseRefusal::NoManifest, true),
              "NoManifest (unverified: raised at the attempt deadline, the only answer was an "
              "unauthenticated pre-session refusal)");
    EXPECT_EQ(static_cast<int>(ReleaseRefusal::NoManifest), 4);
    const std::pair<ForwardingError, std::string> forwarding[] = {
        {ForwardingError::GenerationExhausted, "grant generation exhausted"},
        {ForwardingError::AliasExhausted, "virtual alias exhausted"},
        {ForwardingError::ConsentExhausted, "consent epoch exhausted"},
        {ForwardingError::NoCurrentRoute, "no current route for the observed address and peer"},
    };
    for (const auto& [e, text] : forwarding) EXPECT_EQ(forwarding_error_text(e), text);
}

TEST(AttachSocket, RefusalsAndTheOneSocketPerFamilyRule) {
    asio::io_context io;
    auto env = testing::TestEnv::make(io.get_executor(), 4);
    auto a = new_route_authority(env, ForwardConsent::Allow);
    auto attach = [&](SocketAddr b) {
        return attach_socket(a, std::make_shared<testing::FakeUdp>(b));
    };
    const SocketAddr invalid[] = {
        sock("[fe80::1]:5000"),
        sock("[::ffff:0.0.0.0]:5000"),
        sock("[2001:db8::1]:0"),
        sock("224.0.0.1:5000"),
        sock("[ff02::1]:5000"),
        sock("[fd56:656c::1]:5000"),
        SocketAddr::v6(sock("[2001:db8::1]:1").ip, 5000, 1, 0),
        SocketAddr::v6(sock("[2001:db8::1]:1").ip, 5000, 0, 2),
    };
    for (const auto& b : invalid) {
        auto r = attach(b);
        ASSERT_FALSE(r) << env::to_string(b);
        EXPECT_TRUE(std::holds_alternative<AttachError::InvalidBinding>(r.error().error));
    }
    EXPECT_TRUE(attach(SocketAddr::v6(sock("[fe80::1]:1").ip, 5000, 0, 2)));
    auto first = attach(sock("0.0.0.0:5000"));
    ASSERT_TRUE(first);
    auto second = attach(sock("192.0.2.1:5001"));
    ASSERT_FALSE(second);
    EXPECT_EQ(attach_error_text(second.error()), "family already attached");
    // The physical socket the authority holds weakly is gone: the family may attach again.
    first = std::unexpected(AttachError{AttachError::InvalidBinding{}});
    EXPECT_TRUE(attach(sock("192.0.2.1:5001")));

    // The logical address and the family checks.
    auto v4 = attach_socket(new_route_authority(env, ForwardConsent::Allow),
                            std::make_shared<testing::FakeUdp>(sock("0.0.0.0:5000")));
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->socket->local_addr(), sock("[::ffff:0.0.0.0]:5000"));
    EXPECT_TRUE(attachment_fits_family(*v4->socket, false));
    EXPECT_EQ(client_config_error_text(attachment_fits_family(*v4->socket, true).error()),
              "attachment family or logical address mismatch");
    auto set = attachments_from(std::move(*v4));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->form, Attachments::Form::V4);
    auto v6 = attach_socket(new_route_authority(env, ForwardConsent::Allow),
                            std::make_shared<testing::FakeUdp>(sock("[::]:5000")));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->socket->local_addr(), sock("[::]:5000"));
    EXPECT_TRUE(attachment_fits_family(*v6->socket, true));
    EXPECT_FALSE(attachment_fits_family(*v6->socket, false));
    // The debug form names the family and nothing else.
    EXPECT_EQ(debug_text(*set->v4->socket), "VelmoraSocket { family: V4 }");
    EXPECT_EQ(debug_text(*v6->socket), "VelmoraSocket { family: V6 }");
}

}  // namespace
}  // namespace velmora::net::socket
