#include "core/api/json/value.h"

#include "base/json_read.h"
#include "core/api/json/parser.h"

namespace velmora::api::json {

// ---- RawJson ----

RawJson::RawJson() : v_(std::make_unique<Json>()) {}
RawJson::RawJson(Json v) : v_(std::make_unique<Json>(std::move(v))) {}
RawJson::RawJson(const RawJson& o) : v_(std::make_unique<Json>(*o.v_)) {}
RawJson::RawJson(RawJson&& o) noexcept : v_(std::move(o.v_)) {
    o.v_ = nullptr;
}
RawJson& RawJson::operator=(const RawJson& o) {
    if (this != &o) v_ = std::make_unique<Json>(*o.v_);
    return *this;
}
RawJson& RawJson::operator=(RawJson&& o) noexcept = default;
RawJson::~RawJson() = default;
bool operator==(const RawJson& a, const RawJson& b) {
    if (!a.v_ || !b.v_) return a.v_ == b.v_;
    return *a.v_ == *b.v_;
}

// ---- ValueIn ----

NodeKind ValueIn::kind() const {
    switch (v_->type()) {
        case Json::value_t::boolean:
            return NodeKind::Bool;
        case Json::value_t::number_unsigned:
            return NodeKind::Unsigned;
        case Json::value_t::number_integer:
            // Built in code a non-negative integer may be held signed; read it as unsigned.
            return v_->get_ref<const Json::number_integer_t&>() >= 0 ? NodeKind::Unsigned
                                                                     : NodeKind::Signed;
        case Json::value_t::number_float:
            return NodeKind::Float;
        case Json::value_t::string:
            return NodeKind::String;
        case Json::value_t::array:
            return NodeKind::Array;
        case Json::value_t::object:
            return NodeKind::Object;
        default:
            return NodeKind::Null;  // null, and the kinds JSON text never gives
    }
}
bool ValueIn::get_bool() const {
    return v_->get_ref<const bool&>();
}
uint64_t ValueIn::get_u64() const {
    if (v_->is_number_unsigned()) return v_->get_ref<const Json::number_unsigned_t&>();
    return static_cast<uint64_t>(v_->get_ref<const Json::number_integer_t&>());
}
int64_t ValueIn::get_i64() const {
    return v_->get_ref<const Json::number_integer_t&>();
}
double ValueIn::get_f64() const {
    return v_->get_ref<const Json::number_float_t&>();
}
std::string_view ValueIn::view() const {
    return v_->get_ref<const std::string&>();
}
std::string ValueIn::take_string() {
    return std::move(v_->get_ref<std::string&>());
}
void ValueIn::wipe_string() {
    auto& s = v_->get_ref<std::string&>();
    secure_wipe(s.data(), s.size());
}
std::string ValueIn::describe() const {
    return velmora::json::describe(*v_);
}
RawJson ValueIn::take_raw() {
    return RawJson(std::move(*v_));
}
std::size_t ValueIn::size() const {
    if (v_->is_array()) return v_->size() - std::min(skip_first_, v_->size());
    if (v_->is_object()) {
        std::size_t n = v_->size();
        if (split_ && v_->contains(std::string(skip_key_))) --n;
        return n;
    }
    return 0;
}
ReadResult<void> ValueIn::each_element(FunctionRef<ReadResult<void>(std::size_t, ValueIn&)> f) {
    auto& a = v_->get_ref<Json::array_t&>();
    for (std::size_t i = skip_first_; i < a.size(); ++i) {
        ValueIn child(a[i], dups_);
        VELMORA_TRY_VOID(f(i - skip_first_, child));
    }
    return {};
}
ReadResult<void> ValueIn::each_member(FunctionRef<ReadResult<void>(std::string_view, ValueIn&)> f) {
    auto& o = v_->get_ref<Json::object_t&>();
    for (auto& [key, value] : o) {
        if (split_ && key == skip_key_) continue;
        ValueIn child(value, dups_);
        VELMORA_TRY_VOID(f(key, child));
    }
    return {};
}
bool ValueIn::repeated(std::string_view key) const {
    if (!dups_ || dups_->keys.empty() || !v_->is_object()) return false;
    return dups_->contains(&v_->get_ref<const Json::object_t&>(), key);
}

// ---- the value builder ----

namespace {

class ValueBuilder {
  public:
    explicit ValueBuilder(ParsedValue& p) : p_(p) {}

    void null(uint32_t) { put(Json(nullptr)); }
    void boolean(bool b, uint32_t) { put(Json(b)); }
    void unsigned_(uint64_t u, uint32_t) { put(Json(u)); }
    void signed_(int64_t i, uint32_t) { put(Json(i)); }
    void floating(double d, uint32_t) { put(Json(d)); }
    void string(std::string&& s, uint32_t) { put(Json(std::move(s))); }
    void key(std::string&& k) { keys_.push_back(std::move(k)); }
    void begin_array() { stack_.emplace_back(Json::value_t::array); }
    void begin_object() { stack_.emplace_back(Json::value_t::object); }
    void end_array(uint32_t, uint32_t) { close(); }
    void end_object(uint32_t, uint32_t) { close(); }

  private:
    void close() {
        Json v = std::move(stack_.back());
        stack_.pop_back();
        put(std::move(v));
    }
    void put(Json v) {
        if (stack_.empty()) {
            p_.value = std::move(v);
            return;
        }
        Json& top = stack_.back();
        if (top.is_array()) {
            top.get_ref<Json::array_t&>().push_back(std::move(v));
            return;
        }
        auto& o = top.get_ref<Json::object_t&>();
        auto [it, inserted] = o.try_emplace(std::move(keys_.back()));
        if (!inserted && !p_.duplicates.contains(&o, it->first))
            p_.duplicates.keys.emplace_back(&o, it->first);
        it->second = std::move(v);  // the later of two equal keys is kept
        keys_.pop_back();
    }

    ParsedValue& p_;
    std::vector<Json> stack_;
    std::vector<std::string> keys_;
};

}  // namespace

ReadResult<ParsedValue> parse_value(std::string_view text, const Limits& limits) {
    ParsedValue p;
    ValueBuilder b(p);
    detail::Parser<ValueBuilder> parser(text, limits, b);
    VELMORA_TRY_VOID(parser.run());
    return p;
}

// ---- ValueOut ----

void ValueOut::put(Json v) {
    if (stack_.empty()) {
        root_ = std::move(v);
        return;
    }
    Json& top = stack_.back();
    if (top.is_array()) {
        top.get_ref<Json::array_t&>().push_back(std::move(v));
        return;
    }
    top.get_ref<Json::object_t&>().insert_or_assign(std::move(keys_.back()), std::move(v));
    keys_.pop_back();
}

void ValueOut::f64(double v) {
    if (!std::isfinite(v)) return null();
    put(Json(v));
}
void ValueOut::f32(float v) {
    if (!std::isfinite(v)) return null();
    // The float's shortest text read as a double, so that 0.1f is written 0.1.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    put(Json(d));
}

std::string dump(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- the text side's pieces that need the library ----

std::string TextIn::describe() const {
    const auto& n = node();
    switch (n.kind) {
        case NodeKind::Null:
            return std::string(kFoundNull);
        case NodeKind::Bool:
            return found_bool(n.flag);
        case NodeKind::Unsigned:
            return found_integer(n.num.u);
        case NodeKind::Signed:
            return found_integer(n.num.i);
        case NodeKind::Float:
            return velmora::json::describe_float(n.num.d);
        case NodeKind::String:
            return velmora::json::describe_string(n.text);
        case NodeKind::Array:
            return std::string(kFoundSequence);
        case NodeKind::Object:
            return std::string(kFoundMap);
    }
    return "value";
}

namespace {

Json to_json(Document& d, uint32_t i) {
    auto& n = d.nodes[i];
    switch (n.kind) {
        case NodeKind::Null:
            return Json(nullptr);
        case NodeKind::Bool:
            return Json(n.flag);
        case NodeKind::Unsigned:
            return Json(n.num.u);
        case NodeKind::Signed:
            return Json(n.num.i);
        case NodeKind::Float:
            return Json(n.num.d);
        case NodeKind::String:
            return Json(std::move(n.text));
        case NodeKind::Array: {
            Json a(Json::value_t::array);
            uint32_t c = i + 1;
            for (uint32_t k = 0; k < n.count; ++k) {
                a.get_ref<Json::array_t&>().push_back(to_json(d, c));
                c = d.nodes[c].next;
            }
            return a;
        }
        case NodeKind::Object: {
            Json o(Json::value_t::object);
            uint32_t c = i + 1;
            for (uint32_t k = 0; k < n.count; ++k) {
                o.get_ref<Json::object_t&>().insert_or_assign(d.nodes[c].text, to_json(d, c + 1));
                c = d.nodes[c + 1].next;
            }
            return o;
        }
    }
    return Json();
}

}  // namespace

RawJson TextIn::take_raw() {
    return RawJson(to_json(*d_, i_));
}

void TextOut::raw(const RawJson& v) {
    value_start();
    buf_ += dump(v.get());
}

}  // namespace velmora::api::json
