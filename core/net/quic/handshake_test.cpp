// Two connections of our own TLS set-up talking through memory: the handshake table.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <asio/io_context.hpp>

#include "core/net/quic/connection.h"
#include "testing/test_env.h"

namespace velmora::net::quic {
namespace {

PathAddr v4(uint8_t last, uint16_t port) {
    PathAddr a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(0x7f000000u | last);
    a.len = sizeof(sockaddr_in);
    return a;
}

struct Side {
    std::shared_ptr<const QuicSetup> setup;
    EndpointKeys keys;
    std::shared_ptr<const Secret<32>> reset;

    Side(const env::EnvHandle& env, uint64_t seed) {
        Secret<32> s;
        s[0] = static_cast<uint8_t>(seed);
        s[1] = 0x5a;
        setup = *build_quic_setup(env, transport_identity_from_seed(s));
        keys = draw_endpoint_keys(env->env_rng());
        reset = std::make_shared<const Secret<32>>(keys.reset_key.clone());
    }
    ConnectionParams params(bool dialler) const {
        ConnectionParams p;
        p.setup = setup;
        p.transport = dialler ? setup->keepalive_transport : setup->plain_transport;
        p.cid_random = keys.cid_random;
        p.dcid_random = keys.dcid_random;
        p.reset_key = reset;
        p.local = dialler ? v4(1, 4000) : v4(2, 5000);
        p.remote = dialler ? v4(2, 5000) : v4(1, 4000);
        return p;
    }
    const crypto::Ed25519Public& key() const { return setup->identity->key.public_key; }
};

struct Pair {
    std::unique_ptr<Connection> client;
    std::unique_ptr<Connection> server;
    std::string accept_error;
};

// Exchanges packets until both sides are authenticated, one fails, or nothing moves.
Pair run(const Side& c, const Side& s, const crypto::Ed25519Public& pin, TlsTweaks tweaks = {}) {
    Pair pr;
    Instant now{1000, 0};
    auto cp = c.params(true);
    cp.tweaks = std::move(tweaks);
    auto dial = Connection::dial(cp, pin, now);
    EXPECT_TRUE(dial.has_value()) << (dial ? "" : dial.error());
    if (!dial) return pr;
    pr.client = std::move(*dial);
    for (int round = 0; round < 20; ++round) {
        now = saturating_add(now, Duration::from_millis(1));
        auto to_server = pr.client->write(now);
        for (auto& pkt : to_server) {
            if (!pr.server) {
                auto acc = Connection::accept(s.params(false), pkt);
                if (!acc) {
                    pr.accept_error = acc.error();
                    return pr;
                }
                pr.server = std::move(*acc);
            }
            pr.server->read(pkt, now);
        }
        if (!pr.server) break;
        auto to_client = pr.server->write(now);
        for (auto& pkt : to_client) pr.client->read(pkt, now);
        if (pr.client->failed() || pr.server->failed()) {
            // Let the closing packets cross once more.
            for (auto& pkt : pr.client->write(now)) pr.server->read(pkt, now);
            for (auto& pkt : pr.server->write(now)) pr.client->read(pkt, now);
            break;
        }
        if (pr.client->authenticated() && pr.server->authenticated()) break;
        if (to_server.empty() && to_client.empty()) break;
    }
    return pr;
}

class Handshake : public ::testing::Test {
  protected:
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 7);
    Side client{env, 1};
    Side server{env, 2};
};

TEST_F(Handshake, RightPinAuthenticatesBothWays) {
    auto a = run(client, server, server.key());
    ASSERT_TRUE(a.client && a.server);
    EXPECT_TRUE(a.client->authenticated()) << a.client->error();
    EXPECT_TRUE(a.server->authenticated()) << a.server->error();
    EXPECT_EQ(a.client->alpn(), "velmora/35");
    EXPECT_EQ(a.server->alpn(), "velmora/35");
    auto server_seen = a.server->presented_certificates();
    ASSERT_EQ(server_seen.size(), 1u);
    EXPECT_EQ(server_seen[0],
              Bytes(client.setup->identity->spki.begin(), client.setup->identity->spki.end()));
    auto b1 = a.client->export_connection_binding();
    ASSERT_TRUE(b1.has_value());
    EXPECT_EQ(b1, a.server->export_connection_binding());

    auto again = run(client, server, server.key());
    ASSERT_TRUE(again.client && again.client->authenticated());
    EXPECT_NE(again.client->export_connection_binding(), b1);
}

TEST_F(Handshake, StreamCarriesDataBothWays) {
    auto a = run(client, server, server.key());
    ASSERT_TRUE(a.client && a.client->authenticated());
    auto id = a.client->open_bi();
    ASSERT_TRUE(id.has_value());
    Bytes big(300'000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    a.client->send_stream(*id, big, true);
    Bytes got;
    Instant now{2000, 0};
    for (int i = 0; i < 400 && !a.server->stream_finished(*id); ++i) {
        now = saturating_add(now, Duration::from_millis(1));
        for (auto& p : a.client->write(now)) a.server->read(p, now);
        Bytes part = a.server->take_stream(*id);
        got.insert(got.end(), part.begin(), part.end());
        for (auto& p : a.server->write(now)) a.client->read(p, now);
        if (a.client->expiry() <= now) a.client->handle_expiry(now);
        if (a.server->expiry() <= now) a.server->handle_expiry(now);
    }
    Bytes rest = a.server->take_stream(*id);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(a.server->stream_finished(*id));
    EXPECT_EQ(got, big);
    EXPECT_EQ(a.server->remote_streams(), std::vector<int64_t>{*id});
}

TEST_F(Handshake, DatagramsBothWaysWithBoundedQueues) {
    auto a = run(client, server, server.key());
    ASSERT_TRUE(a.client && a.client->authenticated());
    Instant now{3000, 0};
    a.client->send_datagram(Bytes{1, 2, 3});
    a.server->send_datagram(Bytes{4, 5});
    for (auto& p : a.client->write(now)) a.server->read(p, now);
    for (auto& p : a.server->write(now)) a.client->read(p, now);
    EXPECT_EQ(a.server->read_datagram(), (Bytes{1, 2, 3}));
    EXPECT_EQ(a.client->read_datagram(), (Bytes{4, 5}));
    EXPECT_FALSE(a.client->read_datagram().has_value());

    // 80 unread datagrams of 1,000 bytes: the receive queue keeps the newest 76.
    for (int i = 0; i < 80; ++i) {
        a.client->send_datagram(Bytes(1'000, static_cast<uint8_t>(i)));
        now = saturating_add(now, Duration::from_millis(1));
        for (auto& p : a.client->write(now)) a.server->read(p, now);
        for (auto& p : a.server->write(now)) a.client->read(p, now);
    }
    std::vector<uint8_t> firsts;
    while (auto d = a.server->read_datagram()) firsts.push_back(d->front());
    ASSERT_EQ(firsts.size(), 76u);
    EXPECT_EQ(firsts.front(), 4);
    EXPECT_EQ(firsts.back(), 79);
}

TEST_F(Handshake, RefusedRows) {
    Side stranger(env, 3);
    Secret<32> other_seed;
    other_seed[0] = 99;
    auto shown = transport_identity_from_seed(other_seed);
    struct Row {
        const char* name;
        crypto::Ed25519Public pin;
        TlsTweaks tweaks;
        bool client_refuses = false;
        // The TLS alert in the CONNECTION_CLOSE the other side receives (0x100 + alert).
        uint64_t alert = 0;
    };
    std::vector<Row> rows;
    rows.push_back({"wrong pin", stranger.key(), {}, true, 42});
    {
        TlsTweaks t;
        t.present_key = false;
        rows.push_back({"client without a key", server.key(), t, false, 116});
    }
    {
        TlsTweaks t;
        t.shown_identity = shown;
        rows.push_back({"client signs with another key", server.key(), t, false, 51});
    }
    {
        TlsTweaks t;
        t.alpn = std::vector<std::string>{};
        rows.push_back({"client without ALPN", server.key(), t, false, 120});
    }
    {
        TlsTweaks t;
        t.alpn = std::vector<std::string>{"velmora/36"};
        rows.push_back({"only velmora/36", server.key(), t, false, 120});
    }
    {
        TlsTweaks t;
        t.alpn = std::vector<std::string>{"velmora/036"};
        rows.push_back({"only velmora/036", server.key(), t, false, 120});
    }
    {
        TlsTweaks t;
        t.priority =
            "NORMAL:-VERS-ALL:+VERS-TLS1.2:-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:"
            "+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK";
        rows.push_back({"TLS 1.2 only", server.key(), t, false, 40});
    }
    for (auto& r : rows) {
        auto pr = run(client, server, r.pin, r.tweaks);
        bool client_ok = pr.client && pr.client->authenticated();
        bool server_ok = pr.server && pr.server->authenticated();
        EXPECT_FALSE(client_ok) << r.name;
        EXPECT_FALSE(server_ok) << r.name;
        // Every refusal reaches both sides, the other side with the refusing side's alert.
        ASSERT_TRUE(pr.client && pr.server) << r.name;
        auto& refusing = r.client_refuses ? *pr.client : *pr.server;
        auto& other = r.client_refuses ? *pr.server : *pr.client;
        EXPECT_TRUE(refusing.failed()) << r.name;
        if (r.client_refuses) {
            EXPECT_EQ(refusing.error(), "peer key is not the pinned key");
        }
        EXPECT_EQ(other.error(), "closed by peer: code " + std::to_string(0x100 + r.alert) + " ")
            << r.name;
        if (pr.client) {
            EXPECT_FALSE(pr.client->open_bi().has_value() && client_ok) << r.name;
        }
    }
}

}  // namespace
}  // namespace velmora::net::quic
