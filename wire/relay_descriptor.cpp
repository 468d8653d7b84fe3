#include "wire/relay_descriptor.h"

#include "base/try.h"
#include "platform/crypto/blake3.h"

namespace velmora::wire {

uint64_t relay_id_of(const crypto::Ed25519Public& identity_key) {
    auto h = crypto::blake3(identity_key);
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = (id << 8) | h[static_cast<std::size_t>(i)];
    return id;
}

WireResult<void> relay_cert_matches(const crypto::Ed25519Public& identity_key,
                                    const TransportPk& transport_key, const RelayCert& cert) {
    if (cert.transport_key != transport_key || cert.identity_key != identity_key)
        return wire_fail(WireErrorKind::RelayKeyMismatch);
    return {};
}

WireResult<RelayDescriptor> parse_relay_descriptor(ByteView bytes, const TrustRoots& roots) {
    if (bytes.size() > kRelayDescriptorMax) return wire_fail(WireErrorKind::TooLong);
    SignedReader r(bytes);
    VELMORA_TRY(version, r.u8());
    if (*version != 1) return wire_fail(WireError::version(*version));
    RelayDescriptor d;
    VELMORA_TRY(identity, r.array<32>());
    VELMORA_TRY(transport, r.array<32>());
    VELMORA_TRY(count, signed_codec_take(r, 4));
    for (uint64_t i = 0; i < *count; ++i) {
        VELMORA_TRY(a, signed_codec_socket_addr(r));
        d.addresses.push_back(*a);
    }
    VELMORA_TRY(aux_port, r.be16());
    VELMORA_TRY(presence, r.u8());
    if (*presence == 1) {
        VELMORA_TRY(ip, signed_codec_ip(r));
        d.aux_ip = *ip;
    } else if (*presence != 0) {
        return wire_fail(WireErrorKind::BadLength);
    }
    VELMORA_TRY(region, signed_codec_str(r, 16));
    VELMORA_TRY(forwarding, r.u8());
    if (*forwarding > 1) return wire_fail(WireErrorKind::BadLength);
    VELMORA_TRY(valid_from, r.be64());
    VELMORA_TRY(valid_until, r.be64());
    VELMORA_TRY(cert_bytes, r.take(kRelayCertSize));
    std::size_t signed_len = r.position();
    VELMORA_TRY(sig, r.take(kSignatureSize));
    if (r.remaining() != 0) return wire_fail(WireErrorKind::BadLength);
    if (*valid_until < *valid_from || *valid_until - *valid_from != kRelayDescriptorWindow)
        return wire_fail(WireErrorKind::BadLength);
    VELMORA_TRY(cert, parse_relay_cert(*cert_bytes, roots));
    d.identity_key = *identity;
    d.transport_key.bytes = *transport;
    VELMORA_TRY(match, relay_cert_matches(d.identity_key, d.transport_key, *cert));
    VELMORA_TRY(verified,
                verify_signed(*identity, kRelayDescriptorLabel, bytes.first(signed_len), *sig));

    d.cert = std::move(*cert);
    d.region = std::string(*region);
    d.valid_from = *valid_from;
    d.valid_until = *valid_until;
    d.aux_port = *aux_port;
    d.offers_forwarding = *forwarding == 1;
    d.raw = to_bytes(bytes);
    d.relay_id = relay_id_of(d.identity_key);
    return d;
}

WireResult<RelayDescriptor> relay_link_text(std::string_view text, const TrustRoots& roots) {
    if (text.size() > kRelayLinkMax) return wire_fail(WireErrorKind::TooLong);
    if (!text.starts_with(kRelayLinkPrefix)) return wire_fail(WireErrorKind::BadLength);
    VELMORA_TRY(bytes, wire_base64url_decode(text.substr(kRelayLinkPrefix.size())));
    return parse_relay_descriptor(*bytes, roots);
}

WireResult<void> check_relay_descriptor_at(const RelayDescriptor& d, uint64_t now) {
    if (now >= d.valid_until) return wire_fail(WireErrorKind::Expired);
    if (auto m = relay_cert_matches(d.identity_key, d.transport_key, d.cert); !m) return m;
    uint64_t earliest =
        d.cert.not_before >= kRelayCertEarly ? d.cert.not_before - kRelayCertEarly : 0;
    if (now < earliest) return wire_fail(WireErrorKind::RelayUncertified);
    if (now >= d.cert.not_after) return wire_fail(WireErrorKind::RelayCertExpired);
    return {};
}

}  // namespace velmora::wire
