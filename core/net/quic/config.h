// The QUIC transport's fixed settings: the node's raw-key transport identity, the application
// protocol names of the wire revisions, the transport parameters, the per-endpoint secrets and the
// setup record an endpoint set is built from.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "base/time.h"
#include "core/env/env.h"
#include "core/env/runtime.h"
#include "core/net/socket/errors.h"
#include "platform/crypto/ed25519.h"

namespace velmora::net::quic {

using socket::ClientConfigError;

// The 12 bytes that open an Ed25519 SubjectPublicKeyInfo (RFC 8410).
inline constexpr ByteArray<12> kEd25519SpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                     0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
inline constexpr std::size_t kSpkiLen = 44;
inline constexpr uint16_t kLowestWireRev = 1;
inline constexpr uint16_t kNewestWireRev = 35;

// An Ed25519 key pair with its public key as a SubjectPublicKeyInfo; the seed is wiped when the
// last handle goes.
struct TransportIdentity {
    crypto::Ed25519KeyPair key;
    ByteArray<kSpkiLen> spki{};
    std::string debug() const { return "TransportIdentity([REDACTED])"; }
};
using TransportIdentityHandle = std::shared_ptr<const TransportIdentity>;

TransportIdentityHandle transport_identity_from_seed(const Secret<32>& seed);
TransportIdentityHandle new_transport_identity(const env::EnvRng& random);

// The TLS certified key: exactly one presented entry (the SubjectPublicKeyInfo) and the signing
// key; no OCSP response.
struct RawKeyCertificate {
    std::vector<Bytes> certificates;
    TransportIdentityHandle signing_key;
};
RawKeyCertificate raw_key_certificate(const TransportIdentityHandle& identity);

enum class RpkError : uint8_t { InvalidOrWeakKey };
std::expected<crypto::Ed25519Public, RpkError> parse_peer_key(ByteView key32);

// Why a presented entry was refused: a malformed or weak key is a bad encoding, a valid key that
// is not the pin a failed verification.
enum class CertRefusal : uint8_t { BadEncoding, NotPinned };
// The certificate check of both roles: one entry, 44 bytes, the prefix, a strict key, the pin.
std::expected<crypto::Ed25519Public, CertRefusal> check_presented_keys(
    const std::vector<ByteView>& entries, const std::optional<crypto::Ed25519Public>& expected);
inline constexpr const char* kOnlyTls13Ed25519 = "only TLS1.3 Ed25519 possession is supported";

// The revision of "velmora/<n>": digits only, no sign, no leading zero, at most 65,535. Range
// checks against the revisions this build speaks are the caller's.
std::optional<uint16_t> parse_wire_alpn(ByteView alpn);
// "velmora/<n>" from `high` down to `low`.
std::vector<std::string> wire_alpn_list(uint16_t low, uint16_t high);

// The transport parameters both roles take; only keep-alive differs.
struct TransportConfig {
    uint64_t max_streams_bidi = 100;
    uint64_t max_streams_uni = 8;
    uint64_t stream_window = 4'194'304;
    uint64_t connection_window = 16'777'216;
    uint64_t send_window = 10'000'000;
    Duration idle_timeout{30, 0};
    std::optional<Duration> keep_alive;
    std::size_t datagram_receive_buffer = 76'800;
    std::size_t datagram_send_buffer = 76'800;
    bool mtu_discovery = true;
    uint16_t mtu_upper_bound = 65'527;
    uint64_t initial_window = 12'000;
    Duration initial_rtt{0, 333'000'000};
};
TransportConfig build_transport_config(bool keep_alive);

// Secrets drawn once per endpoint; the three keys are wiped with the record.
struct EndpointKeys {
    Secret<32> reset_key;
    Secret<32> rng_seed;
    Secret<32> token_key;
    std::shared_ptr<env::EnvRng> cid_random;
    std::shared_ptr<env::EnvRng> dcid_random;
};
EndpointKeys draw_endpoint_keys(const env::EnvRng& random);

inline constexpr uint16_t kUdpPayloadCeilingV6 = 65'527;
inline constexpr uint16_t kUdpPayloadCeilingV4 = 65'507;
inline constexpr uint16_t kBluetoothPayloadCeiling = 1'200;
// A connection whose remote address is a route alias: a forwarded packet must fit a relay
// stream frame of 1,280 bytes with its 9-byte header.
inline constexpr uint16_t kAliasPayloadCeiling = 1'271;

struct QuicSetup {
    env::EnvHandle env;
    TransportIdentityHandle identity;
    std::shared_ptr<const env::TlsSuites> tls_provider;
    std::shared_ptr<const TransportConfig> keepalive_transport;
    std::shared_ptr<const TransportConfig> plain_transport;
};

// The wall clock as a system time, or none beyond std::chrono::system_clock's range.
std::optional<std::chrono::system_clock::time_point> system_time_of(uint64_t unix_seconds);
std::expected<std::shared_ptr<const QuicSetup>, ClientConfigError> build_quic_setup(
    env::EnvHandle env, TransportIdentityHandle identity);
// The same with the provider handed in instead of the Env's.
std::expected<std::shared_ptr<const QuicSetup>, ClientConfigError> build_quic_setup(
    env::EnvHandle env, TransportIdentityHandle identity,
    std::shared_ptr<const env::TlsSuites> provider);

}  // namespace velmora::net::quic
