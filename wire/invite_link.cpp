#include "wire/invite_link.h"

#include "base/codec.h"
#include "base/try.h"
#include "base/unicode.h"
#include "platform/crypto/blake3.h"
#include "wire/signed.h"

namespace velmora::wire {

WireResult<InviteLinkRecord> decode_wire_record(ByteView b) {
    if (b.empty()) return wire_fail(WireErrorKind::Truncated);
    if (b[0] != 1) return wire_fail(WireError::version(b[0]));
    if (b.size() < 2) return wire_fail(WireErrorKind::Truncated);
    uint8_t flags = b[1];
    if (flags > 7 || (flags & 3) == 3) return wire_fail(WireErrorKind::BadLength);
    if (b.size() < 18) return wire_fail(WireErrorKind::Truncated);
    InviteLinkRecord rec;
    rec.kind = static_cast<InviteKind>(flags & 3);
    rec.seed = Secret<16>(b.subspan(2, 16));
    std::size_t pos = 18;
    if (rec.kind != InviteKind::Contact) {
        if (b.size() < 26) return wire_fail(WireErrorKind::Truncated);
        uint64_t c = 0;
        for (int i = 7; i >= 0; --i) c = (c << 8) | b[18 + static_cast<std::size_t>(i)];
        rec.commitment = c;
        pos = 26;
    }
    std::size_t left = b.size() - pos;
    if (!(flags & 4)) {
        if (left != 0) return wire_fail(WireErrorKind::BadLength);
        return rec;
    }
    if (left <= 8) return wire_fail(WireErrorKind::Truncated);
    RelayHint hint;
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(pos), 8, hint.relay_tag.begin());
    pos += 8;
    std::size_t len = b[pos++];
    if (b.size() - pos < len + 2) return wire_fail(WireErrorKind::Truncated);
    ByteView host = b.subspan(pos, len);
    if (!is_utf8(host)) return wire_fail(WireErrorKind::InvalidUtf8);
    if (len == 0 || len > kInviteHostMax) return wire_fail(WireErrorKind::BadLength);
    pos += len;
    hint.host = std::string(as_text(host));
    hint.port = static_cast<uint16_t>((b[pos] << 8) | b[pos + 1]);
    pos += 2;
    if (pos != b.size()) return wire_fail(WireErrorKind::BadLength);
    rec.hint = std::move(hint);
    return rec;
}

Bytes encode_invite_record(const InviteLinkRecord& r) {
    bool hint = r.hint && !r.hint->host.empty() && r.hint->host.size() <= kInviteHostMax;
    SignedWriter w;
    w.u8(1);
    w.u8(static_cast<uint8_t>(static_cast<uint8_t>(r.kind) | (hint ? 4 : 0)));
    w.bytes(r.seed.view());
    if (r.kind != InviteKind::Contact) {
        uint64_t c = r.commitment.value_or(0);
        for (int i = 0; i < 8; ++i) w.u8(static_cast<uint8_t>(c >> (8 * i)));
    }
    if (hint) {
        w.bytes(r.hint->relay_tag);
        w.u8(static_cast<uint8_t>(r.hint->host.size()));
        w.bytes(as_bytes(r.hint->host));
        w.be16(r.hint->port);
    }
    return w.take();
}

std::string invite_link_text(const InviteLinkRecord& r) {
    Bytes b = encode_invite_record(r);
    std::string text(r.kind == InviteKind::Contact ? kDmLinkPrefix : kJoinLinkPrefix);
    text += wire_base64url_encode(b);
    secure_wipe(b);
    return text;
}

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches "velmora://" in any ASCII case, then the rest of the prefix exactly.
bool strip_link_prefix(std::string_view& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = i < 10 ? ascii_lower(text[i]) : text[i];
        if (c != prefix[i]) return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

WireResult<InviteLinkRecord> parse_link(std::string_view text) {
    text = unicode::trim_white_space(text);
    if (text.empty()) return wire_fail(WireErrorKind::Truncated);
    std::string_view payload = text;
    bool join;
    if (strip_link_prefix(payload, kJoinLinkPrefix)) {
        join = true;
    } else if (strip_link_prefix(payload, kDmLinkPrefix)) {
        join = false;
    } else if (text.starts_with("https://")) {
        std::string_view rest = text.substr(8);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0 || slash > kInviteHostMax ||
            rest.substr(slash + 1, 2) != "j/")
            return wire_fail(WireErrorKind::BadLength);
        payload = rest.substr(slash + 3);
        join = true;
    } else {
        return wire_fail(WireErrorKind::BadLength);
    }
    if (payload.empty()) return wire_fail(WireErrorKind::Truncated);
    // No record is longer than 290 bytes: refuse a longer text before decoding any of it.
    if (payload.size() > kInvitePayloadMax) return wire_fail(WireErrorKind::TooLong);
    VELMORA_TRY(bytes, wire_base64url_decode(payload));
    auto rec = decode_wire_record(*bytes);
    secure_wipe(*bytes);
    if (!rec) return rec;
    if (join == (rec->kind == InviteKind::Contact)) return wire_fail(WireErrorKind::BadLength);
    return rec;
}

std::expected<InviteLinkRecord, std::string> parse_invite_link(std::string_view text) {
    auto r = parse_link(text);
    if (!r) return std::unexpected(std::string(kNotALinkText));
    return std::move(*r);
}

uint64_t invite_commitment(const ByteArray<32>& a, const ByteArray<32>& b, const ByteArray<32>& c) {
    crypto::Blake3 h;
    h.update(as_bytes(kInviteCommitLabel));
    h.update(a);
    h.update(b);
    h.update(c);
    auto d = h.finalize();
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d[static_cast<std::size_t>(i)];
    return v;
}

}  // namespace velmora::wire
