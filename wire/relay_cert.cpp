#include "wire/relay_cert.h"

#include <cstdio>

#include "base/try.h"

namespace velmora::wire {

std::string debug_text(const TransportPk& k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "TransportPk(%02x%02x%02x%02x..)", k.bytes[0], k.bytes[1],
                  k.bytes[2], k.bytes[3]);
    return buf;
}

WireResult<void> check_trust_roots(const TrustRoots& roots) {
    const auto& k = roots.keys;
    auto usable = [](const crypto::Ed25519Public& key) {
        bool zero = true;
        for (uint8_t b : key) zero = zero && b == 0;
        return !zero && valid_public_key(key).has_value();
    };
    bool ok = usable(k[0]) && usable(k[1]) && k[1] != k[0] && usable(k[2]) && k[2] != k[0] &&
              k[2] != k[1];
    if (!ok) return wire_fail(WireErrorKind::WeakTrustRoot);
    return {};
}

WireResult<RelayCert> parse_relay_cert(ByteView bytes, const TrustRoots& roots) {
    SignedReader r(bytes);
    VELMORA_TRY(version, r.u8());
    if (*version != 1) return wire_fail(WireError::version(*version));
    RelayCert cert;
    VELMORA_TRY(transport, r.array<32>());
    VELMORA_TRY(identity, r.array<32>());
    VELMORA_TRY(opaque, r.array<16>());
    VELMORA_TRY(not_before, r.be64());
    VELMORA_TRY(not_after, r.be64());
    std::size_t signed_len = r.position();
    VELMORA_TRY(sig, r.take(kSignatureSize));
    if (r.remaining() != 0) return wire_fail(WireErrorKind::BadLength);

    if (*not_after <= *not_before || *not_after - *not_before > kRelayCertMaxWindow)
        return wire_fail(WireErrorKind::RelayUncertified);
    VELMORA_TRY_VOID(check_trust_roots(roots));
    if (!valid_public_key(*identity)) return wire_fail(WireErrorKind::RelayUncertified);
    if (!verify_signed(roots.keys[1], kRelayCertLabel, bytes.first(signed_len), *sig))
        return wire_fail(WireErrorKind::RelayUncertified);

    cert.raw = to_bytes(bytes);
    cert.transport_key.bytes = *transport;
    cert.identity_key = *identity;
    cert.opaque = *opaque;
    cert.not_before = *not_before;
    cert.not_after = *not_after;
    return cert;
}

}  // namespace velmora::wire
