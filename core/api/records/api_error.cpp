#include "core/api/records/api_error.h"

#include <fmt/format.h>

#include <array>

#include "base/unicode.h"

namespace velmora::api {

namespace {

struct KindRow {
    std::string_view name;
    std::string_view pascal;
    PayloadClass payload;
    std::string_view text;  // the fixed sentence of a kind without message
};

// In declaration order; the reader lists the names in this order.
constexpr std::array<KindRow, 13> kKinds{{
    {"invalidInput", "InvalidInput", PayloadClass::Message, ""},
    {"unauthorized", "Unauthorized", PayloadClass::Message, ""},
    {"unlockDenied", "UnlockDenied", PayloadClass::Counters, ""},
    {"vaultLocked", "VaultLocked", PayloadClass::None, "vault locked"},
    {"notFound", "NotFound", PayloadClass::Message, ""},
    {"unreachable", "Unreachable", PayloadClass::Message, ""},
    {"noDirectPath", "NoDirectPath", PayloadClass::None, "No direct path"},
    {"unavailable", "Unavailable", PayloadClass::Message, ""},
    {"deviceKeyUnavailable", "DeviceKeyUnavailable", PayloadClass::None,
     "this device's key for the vault is not available right now"},
    {"addressHidden", "AddressHidden", PayloadClass::None,
     "this device hides its address, so it cannot make a link that carries it"},
    {"groupNotReady", "GroupNotReady", PayloadClass::Reason, ""},
    {"moderationLimit", "ModerationLimit", PayloadClass::Message, ""},
    {"internal", "Internal", PayloadClass::Message, ""},
}};

constexpr std::array<std::string_view, 13> kKindNames = [] {
    std::array<std::string_view, 13> out{};
    for (std::size_t i = 0; i < kKinds.size(); ++i) out[i] = kKinds[i].name;
    return out;
}();

constexpr std::array<std::string_view, 4> kReasonPascal{"CatchingUp", "Rejoining", "Paused",
                                                        "Left"};
constexpr std::array<std::string_view, 4> kReasonText{
    "This group is still catching up.",
    "This group is rejoining, so it cannot take that yet.",
    "This group is paused because it moved on without this device. Join it again with a new "
    "invite.",
    "You have left this group.",
};

const KindRow& row(ApiErrorKind k) {
    return kKinds[static_cast<std::size_t>(k)];
}

ApiError with_message(ApiErrorKind k, std::string_view message) {
    std::string m = unicode::valid_utf8(message) ? std::string(message)
                                                 : unicode::encode(unicode::decode(message));
    return ApiError{k, std::move(m)};
}

// Quotes a message for a log line: quotes, backslashes and control characters escaped, so that
// caller text can never start a line of its own.
std::string log_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

PayloadClass payload_class(ApiErrorKind k) {
    return row(k).payload;
}
std::span<const std::string_view> api_error_kind_names() {
    return kKindNames;
}
std::string_view api_error_kind_name(ApiErrorKind k) {
    return row(k).name;
}
std::string_view api_error_kind_pascal(ApiErrorKind k) {
    return row(k).pascal;
}

ApiError ApiError::invalid_input(std::string_view m) {
    return with_message(ApiErrorKind::InvalidInput, m);
}
ApiError ApiError::unauthorized(std::string_view m) {
    return with_message(ApiErrorKind::Unauthorized, m);
}
ApiError ApiError::unlock_denied(UnlockCounters c) {
    return ApiError{ApiErrorKind::UnlockDenied, c};
}
ApiError ApiError::vault_locked() {
    return ApiError{ApiErrorKind::VaultLocked, {}};
}
ApiError ApiError::not_found(std::string_view m) {
    return with_message(ApiErrorKind::NotFound, m);
}
ApiError ApiError::unreachable(std::string_view m) {
    return with_message(ApiErrorKind::Unreachable, m);
}
ApiError ApiError::no_direct_path() {
    return ApiError{ApiErrorKind::NoDirectPath, {}};
}
ApiError ApiError::unavailable(std::string_view m) {
    return with_message(ApiErrorKind::Unavailable, m);
}
ApiError ApiError::device_key_unavailable() {
    return ApiError{ApiErrorKind::DeviceKeyUnavailable, {}};
}
ApiError ApiError::address_hidden() {
    return ApiError{ApiErrorKind::AddressHidden, {}};
}
ApiError ApiError::group_not_ready(GroupNotReadyReason r) {
    return ApiError{ApiErrorKind::GroupNotReady, r};
}
ApiError ApiError::moderation_limit(std::string_view m) {
    return with_message(ApiErrorKind::ModerationLimit, m);
}
ApiError ApiError::internal(std::string_view m) {
    return with_message(ApiErrorKind::Internal, m);
}

std::string_view ApiError::message() const {
    if (const auto* m = std::get_if<std::string>(&payload)) return *m;
    return {};
}

std::string api_error_text(const ApiError& e) {
    if (const auto* m = std::get_if<std::string>(&e.payload)) return *m;
    if (const auto* c = std::get_if<UnlockCounters>(&e.payload))
        return fmt::format("unlock refused after {} failed attempts; retry in {} s", c->failures,
                           c->retry_after_s);
    if (const auto* r = std::get_if<GroupNotReadyReason>(&e.payload))
        return std::string(kReasonText[static_cast<std::size_t>(*r)]);
    return std::string(row(e.kind).text);
}

std::string diagnostic_text(const ApiError& e) {
    std::string name(row(e.kind).pascal);
    if (const auto* m = std::get_if<std::string>(&e.payload))
        return name + "(" + log_quoted(*m) + ")";
    if (const auto* c = std::get_if<UnlockCounters>(&e.payload))
        return fmt::format("{} {{ failures: {}, attempts_left: {}, retry_after_s: {} }}", name,
                           c->failures, c->attempts_left, c->retry_after_s);
    if (const auto* r = std::get_if<GroupNotReadyReason>(&e.payload))
        return name + "(" + std::string(kReasonPascal[static_cast<std::size_t>(*r)]) + ")";
    return name;
}

std::string trace_label(const ApiError& e) {
    std::string label(row(e.kind).name);
    if (const auto* r = std::get_if<GroupNotReadyReason>(&e.payload))
        label += "." + std::string(json::enum_name(*r));
    return label;
}

}  // namespace velmora::api
