// The API's JSON kit: a record, enumeration or union is declared once and from that declaration
// is read from a parsed argument value (`ValueIn`, value.h) and from JSON text (`TextIn`), and
// written as a value (keys in byte order, value.h) and as compact text (declaration order).
//
// Declaring a record (inside the struct, after its members):
//
//     struct GuardianSetup {
//         SecretString secret;
//         std::vector<Id32> guardians;
//         uint8_t threshold = 0;
//         VEL_API_RECORD(GuardianSetup, (secret, "secret"), (guardians, "guardians"),
//                        (threshold, "threshold"));
//     };
//
// Presence follows the member's type: `T` is required; `std::optional<T>` may be absent or null
// and is written `null`; `Omitted<T>` likewise but left out when absent; `Defaulted<T, D>` takes
// D when absent, also off the end of an array. A record is read from an object (keys matched
// exactly, unknown keys skipped unread, a field key given twice refused) or from an array by
// position; every error text is the API's own (texts.h).
//
// Enumerations and unions, at namespace scope beside their types:
//     VEL_API_ENUM(GroupMode, "Private", "Public");                  plain strings
//     VEL_API_EXTERNAL(Media, ("Image", Struct), ("File", Unit));    {"Image":{...}} or "File"
//     VEL_API_INTERNAL(InviteKind, "type", ("Link", "link"), ...);   {"type":"link",...}
// An existing `velmora::json::EnumNames<E>` specialisation is read and written as a plain
// enumeration. Irregular types specialise `Custom<T>` with `read(In&)` and `write(const T&, Out&)`.
//
// Nothing here throws: the value side goes through value.cpp, which checks every type before it
// reads, and the text side reads our own document (document.h).
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/base58.h"
#include "base/bytes.h"
#include "base/json_types.h"
#include "base/secret.h"
#include "base/try.h"
#include "core/api/json/document.h"
#include "core/api/json/texts.h"
#include "wire/conv_ref.h"

namespace velmora::api::json {

// ---- presence ----

// Optional, and left out of written objects when absent.
template <class T>
struct Omitted : std::optional<T> {
    using std::optional<T>::optional;
    using std::optional<T>::operator=;
    friend bool operator==(const Omitted& a, const Omitted& b) {
        return static_cast<const std::optional<T>&>(a) == static_cast<const std::optional<T>&>(b);
    }
};

struct ZeroDefault {};

// Takes D when absent (ZeroDefault: the value-initialised T, e.g. false, 0, an empty list).
template <class T, auto D = ZeroDefault{}>
struct Defaulted {
    static T make() {
        if constexpr (std::is_same_v<std::remove_cv_t<decltype(D)>, ZeroDefault>)
            return T{};
        else
            return T(D);
    }
    T value = make();
    Defaulted() = default;
    Defaulted(T v) : value(std::move(v)) {}  // NOLINT: reads like the value it holds
    friend bool operator==(const Defaulted&, const Defaulted&) = default;
};

// Any JSON value, kept as it was given.
class RawJson {
  public:
    RawJson();
    explicit RawJson(nlohmann::json v);
    RawJson(const RawJson& o);
    RawJson(RawJson&&) noexcept;
    RawJson& operator=(const RawJson& o);
    RawJson& operator=(RawJson&&) noexcept;
    ~RawJson();
    const nlohmann::json& get() const { return *v_; }
    nlohmann::json& get() { return *v_; }
    friend bool operator==(const RawJson& a, const RawJson& b);

  private:
    std::unique_ptr<nlohmann::json> v_;
};

// Irregular types: `template <class In> static ReadResult<T> read(In&)` and
// `template <class Out> static void write(const T&, Out&)`.
template <class T>
struct Custom;

// ---- declarations ----

template <class C, class M>
struct ApiField {
    std::string_view name;
    M C::*member;
    using Type = M;
};

template <class C, class M>
constexpr ApiField<C, M> api_field(M C::*member, std::string_view name) {
    return {name, member};
}

enum class Shape : uint8_t { Unit, Newtype, Struct };

struct ExternalVariant {
    std::string_view name;
    Shape shape;
};
template <std::size_t N>
struct ExternalSpec {
    std::string_view type;
    std::array<ExternalVariant, N> variants;
    std::array<std::string_view, N> names;
};
template <std::size_t N>
constexpr ExternalSpec<N> make_external(std::string_view type,
                                        std::array<ExternalVariant, N> variants) {
    ExternalSpec<N> s{type, variants, {}};
    for (std::size_t i = 0; i < N; ++i) s.names[i] = variants[i].name;
    return s;
}

struct InternalVariant {
    std::string_view name;  // declared name, for "struct variant U::Name"
    std::string_view tag;   // the tag value
};
template <std::size_t N>
struct InternalSpec {
    std::string_view type;
    std::string_view tag_key;
    std::array<InternalVariant, N> variants;
    std::array<std::string_view, N> tags;
};
template <std::size_t N>
constexpr InternalSpec<N> make_internal(std::string_view type, std::string_view tag_key,
                                        std::array<InternalVariant, N> variants) {
    InternalSpec<N> s{type, tag_key, variants, {}};
    for (std::size_t i = 0; i < N; ++i) s.tags[i] = variants[i].tag;
    return s;
}

// Found by argument-dependent lookup beside the declared types.
void velmora_api_enum() = delete;
void velmora_api_external() = delete;
void velmora_api_internal() = delete;

}  // namespace velmora::api::json

// A list macro over parenthesised entries, for the declarations below.
#define VEL_API_PARENS ()
// Four levels of four rescans: lists of up to 256 entries (the event catalogue has 57).
#define VEL_API_EXPAND(...) \
    VEL_API_EXPAND4(VEL_API_EXPAND4(VEL_API_EXPAND4(VEL_API_EXPAND4(__VA_ARGS__))))
#define VEL_API_EXPAND4(...) \
    VEL_API_EXPAND3(VEL_API_EXPAND3(VEL_API_EXPAND3(VEL_API_EXPAND3(__VA_ARGS__))))
#define VEL_API_EXPAND3(...) \
    VEL_API_EXPAND2(VEL_API_EXPAND2(VEL_API_EXPAND2(VEL_API_EXPAND2(__VA_ARGS__))))
#define VEL_API_EXPAND2(...) \
    VEL_API_EXPAND1(VEL_API_EXPAND1(VEL_API_EXPAND1(VEL_API_EXPAND1(__VA_ARGS__))))
#define VEL_API_EXPAND1(...) __VA_ARGS__
#define VEL_API_FOR_EACH(macro, ...) \
    __VA_OPT__(VEL_API_EXPAND(VEL_API_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define VEL_API_FOR_EACH_HELPER(macro, a1, ...) \
    macro(a1) __VA_OPT__(VEL_API_FOR_EACH_AGAIN VEL_API_PARENS(macro, __VA_ARGS__))
#define VEL_API_FOR_EACH_AGAIN() VEL_API_FOR_EACH_HELPER

#define VEL_API_FIELD_(entry) VEL_API_FIELD_I_ entry,
#define VEL_API_FIELD_I_(member, name) ::velmora::api::json::api_field(&VelApiSelf_::member, name)

// Inside a record: its name and its fields in declaration order with their JSON keys.
#define VEL_API_RECORD(Type, ...)                                         \
    using VelApiSelf_ = Type;                                             \
    static constexpr std::string_view api_name = #Type;                   \
    static constexpr auto api_fields() {                                  \
        return std::tuple{VEL_API_FOR_EACH(VEL_API_FIELD_, __VA_ARGS__)}; \
    }                                                                     \
    static_assert(true)

// Inside a one-member wrapper written as its bare member (a channel number, a list of ids).
#define VEL_API_NEWTYPE(Type, member)     \
    static constexpr auto api_newtype() { \
        return &Type::member;             \
    }                                     \
    static_assert(true)

#define VEL_API_ENUM(Type, ...)                                                         \
    [[maybe_unused]] constexpr auto velmora_api_enum(std::type_identity<Type>) {        \
        return std::array<std::string_view,                                             \
                          std::initializer_list<std::string_view>{__VA_ARGS__}.size()>{ \
            __VA_ARGS__};                                                               \
    }                                                                                   \
    static_assert(true)

#define VEL_API_EXT_ENTRY_(entry) VEL_API_EXT_ENTRY_I_ entry,
#define VEL_API_EXT_ENTRY_I_(name, shape)        \
    ::velmora::api::json::ExternalVariant {      \
        name, ::velmora::api::json::Shape::shape \
    }
#define VEL_API_EXTERNAL(Type, ...)                                                  \
    [[maybe_unused]] constexpr auto velmora_api_external(std::type_identity<Type>) { \
        return ::velmora::api::json::make_external(                                  \
            #Type, std::array{VEL_API_FOR_EACH(VEL_API_EXT_ENTRY_, __VA_ARGS__)});   \
    }                                                                                \
    static_assert(true)

#define VEL_API_INT_ENTRY_(entry) VEL_API_INT_ENTRY_I_ entry,
#define VEL_API_INT_ENTRY_I_(name, tag)     \
    ::velmora::api::json::InternalVariant { \
        name, tag                           \
    }
#define VEL_API_INTERNAL(Type, tag_key, ...)                                                \
    [[maybe_unused]] constexpr auto velmora_api_internal(std::type_identity<Type>) {        \
        return ::velmora::api::json::make_internal(                                         \
            #Type, tag_key, std::array{VEL_API_FOR_EACH(VEL_API_INT_ENTRY_, __VA_ARGS__)}); \
    }                                                                                       \
    static_assert(true)

namespace velmora::api::json {

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_omitted : std::false_type {};
template <class T>
struct is_omitted<Omitted<T>> : std::true_type {};
template <class T>
struct is_defaulted : std::false_type {};
template <class T, auto D>
struct is_defaulted<Defaulted<T, D>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_strong_bytes : std::false_type {};
template <std::size_t N, class Tag>
struct is_strong_bytes<StrongBytes<N, Tag>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

}  // namespace detail

template <class T>
concept Record = requires {
    T::api_fields();
    T::api_name;
};
template <class T>
concept Newtype = requires {
    T::api_newtype();
};
template <class E>
concept ApiEnum = std::is_enum_v<E> && requires {
    velmora_api_enum(std::type_identity<E>{});
};
template <class E>
concept BaseEnum = std::is_enum_v<E> && !ApiEnum<E> && requires {
    velmora::json::EnumNames<E>::names;
};
template <class E>
concept PlainEnum = ApiEnum<E> || BaseEnum<E>;
template <class U>
concept External = detail::is_variant<U>::value && requires {
    velmora_api_external(std::type_identity<U>{});
};
template <class U>
concept Internal = detail::is_variant<U>::value && requires {
    velmora_api_internal(std::type_identity<U>{});
};
template <class T>
concept HasCustom = requires {
    sizeof(Custom<T>);
};

template <class E>
constexpr auto enum_names_of() {
    if constexpr (ApiEnum<E>)
        return velmora_api_enum(std::type_identity<E>{});
    else
        return velmora::json::EnumNames<E>::names;
}
template <class E>
inline constexpr auto kEnumNames = enum_names_of<E>();
template <class U>
inline constexpr auto kExternal = velmora_api_external(std::type_identity<U>{});
template <class U>
inline constexpr auto kInternal = velmora_api_internal(std::type_identity<U>{});

template <class T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(T::api_fields())>;

// The name of a plain enumeration's value.
template <PlainEnum E>
constexpr std::string_view enum_name(E e) {
    auto i = static_cast<std::size_t>(e);
    return i < kEnumNames<E>.size() ? kEnumNames<E>[i] : std::string_view("?");
}

// "struct GuardianSetup".
template <Record T>
std::string struct_text() {
    return "struct " + std::string(T::api_name);
}

// ---- keys given twice in a parsed value ----

// The parsed value keeps the later of two equal keys; this list remembers, per object, each key
// that was given more than once, so that a reader can still refuse it.
struct DuplicateKeys {
    std::vector<std::pair<const void*, std::string>> keys;
    bool contains(const void* object, std::string_view key) const {
        for (const auto& [o, k] : keys)
            if (o == object && k == key) return true;
        return false;
    }
};

// A callable reference without allocation, for the value source's out-of-line walks.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>) FunctionRef(F&& f)  // a view
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

  private:
    void* obj_;
    R (*call_)(void*, A...);
};

// ---- sources ----

// A parsed argument value (nlohmann::json), consumed as it is read: object members in ascending
// byte order of their keys, strings moved out, unknown members skipped unexamined, errors without
// a position. Defined in value.cpp.
class ValueIn {
  public:
    static constexpr bool kText = false;
    ValueIn(nlohmann::json& v, const DuplicateKeys* dups) : v_(&v), dups_(dups) {}

    NodeKind kind() const;
    bool get_bool() const;
    uint64_t get_u64() const;
    int64_t get_i64() const;
    double get_f64() const;
    std::string_view view() const;
    std::string take_string();
    void wipe_string();
    std::string describe() const;
    RawJson take_raw();

    std::size_t size() const;
    ReadResult<void> each_element(FunctionRef<ReadResult<void>(std::size_t, ValueIn&)> f);
    ReadResult<void> each_member(FunctionRef<ReadResult<void>(std::string_view, ValueIn&)> f);
    bool repeated(std::string_view key) const;

    ReadError fail(ReadError e) const { return e; }

    // The rest of a tagged object or array once its tag is taken.
    ValueIn rest(std::string_view tag_key) const {
        ValueIn r = *this;
        r.skip_key_ = tag_key;
        r.skip_first_ = 1;
        r.split_ = true;
        return r;
    }
    bool split() const { return split_; }

  private:
    nlohmann::json* v_;
    const DuplicateKeys* dups_;
    std::string_view skip_key_;
    std::size_t skip_first_ = 0;
    bool split_ = false;
};

// A parsed document (document.h), read in document order: a key given twice is met twice, and
// every error ends with " at line {} column {}".
class TextIn {
  public:
    static constexpr bool kText = true;
    TextIn(Document& d, uint32_t index) : d_(&d), i_(index) {}

    NodeKind kind() const { return node().kind; }
    bool get_bool() const { return node().flag; }
    uint64_t get_u64() const { return node().num.u; }
    int64_t get_i64() const { return node().num.i; }
    double get_f64() const { return node().num.d; }
    std::string_view view() const { return node().text; }
    std::string take_string() { return std::move(node().text); }
    void wipe_string() {
        auto& t = node().text;
        secure_wipe(t.data(), t.size());
    }
    std::string describe() const;
    RawJson take_raw();

    std::size_t size() const { return node().count - skip_first_; }
    template <class F>
    ReadResult<void> each_element(F&& f) {
        uint32_t c = i_ + 1;
        uint32_t n = node().count;
        for (uint32_t k = 0; k < n; ++k) {
            if (k >= skip_first_) {
                TextIn child(*d_, c);
                VELMORA_TRY_VOID(f(std::size_t(k - skip_first_), child));
            }
            c = d_->nodes[c].next;
        }
        return {};
    }
    template <class F>
    ReadResult<void> each_member(F&& f) {
        uint32_t c = i_ + 1;
        uint32_t n = node().count;
        for (uint32_t k = 0; k < n; ++k) {
            std::string_view key = d_->nodes[c].text;
            if (!split_ || key != skip_key_) {
                TextIn child(*d_, c + 1);
                VELMORA_TRY_VOID(f(key, child));
            }
            c = d_->nodes[c + 1].next;
        }
        return {};
    }
    bool repeated(std::string_view) const { return false; }

    ReadError fail(ReadError e) const {
        e.text += d_->position(node().end);
        return e;
    }

    TextIn rest(std::string_view tag_key) const {
        TextIn r = *this;
        r.skip_key_ = tag_key;
        r.skip_first_ = 1;
        r.split_ = true;
        return r;
    }
    bool split() const { return split_; }

  private:
    DocNode& node() const { return d_->nodes[i_]; }

    Document* d_;
    uint32_t i_;
    std::string_view skip_key_;
    uint32_t skip_first_ = 0;
    bool split_ = false;
};

// ---- reading ----

template <class T, class In>
ReadResult<T> read(In& in);

namespace detail {

template <class In>
std::unexpected<ReadError> fail(const In& in, ReadError e) {
    return std::unexpected(in.fail(std::move(e)));
}

template <class In>
std::string found(const In& in) {
    return in.describe();
}

// The JSON type alone, for values that must never be echoed.
inline std::string_view type_word(NodeKind k) {
    switch (k) {
        case NodeKind::Null:
            return "null";
        case NodeKind::Bool:
            return "boolean";
        case NodeKind::Unsigned:
        case NodeKind::Signed:
            return "integer";
        case NodeKind::Float:
            return "floating point";
        case NodeKind::String:
            return "string";
        case NodeKind::Array:
            return "sequence";
        case NodeKind::Object:
            return "map";
    }
    return "value";
}

template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, uint8_t>) return "u8";
    if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    if constexpr (std::is_same_v<T, int32_t>) return "i32";
    if constexpr (std::is_same_v<T, int64_t>) return "i64";
}

template <class T, class In>
ReadResult<T> read_integer(In& in) {
    constexpr auto name = int_name<T>();
    switch (in.kind()) {
        case NodeKind::Unsigned: {
            uint64_t v = in.get_u64();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return fail(in, invalid_value(found_integer(v), name));
            return static_cast<T>(v);
        }
        case NodeKind::Signed: {
            int64_t v = in.get_i64();
            if constexpr (std::is_unsigned_v<T>) {
                return fail(in, invalid_value(found_integer(v), name));
            } else {
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return fail(in, invalid_value(found_integer(v), name));
                return static_cast<T>(v);
            }
        }
        default:
            return fail(in, invalid_type(found(in), name));
    }
}

template <class T, class In>
ReadResult<T> read_float(In& in) {
    constexpr std::string_view name = std::is_same_v<T, float> ? "f32" : "f64";
    double v = 0;
    switch (in.kind()) {
        case NodeKind::Unsigned:
            v = static_cast<double>(in.get_u64());
            break;
        case NodeKind::Signed:
            v = static_cast<double>(in.get_i64());
            break;
        case NodeKind::Float:
            v = in.get_f64();
            break;
        default:
            return fail(in, invalid_type(found(in), name));
    }
    if constexpr (std::is_same_v<T, float>) {
        // A finite number that would round to a float infinity (from halfway between the largest
        // float and 2^128 on) would be written back as null: refused.
        constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128-2^103
        if (std::isfinite(v) && std::fabs(v) >= kFloatOverflow)
            return fail(in, invalid_value(found(in), name));
        return static_cast<float>(v);
    } else {
        return v;
    }
}

template <std::size_t N, class In>
ReadResult<std::array<uint8_t, N>> read_byte_array(In& in) {
    const std::string expected =
        N == 8 ? std::string("an array of length 8") : "exactly " + std::to_string(N) + " bytes";
    if (in.kind() != NodeKind::Array) return fail(in, invalid_type(found(in), expected));
    std::size_t n = in.size();
    std::array<uint8_t, N> out{};
    VELMORA_TRY_VOID(in.each_element([&](std::size_t i, auto& e) -> ReadResult<void> {
        if (i >= N) return {};
        VELMORA_TRY(b, (read_integer<uint8_t>(e)));
        out[i] = *b;
        return {};
    }));
    if (n < N) return fail(in, invalid_length(n, expected));
    if (n > N) return fail(in, invalid_length(n, elements_in_sequence(N)));
    return out;
}

template <class T>
struct field_value {
    using type = T;
};
template <class T>
struct field_value<std::optional<T>> {
    using type = T;
};
template <class T>
struct field_value<Omitted<T>> {
    using type = T;
};

// Reads one member into a field of the record (the field's presence decides null).
template <class M, class In>
ReadResult<void> read_member(M& dst, In& in) {
    if constexpr (is_optional<M>::value || is_omitted<M>::value) {
        if (in.kind() == NodeKind::Null) {
            dst.reset();
            return {};
        }
        VELMORA_TRY(v, (read<typename M::value_type>(in)));
        dst.emplace(std::move(*v));
        return {};
    } else if constexpr (is_defaulted<M>::value) {
        VELMORA_TRY(v, (read<decltype(dst.value)>(in)));
        dst.value = std::move(*v);
        return {};
    } else {
        VELMORA_TRY(v, (read<M>(in)));
        dst = std::move(*v);
        return {};
    }
}

template <class M>
constexpr bool kRequired =
    !is_optional<M>::value && !is_omitted<M>::value && !is_defaulted<M>::value;

// Runs f(field, index) for the field with runtime index i.
template <class Fields, class F, std::size_t... I>
void with_field(const Fields& fields, std::size_t i, F&& f, std::index_sequence<I...>) {
    ((i == I ? (f(std::get<I>(fields)), 0) : 0), ...);
}

// Reads the fields of a record from an object or an array; `what` is "struct X" or
// "struct variant U::V".
template <class T, class In>
ReadResult<T> read_record(In& in, std::string_view what) {
    constexpr auto fields = T::api_fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    constexpr auto seq = std::make_index_sequence<n>{};
    T out{};
    if (in.kind() == NodeKind::Object) {
        std::array<bool, n> seen{};
        VELMORA_TRY_VOID(in.each_member([&](std::string_view key, auto& v) -> ReadResult<void> {
            std::size_t idx = n;
            std::size_t k = 0;
            std::apply(
                [&](const auto&... f) { ((idx == n&& f.name == key ? idx = k : 0, ++k), ...); },
                fields);
            if (idx == n) return {};  // not a field: skipped unread
            if (seen[idx] || in.repeated(key)) return fail(v, duplicate_field(key));
            seen[idx] = true;
            ReadResult<void> r;
            with_field(
                fields, idx, [&](const auto& f) { r = read_member(out.*(f.member), v); }, seq);
            return r;
        }));
        std::optional<ReadError> missing;
        std::size_t k = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using M = typename std::remove_cvref_t<decltype(f)>::Type;
                        if (!missing && kRequired<M> && !seen[k]) missing = missing_field(f.name);
                        ++k;
                    }(),
                    ...);
            },
            fields);
        if (missing) return fail(in, std::move(*missing));
        return out;
    }
    if (in.kind() == NodeKind::Array) {
        std::size_t len = in.size();
        std::optional<ReadError> err;
        VELMORA_TRY_VOID(in.each_element([&](std::size_t i, auto& e) -> ReadResult<void> {
            if (i >= n) return {};
            ReadResult<void> r;
            with_field(
                fields, i, [&](const auto& f) { r = read_member(out.*(f.member), e); }, seq);
            return r;
        }));
        std::size_t k = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using M = typename std::remove_cvref_t<decltype(f)>::Type;
                        if (!err && k >= len && !is_defaulted<M>::value)
                            err = invalid_length(len, with_elements(what, n));
                        ++k;
                    }(),
                    ...);
            },
            fields);
        if (err) return fail(in, std::move(*err));
        if (len > n) {
            if (In::kText || in.split())
                return fail(in, invalid_length(len, elements_in_sequence(n)));
            return fail(in, invalid_length(len, kFewerElements));
        }
        return out;
    }
    return fail(in, invalid_type(found(in), what));
}

template <std::size_t N>
std::optional<std::size_t> index_of(std::string_view name,
                                    const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

// The data of a unit variant: null; over text also an empty object.
template <class In>
ReadResult<void> read_unit_data(In& in) {
    if (in.kind() == NodeKind::Null) return {};
    if (In::kText && in.kind() == NodeKind::Object && in.size() == 0) return {};
    return fail(in, invalid_type(found(in), kUnit));
}

// Splits a named value: a string (no data) or a one-member object. Calls f(name, data-or-null).
template <class In, class F>
ReadResult<void> split_named(In& in, F&& f) {
    if (in.kind() == NodeKind::String) {
        std::string name(in.view());
        return f(std::string_view(name), static_cast<In*>(nullptr));
    }
    if (in.kind() == NodeKind::Object) {
        if (in.size() != 1) return fail(in, invalid_value(kFoundMap, kSingleKeyMap));
        return in.each_member([&](std::string_view key, auto& data) -> ReadResult<void> {
            // The parsed value merged a name given twice: the text held more than one key.
            if (in.repeated(key)) return fail(in, invalid_value(kFoundMap, kSingleKeyMap));
            return f(key, &data);
        });
    }
    return fail(in, invalid_type(found(in), kStringOrMap));
}

template <class E, class In>
ReadResult<E> read_plain_enum(In& in) {
    const auto& names = kEnumNames<E>;
    E out{};
    VELMORA_TRY_VOID(split_named(in, [&](std::string_view name, In* data) -> ReadResult<void> {
        auto i = index_of(name, names);
        if (!i) return fail(data ? *data : in, unknown_variant(name, names));
        if (data) VELMORA_TRY_VOID(read_unit_data(*data));
        out = static_cast<E>(*i);
        return {};
    }));
    return out;
}

template <class U, std::size_t I, class In>
ReadResult<U> read_external_alt(In& in, In* data) {
    using A = std::variant_alternative_t<I, U>;
    constexpr auto v = kExternal<U>.variants[I];
    if constexpr (v.shape == Shape::Unit) {
        if (data) VELMORA_TRY_VOID(read_unit_data(*data));
        return ReadResult<U>(std::in_place, std::in_place_index<I>);
    } else if constexpr (v.shape == Shape::Newtype) {
        if (!data) return fail(in, invalid_type(kFoundUnitVariant, kNewtypeVariant));
        VELMORA_TRY(a, (read<A>(*data)));
        return ReadResult<U>(std::in_place, std::in_place_index<I>, std::move(*a));
    } else {
        if (!data) return fail(in, invalid_type(kFoundUnitVariant, kStructVariant));
        std::string what =
            "struct variant " + std::string(kExternal<U>.type) + "::" + std::string(v.name);
        VELMORA_TRY(a, (read_record<A>(*data, what)));
        return ReadResult<U>(std::in_place, std::in_place_index<I>, std::move(*a));
    }
}

template <class U, class In, std::size_t... I>
ReadResult<U> read_external_at(std::size_t i, In& in, In* data, std::index_sequence<I...>) {
    ReadResult<U> out = std::unexpected(ReadError{});
    ((i == I ? (out = read_external_alt<U, I>(in, data), 0) : 0), ...);
    return out;
}

template <class U, class In>
ReadResult<U> read_external(In& in) {
    constexpr auto& spec = kExternal<U>;
    std::optional<ReadResult<U>> out;
    VELMORA_TRY_VOID(split_named(in, [&](std::string_view name, In* data) -> ReadResult<void> {
        auto i = index_of(name, spec.names);
        if (!i) return fail(data ? *data : in, unknown_variant(name, spec.names));
        out = read_external_at<U>(*i, in, data, std::make_index_sequence<std::variant_size_v<U>>{});
        if (!*out) return std::unexpected(out->error());
        return {};
    }));
    return std::move(*out);
}

// Reads the tag of an internally tagged value: its variant index.
template <class U, class In>
ReadResult<std::size_t> read_tag(In& tag) {
    constexpr auto& spec = kInternal<U>;
    if (tag.kind() != NodeKind::String)
        return fail(tag, invalid_type(found(tag), kVariantIdentifier));
    auto i = index_of(tag.view(), spec.tags);
    if (!i) return fail(tag, unknown_variant(tag.view(), spec.tags));
    return *i;
}

template <class U, std::size_t I, class In>
ReadResult<U> read_internal_alt(In& rest) {
    using A = std::variant_alternative_t<I, U>;
    constexpr auto& spec = kInternal<U>;
    if constexpr (kFieldCount<A> == 0) {
        // A variant without fields ignores the members beside its tag; over text, elements
        // after the tag have no field to go to.
        if (In::kText && rest.kind() == NodeKind::Array && rest.size() != 0)
            return fail(rest, invalid_length(rest.size(), elements_in_sequence(0)));
        return ReadResult<U>(std::in_place, std::in_place_index<I>);
    } else {
        std::string what =
            "struct variant " + std::string(spec.type) + "::" + std::string(spec.variants[I].name);
        VELMORA_TRY(a, (read_record<A>(rest, what)));
        return ReadResult<U>(std::in_place, std::in_place_index<I>, std::move(*a));
    }
}

template <class U, class In, std::size_t... I>
ReadResult<U> read_internal_at(std::size_t i, In& rest, std::index_sequence<I...>) {
    ReadResult<U> out = std::unexpected(ReadError{});
    ((i == I ? (out = read_internal_alt<U, I>(rest), 0) : 0), ...);
    return out;
}

template <class U, class In>
ReadResult<U> read_internal(In& in) {
    constexpr auto& spec = kInternal<U>;
    std::optional<std::size_t> index;
    if (in.kind() == NodeKind::Object) {
        VELMORA_TRY_VOID(in.each_member([&](std::string_view key, auto& v) -> ReadResult<void> {
            if (key != spec.tag_key) return {};
            if (index || in.repeated(key)) return fail(v, duplicate_field(spec.tag_key));
            VELMORA_TRY(i, (read_tag<U>(v)));
            index = *i;
            return {};
        }));
        if (!index) return fail(in, missing_field(spec.tag_key));
    } else if (in.kind() == NodeKind::Array) {
        if (in.size() == 0) return fail(in, missing_field(spec.tag_key));
        VELMORA_TRY_VOID(in.each_element([&](std::size_t i, auto& e) -> ReadResult<void> {
            if (i != 0) return {};
            VELMORA_TRY(t, (read_tag<U>(e)));
            index = *t;
            return {};
        }));
    } else {
        return fail(in,
                    invalid_type(found(in), "internally tagged enum " + std::string(spec.type)));
    }
    In rest = in.rest(spec.tag_key);
    return read_internal_at<U>(*index, rest, std::make_index_sequence<std::variant_size_v<U>>{});
}

}  // namespace detail

template <class T, class In>
ReadResult<T> read(In& in) {
    using namespace detail;
    if constexpr (HasCustom<T>) {
        return Custom<T>::read(in);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (in.kind() != NodeKind::Bool) return fail(in, invalid_type(found(in), kBoolean));
        return in.get_bool();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (in.kind() != NodeKind::String) return fail(in, invalid_type(found(in), kString));
        return in.take_string();
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer<T>(in);
    } else if constexpr (std::is_floating_point_v<T>) {
        return read_float<T>(in);
    } else if constexpr (std::is_same_v<T, SecretString>) {
        // Never echo a secret: name only the JSON type found.
        if (in.kind() != NodeKind::String)
            return fail(in, invalid_type(type_word(in.kind()), kString));
        SecretString s(in.view());
        in.wipe_string();
        return s;
    } else if constexpr (is_strong_bytes<T>::value) {
        if (in.kind() != NodeKind::String) return fail(in, invalid_type(found(in), kString));
        T out{};
        if (auto e = base58_decode_exact(in.view(), MutByteView(out.data(), out.size())))
            return fail(in, ReadError{std::move(*e), ReadErrorKind::InvalidValue});
        return out;
    } else if constexpr (std::is_same_v<T, std::array<uint8_t, 8>>) {
        return read_byte_array<8>(in);
    } else if constexpr (std::is_same_v<T, std::array<uint8_t, 64>>) {
        return read_byte_array<64>(in);
    } else if constexpr (std::is_same_v<T, RawJson>) {
        return in.take_raw();
    } else if constexpr (is_optional<T>::value || is_omitted<T>::value) {
        if (in.kind() == NodeKind::Null) return T{};
        VELMORA_TRY(v, (read<typename T::value_type>(in)));
        return T{std::move(*v)};
    } else if constexpr (is_defaulted<T>::value) {
        VELMORA_TRY(v, (read<decltype(T{}.value)>(in)));
        return T{std::move(*v)};
    } else if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        if (in.kind() != NodeKind::Array) return fail(in, invalid_type(found(in), kSequence));
        T out;
        // Never more than 1 MiB reserved ahead of the elements themselves.
        out.reserve(std::min<std::size_t>(in.size(), (std::size_t(1) << 20) / sizeof(E)));
        VELMORA_TRY_VOID(in.each_element([&](std::size_t, auto& e) -> ReadResult<void> {
            VELMORA_TRY(v, (read<E>(e)));
            out.push_back(std::move(*v));
            return {};
        }));
        return out;
    } else if constexpr (is_string_map<T>::value) {
        if (in.kind() != NodeKind::Object) return fail(in, invalid_type(found(in), kMap));
        T out;
        VELMORA_TRY_VOID(in.each_member([&](std::string_view key, auto& e) -> ReadResult<void> {
            VELMORA_TRY(v, (read<typename T::mapped_type>(e)));
            out.insert_or_assign(std::string(key), std::move(*v));
            return {};
        }));
        return out;
    } else if constexpr (PlainEnum<T>) {
        return read_plain_enum<T>(in);
    } else if constexpr (External<T>) {
        return read_external<T>(in);
    } else if constexpr (Internal<T>) {
        return read_internal<T>(in);
    } else if constexpr (Newtype<T>) {
        using M = std::remove_cvref_t<decltype(T{}.*(T::api_newtype()))>;
        VELMORA_TRY(v, (read<M>(in)));
        T out{};
        out.*(T::api_newtype()) = std::move(*v);
        return out;
    } else if constexpr (Record<T>) {
        return read_record<T>(in, struct_text<T>());
    } else {
        static_assert(sizeof(T) == 0, "no JSON reading for this type");
    }
}

// Reads T from JSON text (events, errors, views, small files read back) within `limits`.
template <class T>
ReadResult<T> read_text(std::string_view text, const Limits& limits = {}) {
    VELMORA_TRY(doc, parse_document(text, limits));
    TextIn in(*doc, 0);
    return read<T>(in);
}

// ---- writing ----

// Compact JSON text, appended to one growable buffer; members in the order they are given.
class TextOut {
  public:
    explicit TextOut(std::string& buf) : buf_(buf) {}

    void null() { value_start(), buf_ += "null"; }
    void boolean(bool b) { value_start(), buf_ += b ? "true" : "false"; }
    void u64(uint64_t v) {
        value_start();
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    void i64(int64_t v) {
        value_start();
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    void f64(double v);
    void f32(float v);
    void string(std::string_view s) {
        value_start();
        append_escaped(s);
    }
    void begin_object() { value_start(), buf_ += '{', first_ = true; }
    void key(std::string_view k) {
        if (!first_) buf_ += ',';
        first_ = false;
        append_escaped(k);
        buf_ += ':';
        after_key_ = true;
    }
    void end_object() { buf_ += '}', first_ = false; }
    void begin_array() { value_start(), buf_ += '[', first_ = true; }
    void end_array() { buf_ += ']', first_ = false; }
    void raw(const RawJson& v);

  private:
    void value_start() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_) buf_ += ',';
        first_ = false;
    }
    // Quotes and escapes as the JSON library's dump does; invalid UTF-8 becomes U+FFFD.
    void append_escaped(std::string_view s);

    std::string& buf_;
    bool first_ = true;
    bool after_key_ = false;
};

template <class T, class Out>
void write(const T& v, Out& out);

namespace detail {

template <class T, class Out>
void write_fields(const T& v, Out& out) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& m = v.*(f.member);
                    using M = std::remove_cvref_t<decltype(m)>;
                    if constexpr (is_omitted<M>::value) {
                        if (!m) return;
                    }
                    out.key(f.name);
                    write(m, out);
                }(),
                ...);
        },
        T::api_fields());
}

template <class U, std::size_t I, class Out>
void write_external_alt(const U& v, Out& out) {
    constexpr auto var = kExternal<U>.variants[I];
    const auto& a = std::get<I>(v);
    if constexpr (var.shape == Shape::Unit) {
        out.string(var.name);
    } else {
        out.begin_object();
        out.key(var.name);
        if constexpr (var.shape == Shape::Newtype) {
            write(a, out);
        } else {
            out.begin_object();
            write_fields(a, out);
            out.end_object();
        }
        out.end_object();
    }
}

template <class U, class Out, std::size_t... I>
void write_external(const U& v, Out& out, std::index_sequence<I...>) {
    ((v.index() == I ? (write_external_alt<U, I>(v, out), 0) : 0), ...);
}

}  // namespace detail

// Writes v; never fails. Non-finite floats are written null.
template <class T, class Out>
void write(const T& v, Out& out) {
    using namespace detail;
    if constexpr (HasCustom<T>) {
        Custom<T>::write(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.boolean(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.string(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        out.u64(v);
    } else if constexpr (std::is_integral_v<T>) {
        out.i64(v);
    } else if constexpr (std::is_same_v<T, float>) {
        out.f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
        out.f64(v);
    } else if constexpr (std::is_same_v<T, SecretString>) {
        out.string(v.view());
    } else if constexpr (is_strong_bytes<T>::value) {
        out.string(to_base58(v));
    } else if constexpr (std::is_same_v<T, std::array<uint8_t, 8>> ||
                         std::is_same_v<T, std::array<uint8_t, 64>>) {
        out.begin_array();
        for (uint8_t b : v) out.u64(b);
        out.end_array();
    } else if constexpr (std::is_same_v<T, RawJson>) {
        out.raw(v);
    } else if constexpr (is_optional<T>::value || is_omitted<T>::value) {
        if (v)
            write(*v, out);
        else
            out.null();
    } else if constexpr (is_defaulted<T>::value) {
        write(v.value, out);
    } else if constexpr (is_vector<T>::value) {
        out.begin_array();
        for (const auto& e : v) write(e, out);
        out.end_array();
    } else if constexpr (is_string_map<T>::value) {
        out.begin_object();
        for (const auto& [k, e] : v) {
            out.key(k);
            write(e, out);
        }
        out.end_object();
    } else if constexpr (PlainEnum<T>) {
        out.string(enum_name(v));
    } else if constexpr (External<T>) {
        write_external(v, out, std::make_index_sequence<std::variant_size_v<T>>{});
    } else if constexpr (Internal<T>) {
        constexpr auto& spec = kInternal<T>;
        out.begin_object();
        out.key(spec.tag_key);
        out.string(spec.tags[v.index()]);
        std::visit([&](const auto& a) { write_fields(a, out); }, v);
        out.end_object();
    } else if constexpr (Newtype<T>) {
        write(v.*(T::api_newtype()), out);
    } else if constexpr (Record<T>) {
        out.begin_object();
        write_fields(v, out);
        out.end_object();
    } else {
        static_assert(sizeof(T) == 0, "no JSON writing for this type");
    }
}

// Appends v as compact text, members in declaration order (an internally tagged union's tag
// first), nested records inline.
template <class T>
void write_text(const T& v, std::string& buf) {
    TextOut out(buf);
    write(v, out);
}
template <class T>
std::string write_text(const T& v) {
    std::string buf;
    write_text(v, buf);
    return buf;
}

// ---- the conversation reference ----

// `Me` is the bare string (or {"Me":null}); `Dm` a one-key object holding the Ghost's id;
// `Channel` a one-key object holding [group id, channel number].
template <>
struct Custom<wire::ConvRef> {
    static constexpr std::array<std::string_view, 3> kNames{"Channel", "Dm", "Me"};
    static constexpr std::string_view kChannel = "tuple variant ConvRef::Channel";

    template <class In>
    static ReadResult<wire::ConvRef> read(In& in) {
        using detail::fail;
        std::optional<wire::ConvRef> out;
        VELMORA_TRY_VOID(
            detail::split_named(in, [&](std::string_view name, In* data) -> ReadResult<void> {
                auto i = detail::index_of(name, kNames);
                if (!i) return fail(data ? *data : in, unknown_variant(name, kNames));
                if (*i == 2) {
                    if (data) VELMORA_TRY_VOID(detail::read_unit_data(*data));
                    out = wire::ConvMe{};
                    return {};
                }
                if (!data)
                    return fail(in, invalid_type(kFoundUnitVariant,
                                                 *i == 1 ? kNewtypeVariant : kTupleVariant));
                if (*i == 1) {
                    VELMORA_TRY(ghost, (json::read<Id32>(*data)));
                    out = wire::ConvDm{*ghost};
                    return {};
                }
                VELMORA_TRY(channel, read_channel(*data));
                out = *channel;
                return {};
            }));
        return std::move(*out);
    }

    template <class In>
    static ReadResult<wire::ConvChannel> read_channel(In& in) {
        using detail::fail;
        if (in.kind() != NodeKind::Array)
            return fail(in, invalid_type(detail::found(in), kTupleVariant));
        std::size_t n = in.size();
        if (n == 0) {
            if constexpr (In::kText)
                return fail(in, invalid_length(0, with_elements(kChannel, 2)));
            else
                return fail(in, invalid_type(kFoundNull, kChannel));
        }
        wire::ConvChannel out;
        VELMORA_TRY_VOID(in.each_element([&](std::size_t i, auto& e) -> ReadResult<void> {
            if (i == 0) {
                VELMORA_TRY(g, (json::read<Id32>(e)));
                out.group = *g;
            } else if (i == 1) {
                VELMORA_TRY(c, (json::read<uint32_t>(e)));
                out.channel = *c;
            }
            return {};
        }));
        if (n == 1) return fail(in, invalid_length(1, with_elements(kChannel, 2)));
        if (n > 2) {
            if constexpr (In::kText)
                return fail(in, invalid_length(n, elements_in_sequence(2)));
            else
                return fail(in, invalid_length(n, kFewerElements));
        }
        return out;
    }

    template <class Out>
    static void write(const wire::ConvRef& v, Out& out) {
        if (const auto* c = std::get_if<wire::ConvChannel>(&v)) {
            out.begin_object();
            out.key("Channel");
            out.begin_array();
            out.string(to_base58(c->group));
            out.u64(c->channel);
            out.end_array();
            out.end_object();
        } else if (const auto* d = std::get_if<wire::ConvDm>(&v)) {
            out.begin_object();
            out.key("Dm");
            out.string(to_base58(d->ghost));
            out.end_object();
        } else {
            out.string("Me");
        }
    }
};

}  // namespace velmora::api::json
