// The error of every wire format and check, with its fixed display texts.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/try.h"

namespace velmora::wire {

enum class WireErrorKind : uint8_t {
    WeakTrustRoot,
    ClockSampleRejected,
    Truncated,
    BadLength,
    InvalidUtf8,
    MalformedVersion,
    StaleSequence,
    NotYetValid,
    Version,      // value: the version byte
    UnknownType,  // value: the type byte
    PeerPredates,
    TooLong,
    BadSignature,
    SignerFailed,  // text: what the signer said
    Decrypt,
    Dh,
    Noise,
    NonceExhausted,
    ForeignSession,
    BadCookie,
    Replay,
    Expired,
    RelayUncertified,
    RelayCertExpired,
    RelayKeyMismatch,
    ClientUnknownReleaseKey,
    ClientRetiredRelease,
};

struct WireError {
    WireErrorKind kind = WireErrorKind::Truncated;
    uint8_t value = 0;  // Version and UnknownType
    std::string text;   // SignerFailed

    static WireError version(uint8_t v) { return {WireErrorKind::Version, v, {}}; }
    static WireError unknown_type(uint8_t t) { return {WireErrorKind::UnknownType, t, {}}; }
    static WireError signer_failed(std::string_view why) {
        return {WireErrorKind::SignerFailed, 0, std::string(why)};
    }
    friend bool operator==(const WireError&, const WireError&) = default;
};

inline bool operator==(const WireError& e, WireErrorKind k) {
    return e.kind == k;
}

// The display text shown to users and in logs.
std::string to_text(const WireError& e);
// The variant name, with its value in parentheses for Version, UnknownType and SignerFailed.
std::string debug_text(const WireError& e);

template <class T>
using WireResult = std::expected<T, WireError>;

inline std::unexpected<WireError> wire_fail(WireErrorKind k) {
    return std::unexpected(WireError{k, 0, {}});
}
inline std::unexpected<WireError> wire_fail(WireError e) {
    return std::unexpected(std::move(e));
}

}  // namespace velmora::wire
