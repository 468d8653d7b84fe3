#include "core/api/json/texts.h"

#include <fmt/format.h>

namespace velmora::api::json {

std::string found_bool(bool v) {
    return v ? "boolean `true`" : "boolean `false`";
}
std::string found_integer(uint64_t v) {
    return fmt::format("integer `{}`", v);
}
std::string found_integer(int64_t v) {
    return fmt::format("integer `{}`", v);
}

ReadError invalid_type(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", found, expected),
            ReadErrorKind::InvalidType};
}
ReadError invalid_value(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", found, expected),
            ReadErrorKind::InvalidValue};
}
ReadError invalid_length(std::size_t n, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", n, expected),
            ReadErrorKind::InvalidLength};
}
ReadError missing_field(std::string_view key) {
    return {fmt::format("missing field `{}`", key), ReadErrorKind::MissingField};
}
ReadError duplicate_field(std::string_view key) {
    return {fmt::format("duplicate field `{}`", key), ReadErrorKind::DuplicateField};
}
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    return {
        fmt::format("unknown variant `{}`, expected {}", name, velmora::json::variant_list(names)),
        ReadErrorKind::UnknownVariant};
}
ReadError syntax_error(std::string_view what) {
    return {std::string(what), ReadErrorKind::Syntax};
}

std::string with_elements(std::string_view what, std::size_t n) {
    return fmt::format("{} with {} element{}", what, n, n == 1 ? "" : "s");
}
std::string elements_in_sequence(std::size_t n) {
    return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}

}  // namespace velmora::api::json
