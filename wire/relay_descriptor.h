// Relay descriptors (a relay's keys, addresses, properties and certificate, signed by its own
// identity key), relay links, the relay id, and the check of a descriptor against the clock.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/socket_addr.h"
#include "wire/relay_cert.h"

namespace velmora::wire {

inline constexpr std::string_view kRelayDescriptorLabel = "velmora/relay-descriptor/v1";
inline constexpr std::string_view kRelayLinkPrefix = "velmora://relay/";
inline constexpr std::size_t kRelayDescriptorMax = 768;
inline constexpr std::size_t kRelayLinkMax = 1040;
inline constexpr uint64_t kRelayDescriptorWindow = 31'536'000;  // 365 days
inline constexpr uint64_t kRelayCertEarly = 86'400;

struct RelayDescriptor {
    std::vector<SocketAddr> addresses;
    std::string region;
    RelayCert cert;
    crypto::Ed25519Public identity_key{};
    TransportPk transport_key;
    uint64_t valid_from = 0;
    uint64_t valid_until = 0;
    uint16_t aux_port = 0;
    bool offers_forwarding = false;
    std::optional<SocketAddr> aux_ip;  // port 0
    Bytes raw;
    uint64_t relay_id = 0;
};

// First 8 bytes of BLAKE3(identity key), little-endian.
uint64_t relay_id_of(const crypto::Ed25519Public& identity_key);

// The certificate inside is checked against the build's trust roots.
WireResult<RelayDescriptor> parse_relay_descriptor(ByteView bytes, const TrustRoots& roots);
WireResult<RelayDescriptor> relay_link_text(std::string_view text, const TrustRoots& roots);
WireResult<void> relay_cert_matches(const crypto::Ed25519Public& identity_key,
                                    const TransportPk& transport_key, const RelayCert& cert);
// Whether the relay may be used at `now` (Unix seconds).
WireResult<void> check_relay_descriptor_at(const RelayDescriptor& d, uint64_t now);

}  // namespace velmora::wire
