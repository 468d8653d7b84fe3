// The error of every node API call: one of thirteen kinds with, by kind, a message for people,
// the counters of a refused unlock, the reason a group cannot act yet, or nothing. Its JSON form
// is adjacently tagged: {"kind":"notFound","message":"..."}, and the four kinds without payload
// have no "message" key at all. Read back only from text (a companion device's call answers and
// the repeat ledger), with every error text carrying its position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/json/kit.h"

namespace velmora::api {

enum class ApiErrorKind : uint8_t {
    InvalidInput,
    Unauthorized,
    UnlockDenied,
    VaultLocked,
    NotFound,
    Unreachable,
    NoDirectPath,
    Unavailable,
    DeviceKeyUnavailable,
    AddressHidden,
    GroupNotReady,
    ModerationLimit,
    Internal,
};

// The counters of a refused unlock.
struct UnlockCounters {
    uint32_t failures = 0;       // failed attempts counted so far
    uint8_t attempts_left = 0;   // 0 when none remain
    uint64_t retry_after_s = 0;  // wait before the next attempt is taken
    VEL_API_RECORD(UnlockCounters, (failures, "failures"), (attempts_left, "attemptsLeft"),
                   (retry_after_s, "retryAfterS"));
    friend bool operator==(const UnlockCounters&, const UnlockCounters&) = default;
};

enum class GroupNotReadyReason : uint8_t { CatchingUp, Rejoining, Paused, Left };
VEL_API_ENUM(GroupNotReadyReason, "catchingUp", "rejoining", "paused", "left");

struct ApiError {
    using Payload = std::variant<std::monostate, std::string, UnlockCounters, GroupNotReadyReason>;
    ApiErrorKind kind = ApiErrorKind::Internal;
    Payload payload;

    // One factory per kind. Messages that are not valid UTF-8 (operating-system text such as a
    // file name) have each malformed byte replaced by U+FFFD here, so every reply is valid JSON.
    static ApiError invalid_input(std::string_view message);
    static ApiError unauthorized(std::string_view message);
    static ApiError unlock_denied(UnlockCounters counters);
    static ApiError vault_locked();
    static ApiError not_found(std::string_view message);
    static ApiError unreachable(std::string_view message);
    static ApiError no_direct_path();
    static ApiError unavailable(std::string_view message);
    static ApiError device_key_unavailable();
    static ApiError address_hidden();
    static ApiError group_not_ready(GroupNotReadyReason reason);
    static ApiError moderation_limit(std::string_view message);
    static ApiError internal(std::string_view message);

    // The message of a message kind; empty otherwise.
    std::string_view message() const;

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The kind's JSON name ("notFound") and Pascal name ("NotFound").
std::string_view api_error_kind_name(ApiErrorKind k);
std::string_view api_error_kind_pascal(ApiErrorKind k);

// What people see: the message, or the kind's fixed sentence.
std::string api_error_text(const ApiError& e);
// For log records: `NotFound("x")` with the message escaped (no line breaks),
// `GroupNotReady(Paused)`, `UnlockDenied { failures: 7, attempts_left: 0, retry_after_s: 30 }`, or
// the Pascal name alone.
std::string diagnostic_text(const ApiError& e);
// For the security trace: the JSON name, `groupNotReady.paused`; never a message or counters.
std::string trace_label(const ApiError& e);

}  // namespace velmora::api

namespace velmora::api::json {

template <>
struct Custom<ApiError> {
    static constexpr std::string_view kEnum = "adjacently tagged enum ApiError";

    template <class Out>
    static void write(const ApiError& e, Out& out) {
        out.begin_object();
        out.key("kind");
        out.string(api_error_kind_name(e.kind));
        std::visit(
            [&](const auto& p) {
                using P = std::remove_cvref_t<decltype(p)>;
                if constexpr (!std::is_same_v<P, std::monostate>) {
                    out.key("message");
                    json::write(p, out);
                }
            },
            e.payload);
        out.end_object();
    }

    template <class In>
    static ReadResult<ApiError> read(In& in);
};

}  // namespace velmora::api::json

#include "core/api/records/api_error_read.h"
