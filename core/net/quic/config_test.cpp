#include "core/net/quic/config.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "testing/test_env.h"
#include "testing/testdata.h"

namespace velmora::net::quic {
namespace {

using testing::hex;

ByteView bytes_of(std::string_view s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// RFC 8032, section 7.1, test 1.
Secret<32> rfc8032_seed() {
    return Secret<32>(
        ByteView(hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")));
}

TEST(TransportIdentity, SeedGivesKeyAndSpki) {
    auto id = transport_identity_from_seed(rfc8032_seed());
    EXPECT_EQ(Bytes(id->spki.begin(), id->spki.end()),
              hex("302a300506032b6570032100"
                  "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    auto again = transport_identity_from_seed(rfc8032_seed());
    EXPECT_EQ(again->spki, id->spki);
    auto cert = raw_key_certificate(id);
    ASSERT_EQ(cert.certificates.size(), 1u);
    EXPECT_EQ(cert.certificates[0], Bytes(id->spki.begin(), id->spki.end()));
    EXPECT_EQ(id->debug(), "TransportIdentity([REDACTED])");
}

TEST(TransportIdentity, NewIdentityDrawsFromTheGivenSource) {
    auto a = env::EnvRng::new_env_rng(testing::test_seed(1));
    auto b = env::EnvRng::new_env_rng(testing::test_seed(1));
    auto first = new_transport_identity(a);
    EXPECT_EQ(a.consumed(), 32u);
    EXPECT_EQ(new_transport_identity(b)->spki, first->spki);
    EXPECT_NE(new_transport_identity(a)->spki, first->spki);
}

TEST(PresentedKeys, ChecksInOrder) {
    auto id = transport_identity_from_seed(rfc8032_seed());
    auto other = transport_identity_from_seed(Secret<32>(ByteArray<32>{7}));
    Bytes good(id->spki.begin(), id->spki.end());
    Bytes zeros = hex("302a300506032b6570032100");
    zeros.resize(44, 0);
    Bytes identity_point = hex("302a300506032b6570032100");
    identity_point.push_back(1);
    identity_point.resize(44, 0);
    // y = p, the non-canonical second name of y = 0.
    Bytes non_canonical = hex("302a300506032b6570032100");
    Bytes p = hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    non_canonical.insert(non_canonical.end(), p.begin(), p.end());
    Bytes short43(good.begin(), good.end() - 1);
    Bytes long45 = good;
    long45.push_back(0);
    Bytes other_prefix = good;
    other_prefix[5] = 0x2c;
    std::optional<crypto::Ed25519Public> no_pin;
    std::optional<crypto::Ed25519Public> pin = other->key.public_key;

    struct Row {
        const char* name;
        std::vector<ByteView> entries;
        std::optional<crypto::Ed25519Public> pin;
        std::optional<CertRefusal> refusal;
    };
    std::vector<Row> rows = {
        {"good, no pin", {good}, no_pin, std::nullopt},
        {"good, pinned", {good}, id->key.public_key, std::nullopt},
        {"no entry", {}, no_pin, CertRefusal::BadEncoding},
        {"two entries", {good, good}, no_pin, CertRefusal::BadEncoding},
        {"43 bytes", {short43}, no_pin, CertRefusal::BadEncoding},
        {"45 bytes", {long45}, no_pin, CertRefusal::BadEncoding},
        {"other prefix", {other_prefix}, no_pin, CertRefusal::BadEncoding},
        {"all zeros", {zeros}, no_pin, CertRefusal::BadEncoding},
        {"identity point", {identity_point}, no_pin, CertRefusal::BadEncoding},
        {"non-canonical", {non_canonical}, no_pin, CertRefusal::BadEncoding},
        {"weak key beats the pin", {zeros}, pin, CertRefusal::BadEncoding},
        {"another key", {good}, pin, CertRefusal::NotPinned},
    };
    for (const auto& r : rows) {
        auto got = check_presented_keys(r.entries, r.pin);
        if (r.refusal) {
            ASSERT_FALSE(got.has_value()) << r.name;
            EXPECT_EQ(got.error(), *r.refusal) << r.name;
        } else {
            ASSERT_TRUE(got.has_value()) << r.name;
            EXPECT_EQ(*got, id->key.public_key) << r.name;
        }
    }
    EXPECT_FALSE(parse_peer_key(ByteView(zeros).subspan(12)).has_value());
    EXPECT_TRUE(parse_peer_key(ByteView(good).subspan(12)).has_value());
}

TEST(WireAlpn, OneReaderOfTheRevisionLabel) {
    struct Row {
        std::string_view label;
        std::optional<uint16_t> rev;
    };
    const Row rows[] = {
        {"velmora/35", 35},
        {"velmora/1", 1},
        {"velmora/65535", 65535},
        {"velmora/36", 36},
        {"velmora/0", std::nullopt},
        {"velmora/036", std::nullopt},
        {"velmora/+35", std::nullopt},
        {"velmora/-1", std::nullopt},
        {"velmora/", std::nullopt},
        {"velmora/65536", std::nullopt},
        {"velmora/3a", std::nullopt},
        {"velmorb/35", std::nullopt},
        {"velmora/ 35", std::nullopt},
        {"velmora/123456", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_wire_alpn(bytes_of(r.label)), r.rev) << r.label;

    auto list = wire_alpn_list(1, 35);
    ASSERT_EQ(list.size(), 35u);
    EXPECT_EQ(list.front(), "velmora/35");
    EXPECT_EQ(list.back(), "velmora/1");
    EXPECT_TRUE(wire_alpn_list(2, 1).empty());
}

TEST(TransportConfig, ValuesAndKeepAliveVariant) {
    auto ka = build_transport_config(true);
    auto plain = build_transport_config(false);
    EXPECT_EQ(ka.keep_alive, (Duration{12, 0}));
    EXPECT_FALSE(plain.keep_alive.has_value());
    EXPECT_EQ(plain.max_streams_bidi, 100u);
    EXPECT_EQ(plain.max_streams_uni, 8u);
    EXPECT_EQ(plain.stream_window, 4'194'304u);
    EXPECT_EQ(plain.connection_window, 16'777'216u);
    EXPECT_EQ(plain.send_window, 10'000'000u);
    EXPECT_EQ(plain.idle_timeout, (Duration{30, 0}));
    EXPECT_EQ(plain.datagram_receive_buffer, 76'800u);
    EXPECT_EQ(plain.datagram_send_buffer, 76'800u);
    EXPECT_EQ(plain.mtu_upper_bound, 65'527u);
    EXPECT_EQ(plain.initial_window, 12'000u);
}

TEST(EndpointKeys, FiveDrawsInOrder) {
    auto rng = env::EnvRng::new_env_rng(testing::test_seed(9));
    auto twin = env::EnvRng::new_env_rng(testing::test_seed(9));
    auto keys = draw_endpoint_keys(rng);
    EXPECT_EQ(rng.consumed(), 160u);
    EXPECT_EQ(keys.reset_key.array(), env::random_bytes32(twin));
    EXPECT_EQ(keys.rng_seed.array(), env::random_bytes32(twin));
    EXPECT_EQ(keys.token_key.array(), env::random_bytes32(twin));
    Secret<32> cid_seed(env::random_bytes32(twin));
    auto cid_twin = env::EnvRng::new_env_rng(cid_seed);
    EXPECT_EQ(env::random_bytes32(*keys.cid_random), env::random_bytes32(cid_twin));
    // Two endpoints' identifier sources are unrelated.
    auto other = draw_endpoint_keys(rng);
    EXPECT_NE(env::random_bytes32(*keys.cid_random), env::random_bytes32(*other.cid_random));
}

TEST(QuicSetup, StartChecks) {
    asio::io_context io;
    auto env = testing::TestEnv::make(io.get_executor());
    auto id = new_transport_identity(env->env_rng());
    auto ok = build_quic_setup(env, id);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE((*ok)->keepalive_transport->keep_alive.has_value());
    EXPECT_FALSE((*ok)->plain_transport->keep_alive.has_value());

    auto no_ed = std::make_shared<env::TlsSuites>(env::TlsSuites::standard());
    std::erase(no_ed->signature_verification_algorithms, "ed25519");
    auto before = env->env_rng().consumed();
    auto refused = build_quic_setup(env, id, no_ed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(socket::client_config_error_text(refused.error()),
              "TLS provider does not support Ed25519 verification");
    EXPECT_EQ(env->env_rng().consumed(), before);

    // The bound of std::chrono::system_clock on this platform, both sides of it.
    constexpr uint64_t kLast = 9'223'372'036;
    EXPECT_TRUE(system_time_of(kLast).has_value());
    EXPECT_FALSE(system_time_of(kLast + 1).has_value());
    env->clock().set_unix_millis((kLast + 1) * 1000);
    auto late = build_quic_setup(env, id);
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(std::holds_alternative<ClientConfigError::WallTimeOutOfRange>(late.error().error));
    env->clock().set_unix_millis(kLast * 1000);
    EXPECT_TRUE(build_quic_setup(env, id).has_value());
}

}  // namespace
}  // namespace velmora::net::quic
