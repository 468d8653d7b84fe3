// The small JSON kit every record and API reader shares: non-throwing readers over parsed
// nlohmann values, and writers that give a value (members in byte order) or text (members in
// declaration order).
//
// A record declares its fields once:
//
//     struct Thing {
//         bool on = false;
//         std::string name;
//         static constexpr auto json_fields() {
//             return std::tuple{json::field("on", &Thing::on), json::field("name", &Thing::name)};
//         }
//     };
//
// and reads from an object (members in any order, unknown members skipped, the first missing
// field named in declaration order; a std::optional field may be missing and reads as absent)
// or from an array of exactly as many values in declaration order. A plain enumeration
// specialises `json::EnumNames` and reads from "Name" or {"Name":null}. Anything else
// specialises `json::Codec<T>` with `read` and `write`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json_types.h"
#include "base/secret.h"
#include "base/try.h"

namespace velmora::json {

using Json = nlohmann::json;                 // values: members in byte order of their names
using OrderedJson = nlohmann::ordered_json;  // text writers: members in declaration order

// What a value is, for error texts ("string \"x\"", "integer `-1`", "null", ...).
std::string describe(const Json& j);

ReadError invalid_type(const Json& got, std::string_view expected);
ReadError invalid_value(const Json& got, std::string_view expected);
ReadError invalid_length(std::size_t got, std::string_view expected);
ReadError missing_field(std::string_view name);
ReadError unknown_variant(std::string_view got, std::span<const std::string_view> names);

// Parses JSON text without throwing (malformed text and invalid UTF-8 are errors).
ReadResult<Json> parse(std::string_view text);
// JSON text of a value; invalid UTF-8 inside strings is replaced, never thrown.
std::string dump(const Json& j);
std::string dump(const OrderedJson& j);

// ---- declarations ----

template <class C, class M>
struct Field {
    std::string_view name;
    M C::*member;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
    return {name, member};
}

// Specialise for irregular types: `static ReadResult<T> read(const Json&)` and
// `template <class J> static J write(const T&)`.
template <class T>
struct Codec;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

template <class T>
concept Record = requires {
    T::json_fields();
};
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
    EnumNames<E>::names;
};

}  // namespace detail

template <class T>
ReadResult<T> read(const Json& j);
template <class J = Json, class T>
J write(const T& v);

// ---- primitives ----

ReadResult<bool> read_bool(const Json& j);
ReadResult<uint64_t> read_u64_max(const Json& j, uint64_t max, std::string_view what);
ReadResult<int64_t> read_i64(const Json& j);
ReadResult<std::string> read_string(const Json& j);

// The variant index named by `j`: a string equal to a name, or an object with exactly one
// member whose name is a name and whose value is null.
ReadResult<std::size_t> read_unit_variant(const Json& j, std::span<const std::string_view> names);

template <class E>
requires detail::NamedEnum<E> std::string_view enum_name(E e) {
    const auto& names = EnumNames<E>::names;
    auto i = static_cast<std::size_t>(e);
    return i < names.size() ? names[i] : std::string_view("?");
}

// ---- records ----

template <class T>
requires detail::Record<T> ReadResult<T> read_record(const Json& j) {
    constexpr auto fields = T::json_fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    T out{};
    std::optional<ReadError> err;
    if (j.is_object()) {
        std::array<bool, n> seen{};
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (err) return;
                        auto it = j.find(std::string(f.name));
                        if (it != j.end()) {
                            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                            auto v = read<M>(*it);
                            if (!v)
                                err = ReadError{"field `" + std::string(f.name) +
                                                "`: " + v.error().text};
                            else
                                out.*(f.member) = std::move(*v), seen[i] = true;
                        } else if constexpr (detail::is_optional<std::remove_cvref_t<
                                                 decltype(out.*(f.member))>>::value) {
                            seen[i] = true;
                        }
                        ++i;
                    }(),
                    ...);
            },
            fields);
        if (err) return std::unexpected(*err);
        i = 0;
        std::apply(
            [&](const auto&... f) {
                ((!err && !seen[i] ? (err = missing_field(f.name), 0) : 0, ++i), ...);
            },
            fields);
        if (err) return std::unexpected(*err);
        return out;
    }
    if (j.is_array()) {
        if (j.size() != n)
            return std::unexpected(
                invalid_length(j.size(), "struct with " + std::to_string(n) + " elements"));
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (err) return;
                        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                        auto v = read<M>(j[i]);
                        if (!v)
                            err =
                                ReadError{"field `" + std::string(f.name) + "`: " + v.error().text};
                        else
                            out.*(f.member) = std::move(*v);
                        ++i;
                    }(),
                    ...);
            },
            fields);
        if (err) return std::unexpected(*err);
        return out;
    }
    return std::unexpected(invalid_type(j, "struct"));
}

template <class J, class T>
requires detail::Record<T> J write_record(const T& v) {
    J out = J::object();
    std::apply(
        [&](const auto&... f) { ((out[std::string(f.name)] = write<J>(v.*(f.member))), ...); },
        T::json_fields());
    return out;
}

// ---- dispatch ----

template <class T>
ReadResult<T> read(const Json& j) {
    if constexpr (std::is_same_v<T, bool>) {
        return read_bool(j);
    } else if constexpr (std::is_unsigned_v<T>) {
        VELMORA_TRY(v, read_u64_max(j, std::numeric_limits<T>::max(), "an unsigned integer"));
        return static_cast<T>(*v);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return read_i64(j);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(j);
    } else if constexpr (detail::is_optional<T>::value) {
        if (j.is_null()) return T{};
        VELMORA_TRY(v, read<typename T::value_type>(j));
        return T{std::move(*v)};
    } else if constexpr (detail::is_vector<T>::value) {
        if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
        T out;
        out.reserve(j.size());
        for (const auto& e : j) {
            VELMORA_TRY(v, read<typename T::value_type>(e));
            out.push_back(std::move(*v));
        }
        return out;
    } else if constexpr (detail::is_string_map<T>::value) {
        if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
        T out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            VELMORA_TRY(v, read<typename T::mapped_type>(it.value()));
            out.emplace(it.key(), std::move(*v));
        }
        return out;
    } else if constexpr (detail::NamedEnum<T>) {
        VELMORA_TRY(i, read_unit_variant(j, EnumNames<T>::names));
        return static_cast<T>(*i);
    } else if constexpr (detail::Record<T>) {
        return read_record<T>(j);
    } else {
        return Codec<T>::read(j);
    }
}

template <class J, class T>
J write(const T& v) {
    if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> ||
                  std::is_same_v<T, std::string>) {
        return J(v);
    } else if constexpr (detail::is_optional<T>::value) {
        return v ? write<J>(*v) : J(nullptr);
    } else if constexpr (detail::is_vector<T>::value) {
        J out = J::array();
        for (const auto& e : v) out.push_back(write<J>(e));
        return out;
    } else if constexpr (detail::is_string_map<T>::value) {
        J out = J::object();
        for (const auto& [k, e] : v) out[k] = write<J>(e);
        return out;
    } else if constexpr (detail::NamedEnum<T>) {
        return J(std::string(enum_name(v)));
    } else if constexpr (detail::Record<T>) {
        return write_record<J>(v);
    } else {
        return Codec<T>::template write<J>(v);
    }
}

// Reads a value from JSON text.
template <class T>
ReadResult<T> read_text(std::string_view text) {
    VELMORA_TRY(j, parse(text));
    return read<T>(*j);
}

// JSON text with members in declaration order.
template <class T>
std::string write_text(const T& v) {
    return dump(write<OrderedJson>(v));
}

// A secret text: read from a JSON string into wiped memory; a reading error never shows the
// value, whatever it was.
template <>
struct Codec<SecretString> {
    static ReadResult<SecretString> read(const Json& j) {
        if (!j.is_string())
            return std::unexpected(ReadError{"invalid type: expected a secret string"});
        return SecretString(j.get_ref<const std::string&>());
    }
    template <class J>
    static J write(const SecretString& v) {
        return J(std::string(v.view()));
    }
};

// ---- tagged unions ----

// Reads the tag of an internally tagged object ({"kind":"store","url":...}) or of an array whose
// first element is the tag; the index into `names`.
ReadResult<std::size_t> read_tag(const Json& j, std::string_view tag_key,
                                 std::span<const std::string_view> names);

// The payload member of a tagged value: `key` of an object, or element 1 of an array.
ReadResult<const Json*> tagged_member(const Json& j, std::string_view key);

}  // namespace velmora::json
