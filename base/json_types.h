// The JSON readers' shared vocabulary, without the JSON library: the error every reader returns,
// the name table a plain enumeration specialises, and the pieces of the error texts. Headers that
// only declare readable types include this one; the readers themselves live in json_read.h and,
// for the API, in core/api/json.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::json {

// What went wrong, for callers that act on the kind; the text says it to people.
enum class ReadErrorKind : uint8_t {
    Other,
    InvalidType,
    InvalidValue,
    InvalidLength,
    MissingField,
    DuplicateField,
    UnknownVariant,
    Syntax,
};

// A reading failure; the text names the fault.
struct ReadError {
    std::string text;
    ReadErrorKind kind = ReadErrorKind::Other;
    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Specialise with `static constexpr std::array<std::string_view, N> names` (value i has name i).
template <class E>
struct EnumNames;

// Pieces of the descriptions of a value found ("integer `-1`", "null", ...), shared by every
// reader: "floating point `5.0`" (shortest
// form that reads back, whole numbers keep ".0"), `string "a\"b"` (quotes, backslashes and
// control characters escaped), and a list of names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string describe_float(double v);
std::string describe_string(std::string_view text);
std::string variant_list(std::span<const std::string_view> names);

}  // namespace velmora::json
