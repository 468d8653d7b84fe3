// Whether a vault is there and open, and the state of the link to one relay, with JSON forms.
#pragma once

#include <cstdint>
#include <variant>

#include "base/json_read.h"

namespace velmora::model {

enum class VaultStatusView : uint8_t { None, Locked, Unlocked };

// Why the relay was not admitted.
enum class RelayAdmissionCode : uint8_t {
    UnknownReleaseKey,
    RetiredRelease,
    InvalidProof,
    NoManifest
};

// The outcome of checking a relay's certificate.
enum class RelayCertStatus : uint8_t {
    Uncertified,
    CertExpired,
    KeyMismatch,
    Expired,
    NotYetValid,
    ClockSampleRejected,
    Other,
};

struct RelayConnecting {
    friend bool operator==(const RelayConnecting&, const RelayConnecting&) = default;
};
struct RelayConnected {
    friend bool operator==(const RelayConnected&, const RelayConnected&) = default;
};
struct RelayDown {
    friend bool operator==(const RelayDown&, const RelayDown&) = default;
};
struct RelayClosed {
    friend bool operator==(const RelayClosed&, const RelayClosed&) = default;
};
struct RelayAdmissionFailed {
    RelayAdmissionCode code = RelayAdmissionCode::UnknownReleaseKey;
    friend bool operator==(const RelayAdmissionFailed&, const RelayAdmissionFailed&) = default;
};
struct RelayRejected {
    RelayCertStatus reason = RelayCertStatus::Uncertified;
    friend bool operator==(const RelayRejected&, const RelayRejected&) = default;
};
// JSON: an object tagged by "state", written with "state" first.
using RelayStatusView = std::variant<RelayConnecting, RelayConnected, RelayDown, RelayClosed,
                                     RelayAdmissionFailed, RelayRejected>;

}  // namespace velmora::model

namespace velmora::json {

template <>
struct EnumNames<model::VaultStatusView> {
    static constexpr std::array<std::string_view, 3> names{"none", "locked", "unlocked"};
};
template <>
struct EnumNames<model::RelayAdmissionCode> {
    static constexpr std::array<std::string_view, 4> names{"unknownReleaseKey", "retiredRelease",
                                                           "invalidProof", "noManifest"};
};
template <>
struct EnumNames<model::RelayCertStatus> {
    static constexpr std::array<std::string_view, 7> names{
        "uncertified", "certExpired",         "keyMismatch", "expired",
        "notYetValid", "clockSampleRejected", "other"};
};

template <>
struct Codec<model::RelayStatusView> {
    static constexpr std::array<std::string_view, 6> states{
        "connecting", "connected", "down", "closed", "admissionFailed", "rejected"};
    static ReadResult<model::RelayStatusView> read(const Json& j);
    template <class J>
    static J write(const model::RelayStatusView& v) {
        J out = J::object();
        out["state"] = std::string(states[v.index()]);
        if (auto* a = std::get_if<model::RelayAdmissionFailed>(&v))
            out["code"] = json::write<J>(a->code);
        if (auto* r = std::get_if<model::RelayRejected>(&v))
            out["reason"] = json::write<J>(r->reason);
        return out;
    }
};

}  // namespace velmora::json
