#include "wire/wire_error.h"

#include <array>
#include <cstdio>

namespace velmora::wire {
namespace {

struct Row {
    std::string_view name;
    std::string_view text;
};

constexpr std::array<Row, 27> kRows = {{
    {"WeakTrustRoot", "weak or placeholder trust root"},
    {"ClockSampleRejected", "relay clock sample rejected"},
    {"Truncated", "truncated"},
    {"BadLength", "bad length"},
    {"InvalidUtf8", "invalid UTF-8"},
    {"MalformedVersion", "malformed semantic version"},
    {"StaleSequence", "stale sequence"},
    {"NotYetValid", "not yet valid"},
    {"Version", "unknown version "},
    {"UnknownType", "unknown type "},
    {"PeerPredates", "the far side's wire revision predates this message"},
    {"TooLong", "field too long"},
    {"BadSignature", "bad signature"},
    {"SignerFailed", "signer failed: "},
    {"Decrypt", "decryption failed"},
    {"Dh", "Noise Diffie-Hellman rejected"},
    {"Noise", "Noise initialization or cipher failure"},
    {"NonceExhausted", "session nonce exhausted"},
    {"ForeignSession", "foreign session"},
    {"BadCookie", "bad cookie"},
    {"Replay", "replayed"},
    {"Expired", "expired"},
    {"RelayUncertified", "Relay has no valid Velmora certificate."},
    {"RelayCertExpired", "Relay certificate expired."},
    {"RelayKeyMismatch", "Relay certificate does not match its session key."},
    {"ClientUnknownReleaseKey", "client release key is unknown"},
    {"ClientRetiredRelease", "client release is retired"},
}};

std::string hex_byte(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

}  // namespace

std::string to_text(const WireError& e) {
    std::string out(kRows[static_cast<std::size_t>(e.kind)].text);
    switch (e.kind) {
        case WireErrorKind::Version:
            out += std::to_string(e.value);
            break;
        case WireErrorKind::UnknownType:
            out += hex_byte(e.value);
            break;
        case WireErrorKind::SignerFailed:
            out += e.text;
            break;
        default:
            break;
    }
    return out;
}

std::string debug_text(const WireError& e) {
    std::string out(kRows[static_cast<std::size_t>(e.kind)].name);
    switch (e.kind) {
        case WireErrorKind::Version:
        case WireErrorKind::UnknownType:
            out.push_back('(');
            out.append(std::to_string(e.value));
            out.push_back(')');
            break;
        case WireErrorKind::SignerFailed:
            out.push_back('(');
            out.append(e.text);
            out.push_back(')');
            break;
        default:
            break;
    }
    return out;
}

}  // namespace velmora::wire
