// The one wording table of the API readers: every error a reader returns is built here, so that
// each template ("invalid type: {}, expected {}", "missing field `{}`", ...) is written once.
// Descriptions of the value found come from the caller, which knows its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json_types.h"

namespace velmora::api::json {

using velmora::json::ReadError;
using velmora::json::ReadErrorKind;
using velmora::json::ReadResult;

// Descriptions of a value found.
std::string found_bool(bool v);
std::string found_integer(uint64_t v);
std::string found_integer(int64_t v);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundUnitVariant = "unit variant";

ReadError invalid_type(std::string_view found, std::string_view expected);
ReadError invalid_value(std::string_view found, std::string_view expected);
ReadError invalid_length(std::size_t n, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names);
ReadError syntax_error(std::string_view what);

// "struct X with 3 elements", "... with 1 element".
std::string with_elements(std::string_view what, std::size_t n);
// "3 elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kNewtypeVariant = "newtype variant";
inline constexpr std::string_view kTupleVariant = "tuple variant";
inline constexpr std::string_view kStructVariant = "struct variant";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";

// Syntax errors of the text parser.
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";

}  // namespace velmora::api::json
