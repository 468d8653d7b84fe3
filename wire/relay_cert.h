// The pinned trust roots of a build and the relay certificates signed by trust root 1.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "wire/signed.h"

namespace velmora::wire {

inline constexpr std::string_view kRelayCertLabel = "velmora/relay-cert/v1";
inline constexpr std::size_t kRelayCertSize = 161;
inline constexpr uint64_t kRelayCertMaxWindow = 2'592'000;  // 30 days

// Three Ed25519 keys: key 1 signs relay certificates, key 2 release records, key 0 is checked
// with the others. Their values are a build setting; no key is built into code.
struct TrustRoots {
    std::array<crypto::Ed25519Public, 3> keys{};
};

// A relay's Noise static public key (X25519).
struct TransportPk {
    ByteArray<32> bytes{};
    friend bool operator==(const TransportPk&, const TransportPk&) = default;
};
// "TransportPk(0abc0001..)": logs never show the whole key.
std::string debug_text(const TransportPk& k);

struct RelayCert {
    Bytes raw;
    TransportPk transport_key;
    crypto::Ed25519Public identity_key{};
    ByteArray<16> opaque{};
    uint64_t not_before = 0;
    uint64_t not_after = 0;
};

WireResult<void> check_trust_roots(const TrustRoots& roots);
WireResult<RelayCert> parse_relay_cert(ByteView bytes, const TrustRoots& roots);

}  // namespace velmora::wire
