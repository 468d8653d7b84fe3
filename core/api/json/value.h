// The value side of the kit: parsing untrusted text into a parsed argument value (the later of two
// equal keys kept, every key given twice remembered), reading records from it through `ValueIn`,
// and writing them as values whose object keys stand in byte order (call results, events for
// windowless clients). Front doors call `parse_value`, then `read_value<T>`.
#pragma once

#include <nlohmann/json.hpp>

#include "core/api/json/kit.h"

namespace velmora::api::json {

using Json = nlohmann::json;

struct ParsedValue {
    Json value;
    DuplicateKeys duplicates;
};

// Parses untrusted JSON text within `limits`, refusing what parse_document refuses.
ReadResult<ParsedValue> parse_value(std::string_view text, const Limits& limits);

// Reads T from a parsed value, consuming it (strings are moved out).
template <class T>
ReadResult<T> read_value(ParsedValue& p) {
    ValueIn in(p.value, &p.duplicates);
    return read<T>(in);
}
// For a value that did not come from parse_value: no key can have been given twice.
template <class T>
ReadResult<T> read_value(Json& v) {
    ValueIn in(v, nullptr);
    return read<T>(in);
}

// Builds a value; objects keep their keys in byte order whatever order they are written in.
class ValueOut {
  public:
    void null() { put(Json(nullptr)); }
    void boolean(bool b) { put(Json(b)); }
    void u64(uint64_t v) { put(Json(v)); }
    void i64(int64_t v) { put(Json(v)); }
    void f64(double v);
    void f32(float v);
    void string(std::string_view s) { put(Json(std::string(s))); }
    void begin_object() { stack_.emplace_back(Json::value_t::object); }
    void key(std::string_view k) { keys_.emplace_back(k); }
    void end_object() { close(); }
    void begin_array() { stack_.emplace_back(Json::value_t::array); }
    void end_array() { close(); }
    void raw(const RawJson& v) { put(v.get()); }

    Json take() { return std::move(root_); }

  private:
    void put(Json v);
    void close() {
        Json v = std::move(stack_.back());
        stack_.pop_back();
        put(std::move(v));
    }

    std::vector<Json> stack_;
    std::vector<std::string> keys_;
    Json root_;
};

// The value of v; never fails.
template <class T>
Json to_value(const T& v) {
    ValueOut out;
    write(v, out);
    return out.take();
}

// A `velmora::json::Codec` for a type declared on this kit that a record of the older reader kit
// (base/json_read.h) holds: the type is read and written by this kit's rules either way.
template <class T>
struct KitCodec {
    static ReadResult<T> read(const Json& j) {
        Json copy = j;
        return read_value<T>(copy);
    }
    template <class J>
    static J write(const T& v) {
        return J::parse(write_text(v), nullptr, false);  // our own text: always valid
    }
};

// Text of a value, as the JSON library writes it, invalid UTF-8 replaced; never throws.
std::string dump(const Json& v);

}  // namespace velmora::api::json
