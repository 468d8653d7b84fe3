#include "wire/signed.h"

#include <sodium.h>

#include <array>

#include "base/base64.h"
#include "base/codec.h"
#include "base/try.h"

namespace velmora::wire {

WireResult<ByteView> SignedReader::take(std::size_t n) {
    if (n > remaining()) return wire_fail(WireErrorKind::Truncated);
    ByteView v = bytes_.subspan(pos_, n);
    pos_ += n;
    return v;
}

WireResult<uint8_t> SignedReader::u8() {
    VELMORA_TRY(v, take(1));
    return (*v)[0];
}

namespace {
uint64_t read_be(ByteView v) {
    uint64_t x = 0;
    for (uint8_t b : v) x = (x << 8) | b;
    return x;
}
}  // namespace

WireResult<uint16_t> SignedReader::be16() {
    VELMORA_TRY(v, take(2));
    return static_cast<uint16_t>(read_be(*v));
}
WireResult<uint32_t> SignedReader::be32() {
    VELMORA_TRY(v, take(4));
    return static_cast<uint32_t>(read_be(*v));
}
WireResult<uint64_t> SignedReader::be64() {
    VELMORA_TRY(v, take(8));
    return read_be(*v);
}

namespace {
WireResult<uint64_t> read_varint(SignedReader& r) {
    VELMORA_TRY(first, r.u8());
    std::size_t len = std::size_t{1} << (*first >> 6);
    uint64_t v = *first & 0x3f;
    VELMORA_TRY(rest, r.take(len - 1));
    for (uint8_t b : *rest) v = (v << 8) | b;
    return v;
}
}  // namespace

WireResult<uint64_t> signed_codec_take(SignedReader& r, uint64_t maximum) {
    auto v = read_varint(r);
    if (!v) return v;
    if (*v > maximum) return wire_fail(WireErrorKind::TooLong);
    return v;
}

WireResult<std::string_view> signed_codec_str(SignedReader& r, uint64_t maximum) {
    VELMORA_TRY(n, signed_codec_take(r, maximum));
    VELMORA_TRY(bytes, r.take(static_cast<std::size_t>(*n)));
    if (!is_utf8(*bytes)) return wire_fail(WireErrorKind::InvalidUtf8);
    return as_text(*bytes);
}

WireResult<SocketAddr> signed_codec_ip(SignedReader& r) {
    VELMORA_TRY(family, r.u8());
    if (*family == 4) {
        VELMORA_TRY(a, r.array<4>());
        return SocketAddr::v4(*a, 0);
    }
    if (*family == 6) {
        VELMORA_TRY(a, r.array<16>());
        return SocketAddr::v6(*a, 0);
    }
    return wire_fail(WireErrorKind::BadLength);
}

WireResult<SocketAddr> signed_codec_socket_addr(SignedReader& r) {
    auto ip = signed_codec_ip(r);
    if (!ip) return ip;
    VELMORA_TRY(port, r.be16());
    ip->port = *port;
    return ip;
}

WireResult<void> signed_codec_zero_rest(SignedReader& r) {
    auto rest = r.take(r.remaining());
    for (uint8_t b : *rest)
        if (b != 0) return wire_fail(WireErrorKind::BadLength);
    return {};
}

WireResult<uint64_t> relay_msg_count(SignedReader& r, std::size_t end, std::size_t element_size,
                                     std::size_t trailing) {
    if (r.position() > kRelayMsgMax) return wire_fail(WireErrorKind::BadLength);
    std::size_t room = kRelayMsgMax - r.position();
    if (room < trailing + 1) return wire_fail(WireErrorKind::BadLength);
    uint64_t allowed = (room - trailing - 1) / element_size;
    auto count = read_varint(r);
    if (!count) return count;
    if (*count > allowed) return wire_fail(WireErrorKind::TooLong);
    // count <= allowed < 1171, so count * element_size + trailing cannot overflow here.
    uint64_t need = *count * element_size + trailing;
    if (r.position() > end) return wire_fail(WireErrorKind::BadLength);
    if (need > end - r.position()) return wire_fail(WireErrorKind::Truncated);
    return count;
}

void SignedWriter::be16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
}
void SignedWriter::be32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
}
void SignedWriter::be64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
}
void SignedWriter::varint(uint64_t v) {
    if (v < (1u << 6)) {
        u8(static_cast<uint8_t>(v));
    } else if (v < (1u << 14)) {
        be16(static_cast<uint16_t>(v | 0x4000));
    } else if (v < (uint64_t{1} << 30)) {
        be32(static_cast<uint32_t>(v | 0x80000000u));
    } else {
        be64(v | (uint64_t{3} << 62));
    }
}
void SignedWriter::str(std::string_view s) {
    varint(s.size());
    bytes(as_bytes(s));
}
void SignedWriter::ip(const SocketAddr& a) {
    u8(a.is_v4() ? 4 : 6);
    bytes(a.ip_bytes());
}
void SignedWriter::socket_addr(const SocketAddr& a) {
    ip(a);
    be16(a.port);
}

// ---- Signatures ----

WireResult<crypto::Ed25519Public> valid_public_key(ByteView key) {
    // Refuses bytes that are no point and points of small order (and, being libsodium's check,
    // points outside the prime-order subgroup, which no honest key generator yields).
    if (key.size() != 32 || sodium_init() < 0 ||
        crypto_core_ed25519_is_valid_point(key.data()) != 1)
        return wire_fail(WireErrorKind::BadSignature);
    crypto::Ed25519Public out{};
    std::copy(key.begin(), key.end(), out.begin());
    return out;
}

WireResult<void> verify_signed(ByteView key, std::string_view label, ByteView message,
                               ByteView signature) {
    VELMORA_TRY(pk, valid_public_key(key));
    Bytes buf = concat({as_bytes(label), message});
    if (!crypto::ed25519_verify(*pk, buf, signature)) return wire_fail(WireErrorKind::BadSignature);
    return {};
}

crypto::Ed25519Signature sign_labelled(const crypto::Ed25519KeyPair& key, std::string_view label,
                                       ByteView message) {
    Bytes buf = concat({as_bytes(label), message});
    return crypto::ed25519_sign(key, buf);
}

namespace {
constexpr std::array<std::string_view, kSignDomainCount> kDomainLabels = {
    "velmora/intent/v1",
    "velmora/bind/v1",
    "velmora/ticket-m/v1",
    "velmora/dm-static/v1",
    "velmora/blob-sig/v1",
    "velmora/directory-cert/v1",
    "velmora/group-confirm/v1",
    "velmora/admission-status/v1",
    "velmora/voice-mod-mute/v1",
    "velmora/has-blob/v1",
    "velmora/blob-holder/v1",
    "velmora/device-cert/v1",
    "velmora/smoke-bind/v1",
    "velmora/smoke-enroll/v1",
    "velmora/smoke-cluster-seal/v1",
    "velmora/smoke-wipe/v1",
    "velmora/slot-cert/v1",
    "velmora/slot-possession/v1",
    "velmora/smoke-fence/v2",
    "velmora/slot-floor/v1",
    "velmora/smoke-removed/v1",
    "velmora/dm-withdraw/v1",
    "velmora/sentinel-report/v1",
    "velmora/statement/v1",
};
}  // namespace

std::string_view sign_domain_label(SignDomain d) {
    return kDomainLabels[static_cast<std::size_t>(d)];
}

crypto::Ed25519Signature sign_domain(const crypto::Ed25519KeyPair& key, SignDomain d,
                                     ByteView message) {
    return sign_labelled(key, sign_domain_label(d), message);
}

bool verify_domain_signature(const crypto::Ed25519Public& key, SignDomain d, ByteView message,
                             ByteView signature) {
    Bytes buf = concat({as_bytes(sign_domain_label(d)), message});
    return crypto::ed25519_verify(key, buf, signature);
}

std::string wire_base64url_encode(ByteView bytes) {
    return base64url_encode(bytes);
}

WireResult<Bytes> wire_base64url_decode(std::string_view text) {
    auto b = base64url_decode(text);
    if (!b) return wire_fail(WireErrorKind::BadLength);
    return std::move(*b);
}

}  // namespace velmora::wire
