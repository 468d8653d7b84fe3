#include "core/net/quic/config.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/identity/identity.h"

namespace velmora::net::quic {

TransportIdentityHandle transport_identity_from_seed(const Secret<32>& seed) {
    auto id = std::make_shared<TransportIdentity>();
    id->key = crypto::ed25519_from_seed(seed);
    std::copy(kEd25519SpkiPrefix.begin(), kEd25519SpkiPrefix.end(), id->spki.begin());
    std::copy(id->key.public_key.begin(), id->key.public_key.end(), id->spki.begin() + 12);
    return id;
}

TransportIdentityHandle new_transport_identity(const env::EnvRng& random) {
    Secret<32> seed;
    random.fill_env_random(seed.mut());
    return transport_identity_from_seed(seed);
}

RawKeyCertificate raw_key_certificate(const TransportIdentityHandle& identity) {
    RawKeyCertificate c;
    c.certificates.emplace_back(identity->spki.begin(), identity->spki.end());
    c.signing_key = identity;
    return c;
}

std::expected<crypto::Ed25519Public, RpkError> parse_peer_key(ByteView key32) {
    if (key32.size() != 32) return std::unexpected(RpkError::InvalidOrWeakKey);
    crypto::Ed25519Public k{};
    std::memcpy(k.data(), key32.data(), 32);
    if (!crypto::ed25519_public_key_ok(k)) return std::unexpected(RpkError::InvalidOrWeakKey);
    return k;
}

std::expected<crypto::Ed25519Public, CertRefusal> check_presented_keys(
    const std::vector<ByteView>& entries, const std::optional<crypto::Ed25519Public>& expected) {
    if (entries.size() != 1) return std::unexpected(CertRefusal::BadEncoding);
    ByteView e = entries.front();
    if (e.size() != kSpkiLen) return std::unexpected(CertRefusal::BadEncoding);
    if (!std::equal(kEd25519SpkiPrefix.begin(), kEd25519SpkiPrefix.end(), e.begin())) {
        return std::unexpected(CertRefusal::BadEncoding);
    }
    auto key = parse_peer_key(e.subspan(12));
    if (!key) return std::unexpected(CertRefusal::BadEncoding);
    if (expected && !ct_equal(ByteView(*expected), ByteView(*key))) {
        return std::unexpected(CertRefusal::NotPinned);
    }
    return *key;
}

std::optional<uint16_t> parse_wire_alpn(ByteView alpn) {
    constexpr std::string_view kPrefix = "velmora/";
    if (alpn.size() < 9 || alpn.size() > 13) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(alpn.data()), alpn.size());
    if (!s.starts_with(kPrefix)) return std::nullopt;
    std::string_view digits = s.substr(kPrefix.size());
    if (digits.front() == '0') return std::nullopt;
    // from_chars takes no sign, but a check of every character keeps "+" and spaces out for sure.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint16_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::vector<std::string> wire_alpn_list(uint16_t low, uint16_t high) {
    return identity::revision_labels(low, high);
}

TransportConfig build_transport_config(bool keep_alive) {
    TransportConfig c;
    if (keep_alive) c.keep_alive = Duration{12, 0};
    return c;
}

namespace {
Secret<32> draw32(const env::EnvRng& random) {
    Secret<32> s;
    random.fill_env_random(s.mut());
    return s;
}
}  // namespace

EndpointKeys draw_endpoint_keys(const env::EnvRng& random) {
    EndpointKeys k;
    k.reset_key = draw32(random);
    k.rng_seed = draw32(random);
    k.token_key = draw32(random);
    {
        Secret<32> seed = draw32(random);
        k.cid_random = std::make_shared<env::EnvRng>(env::EnvRng::new_env_rng(seed));
    }
    {
        Secret<32> seed = draw32(random);
        k.dcid_random = std::make_shared<env::EnvRng>(env::EnvRng::new_env_rng(seed));
    }
    return k;
}

std::optional<std::chrono::system_clock::time_point> system_time_of(uint64_t unix_seconds) {
    using Clock = std::chrono::system_clock;
    constexpr auto kMaxSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    if (unix_seconds > static_cast<uint64_t>(kMaxSeconds)) return std::nullopt;
    return Clock::time_point(std::chrono::seconds(static_cast<int64_t>(unix_seconds)));
}

std::expected<std::shared_ptr<const QuicSetup>, ClientConfigError> build_quic_setup(
    env::EnvHandle env, TransportIdentityHandle identity) {
    auto provider = env->env_crypto_provider();
    return build_quic_setup(std::move(env), std::move(identity), std::move(provider));
}

std::expected<std::shared_ptr<const QuicSetup>, ClientConfigError> build_quic_setup(
    env::EnvHandle env, TransportIdentityHandle identity,
    std::shared_ptr<const env::TlsSuites> provider) {
    if (!system_time_of(env->env_unix_time())) {
        return std::unexpected(ClientConfigError{ClientConfigError::WallTimeOutOfRange{}});
    }
    const auto& algs = provider->signature_verification_algorithms;
    if (std::find(algs.begin(), algs.end(), "ed25519") == algs.end()) {
        return std::unexpected(ClientConfigError{ClientConfigError::UnsupportedProvider{}});
    }
    auto setup = std::make_shared<QuicSetup>();
    setup->env = std::move(env);
    setup->identity = std::move(identity);
    setup->tls_provider = std::move(provider);
    setup->keepalive_transport =
        std::make_shared<const TransportConfig>(build_transport_config(true));
    setup->plain_transport = std::make_shared<const TransportConfig>(build_transport_config(false));
    return setup;
}

}  // namespace velmora::net::quic
