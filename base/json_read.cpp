#include "base/json_read.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace velmora::json {

std::string describe_float(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string digits(buf, ec == std::errc() ? end : buf);
    bool whole = std::isfinite(v) && digits.find_first_of(".e") == std::string::npos;
    return "floating point `" + digits + (whole ? ".0`" : "`");
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", u);
                else
                    out += c;
        }
    }
    return out + "\"";
}

std::string variant_list(std::span<const std::string_view> names) {
    if (names.empty()) return "no variant";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) list += ", ";
        list += fmt::format("`{}`", names[i]);
    }
    return list;
}

std::string describe(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", j.get_ref<const bool&>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", j.get_ref<const Json::number_unsigned_t&>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", j.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_float:
            return describe_float(j.get_ref<const Json::number_float_t&>());
        case Json::value_t::string:
            return describe_string(j.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

ReadError invalid_type(const Json& got, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(got), expected),
            ReadErrorKind::InvalidType};
}

ReadError invalid_value(const Json& got, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(got), expected),
            ReadErrorKind::InvalidValue};
}

ReadError invalid_length(std::size_t got, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", got, expected),
            ReadErrorKind::InvalidLength};
}

ReadError missing_field(std::string_view name) {
    return {fmt::format("missing field `{}`", name), ReadErrorKind::MissingField};
}

ReadError unknown_variant(std::string_view got, std::span<const std::string_view> names) {
    return {fmt::format("unknown variant `{}`, expected {}", got, variant_list(names)),
            ReadErrorKind::UnknownVariant};
}

ReadResult<Json> parse(std::string_view text) {
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::unexpected(ReadError{"malformed JSON text"});
    return j;
}

std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dump(const OrderedJson& j) {
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

ReadResult<bool> read_bool(const Json& j) {
    if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
    return j.get_ref<const bool&>();
}

ReadResult<uint64_t> read_u64_max(const Json& j, uint64_t max, std::string_view what) {
    if (j.is_number_unsigned()) {
        uint64_t v = j.get_ref<const Json::number_unsigned_t&>();
        if (v > max) return std::unexpected(invalid_value(j, what));
        return v;
    }
    if (j.is_number_integer()) {  // signed storage: built in code, or negative from text
        int64_t v = j.get_ref<const Json::number_integer_t&>();
        if (v < 0 || static_cast<uint64_t>(v) > max) return std::unexpected(invalid_value(j, what));
        return static_cast<uint64_t>(v);
    }
    return std::unexpected(invalid_type(j, what));
}

ReadResult<int64_t> read_i64(const Json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned())
        return j.get_ref<const Json::number_integer_t&>();
    if (j.is_number_unsigned()) {
        uint64_t v = j.get_ref<const Json::number_unsigned_t&>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::unexpected(invalid_value(j, "i64"));
        return static_cast<int64_t>(v);
    }
    return std::unexpected(invalid_type(j, "i64"));
}

ReadResult<std::string> read_string(const Json& j) {
    if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
    return j.get_ref<const std::string&>();
}

namespace {

ReadResult<std::size_t> index_of(std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::unexpected(unknown_variant(name, names));
}

}  // namespace

ReadResult<std::size_t> read_unit_variant(const Json& j, std::span<const std::string_view> names) {
    if (j.is_string()) return index_of(j.get_ref<const std::string&>(), names);
    if (j.is_object()) {
        if (j.size() != 1) return std::unexpected(invalid_value(j, "map with a single key"));
        auto it = j.begin();
        auto i = index_of(it.key(), names);
        if (!i) return i;
        if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
        return i;
    }
    return std::unexpected(invalid_type(j, "string or map"));
}

ReadResult<std::size_t> read_tag(const Json& j, std::string_view tag_key,
                                 std::span<const std::string_view> names) {
    const Json* tag = nullptr;
    if (j.is_object()) {
        auto it = j.find(std::string(tag_key));
        if (it == j.end()) return std::unexpected(missing_field(tag_key));
        tag = &*it;
    } else if (j.is_array()) {
        if (j.empty()) return std::unexpected(invalid_length(0, "a tagged sequence"));
        tag = &j[0];
    } else {
        return std::unexpected(invalid_type(j, "internally tagged enum"));
    }
    if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
    return index_of(tag->get_ref<const std::string&>(), names);
}

ReadResult<const Json*> tagged_member(const Json& j, std::string_view key) {
    if (j.is_object()) {
        auto it = j.find(std::string(key));
        if (it == j.end()) return std::unexpected(missing_field(key));
        return &*it;
    }
    if (j.size() < 2) return std::unexpected(invalid_length(j.size(), "tag and value"));
    return &j[1];
}

}  // namespace velmora::json
