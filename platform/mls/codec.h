// Reader and writer of the group-messaging wire format (the TLS presentation language with
// variable-length size prefixes). This is not the project's compact record encoding: the two
// byte formats never mix.
//
// Strictness: size prefixes are 1, 2 or 4 bytes in their shortest form (the 8-byte form is
// refused), a size never exceeds the input left, optional presence bytes are 0 or 1, and a
// whole-structure decode leaves no byte over. A list never reserves memory from its announced
// size: it grows only with elements actually read.
//
// Declaring a structure gives it its reader, writer and equality from one field list, so the
// order of the fields cannot differ between them:
//     struct Lifetime {
//         uint64_t not_before = 0;
//         uint64_t not_after = 0;
//         VELMORA_MLS_STRUCT(Lifetime, not_before, not_after);
//     };
// The field's C++ type picks its bytes:
//   uint8_t / uint16_t / uint32_t / uint64_t   big-endian, 1 / 2 / 4 / 8 bytes
//   Bytes                                      opaque<V>: the shortest size prefix, the bytes
//   std::vector<T>                             T<V>: the size prefix of the items' bytes, the
//                                              items
//   std::optional<T>                           presence byte 0, or 1 and the value
//   std::array<T, N>                           the N items, no prefix
//   enum (VELMORA_MLS_ENUM)                    its underlying integer; a value outside the
//                                              declared range is refused with its own error
//   std::variant (VELMORA_MLS_VARIANT)         the alternative's tag, then the alternative
//   structure (VELMORA_MLS_STRUCT)             its fields in order, nothing around them
// Any other field type needs its own `read(TlsReader&, T&)` and `write(TlsWriter&, const T&)`
// in this namespace; that is also the way out for a structure whose fields depend on each other
// (a field present only for some value of another), which then keeps a hand-written pair.
//
// Enums and variants are declared after their type, an enum beside it and a variant directly in
// this namespace (its tags are a specialisation of a template here):
//     VELMORA_MLS_ENUM(ContentType, Application, Commit, UnknownContentType);
//     VELMORA_MLS_VARIANT(decltype(Node::value), uint8_t, UnknownNodeType, 1, 2);
// (first and last enumerator, then the DecodeError of an unknown value; for a variant, the tag
// type, the error of an unknown tag and one tag per alternative in order).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/error.h"

namespace velmora::mls {

inline constexpr uint64_t kMaxVarint = (uint64_t{1} << 30) - 1;

// The reader keeps the first error and turns every later read into a no-op, so structure
// decoders read field after field and look at the outcome once. Offsets are absolute positions
// in the original input, so callers can keep spans of what they decoded.
//
// Why a sticky error rather than a result per read: the structures of this format nest deeply
// and are read from declared field lists, where a branch after every field would be noise and
// a forgotten one a bug. A failed reader jumps to its end, so nothing read after the failure can
// allocate or loop, and sub-readers of lists share their parent's error, so the first cause
// (the one the test vectors name) is what the caller sees.
class TlsReader {
  public:
    explicit TlsReader(ByteView input) : data_(input), pos_(0), end_(input.size()), err_(&own_) {}
    TlsReader(const TlsReader&) = delete;
    TlsReader& operator=(const TlsReader&) = delete;

    bool ok() const { return !err_->has_value(); }
    std::optional<DecodeError> error() const { return *err_; }
    void fail(DecodeError e) {
        if (!err_->has_value()) *err_ = e;
        pos_ = end_;
    }

    // Absolute offset of the next byte in the original input.
    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return end_ - pos_; }
    ByteView input() const { return data_; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // A variable-length size (RFC 9420 section 2.1.2), shortest form only.
    uint64_t varint();
    // A bounded variable-length size that fits in what is left.
    std::size_t length();
    // n raw bytes (empty on failure).
    ByteView raw(std::size_t n);
    // opaque<V>: the bytes behind a size prefix.
    ByteView opaque_view() { return raw(length()); }
    Bytes opaque() {
        ByteView v = opaque_view();
        return Bytes(v.begin(), v.end());
    }
    // The presence byte of an optional<T>.
    bool presence();

    // A reader over the next n bytes (a <V> list body); errors land in this reader.
    TlsReader sub(std::size_t n);

    // Fails with TrailingBytes unless everything was consumed.
    void expect_end() {
        if (ok() && pos_ != end_) fail(DecodeError::TrailingBytes);
    }

  private:
    TlsReader(ByteView data, std::size_t pos, std::size_t end, std::optional<DecodeError>* err)
        : data_(data), pos_(pos), end_(end), err_(err) {}

    ByteView data_;
    std::size_t pos_;
    std::size_t end_;
    std::optional<DecodeError> own_;
    std::optional<DecodeError>* err_;
};

class TlsWriter {
  public:
    bool ok() const { return ok_; }
    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void varint(uint64_t v);
    void raw(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
    // A value too long for any size prefix fails the writer without being copied.
    void opaque(ByteView v) {
        varint(v.size());
        if (ok_) raw(v);
    }
    void presence(bool present) { u8(present ? 1 : 0); }
    // Marks the output unusable (a value with no encoding).
    void fail() { ok_ = false; }

    // Writes a <V> body with body(*this), then puts its size prefix in front of it.
    template <class F>
    void vector(F&& body) {
        std::size_t start = out_.size();
        body(*this);
        close_vector(start);
    }

  private:
    void close_vector(std::size_t start);

    Bytes out_;
    bool ok_ = true;
};

// Number of bytes of the size prefix for n (1, 2 or 4), or 0 when n is too large.
std::size_t varint_size(uint64_t n);

// A byte string in the variable-length vector form: size prefix then the bytes.
Result<Bytes> encode_vl_bytes(ByteView v);

// ---- field codecs -----------------------------------------------------------------------

inline void read(TlsReader& r, uint8_t& v) {
    v = r.u8();
}
inline void read(TlsReader& r, uint16_t& v) {
    v = r.u16();
}
inline void read(TlsReader& r, uint32_t& v) {
    v = r.u32();
}
inline void read(TlsReader& r, uint64_t& v) {
    v = r.u64();
}
inline void read(TlsReader& r, Bytes& v) {
    v = r.opaque();
}
inline void write(TlsWriter& w, uint8_t v) {
    w.u8(v);
}
inline void write(TlsWriter& w, uint16_t v) {
    w.u16(v);
}
inline void write(TlsWriter& w, uint32_t v) {
    w.u32(v);
}
inline void write(TlsWriter& w, uint64_t v) {
    w.u64(v);
}
inline void write(TlsWriter& w, const Bytes& v) {
    w.opaque(v);
}
// Secrets read straight into wiping storage (the writer's output is the caller's to protect).
inline void read(TlsReader& r, SecretBytes& v) {
    ByteView b = r.opaque_view();
    v.assign(b.begin(), b.end());
}
inline void write(TlsWriter& w, const SecretBytes& v) {
    w.opaque(view(v));
}

// T elements<V>. The items are read from a sub-reader bounded by the size prefix, which is
// itself checked against the input left, and the list grows one read item at a time.
template <class T>
void read(TlsReader& r, std::vector<T>& out) {
    out.clear();
    TlsReader body = r.sub(r.length());
    while (body.ok() && body.remaining() > 0) {
        std::size_t before = body.offset();
        T item{};
        read(body, item);
        if (body.ok() && body.offset() == before) body.fail(DecodeError::NoProgress);
        if (!body.ok()) break;
        out.push_back(std::move(item));
    }
}

template <class T>
void write(TlsWriter& w, const std::vector<T>& v) {
    w.vector([&](TlsWriter& inner) {
        for (const auto& item : v) write(inner, item);
    });
}

// optional<T>
template <class T>
void read(TlsReader& r, std::optional<T>& out) {
    out.reset();
    if (r.presence()) {
        T item{};
        read(r, item);
        if (r.ok()) out = std::move(item);
    }
}

template <class T>
void write(TlsWriter& w, const std::optional<T>& v) {
    w.presence(v.has_value());
    if (v) write(w, *v);
}

// T items[N]
template <class T, std::size_t N>
void read(TlsReader& r, std::array<T, N>& out) {
    for (T& item : out) read(r, item);
}

template <class T, std::size_t N>
void write(TlsWriter& w, const std::array<T, N>& v) {
    for (const T& item : v) write(w, item);
}

// ---- declared structures, enums and variants --------------------------------------------

// Inside a struct: its fields in wire order. Equality compares the listed fields.
#define VELMORA_MLS_STRUCT(Type, ...)                                        \
    auto mls_fields() noexcept {                                             \
        return std::tie(__VA_ARGS__);                                        \
    }                                                                        \
    auto mls_fields() const noexcept {                                       \
        return std::tie(__VA_ARGS__);                                        \
    }                                                                        \
    friend bool operator==(const Type& velmora_a_, const Type& velmora_b_) { \
        return velmora_a_.mls_fields() == velmora_b_.mls_fields();           \
    }                                                                        \
    static_assert(true)

template <class T>
concept MlsStruct = std::is_class_v<T> && requires(T& v, const T& c) {
    v.mls_fields();
    c.mls_fields();
};

template <MlsStruct T>
void read(TlsReader& r, T& v) {
    std::apply([&r](auto&... field) { (read(r, field), ...); }, v.mls_fields());
}

template <MlsStruct T>
void write(TlsWriter& w, const T& v) {
    std::apply([&w](const auto&... field) { (write(w, field), ...); }, v.mls_fields());
}

template <class E>
struct MlsEnumRange {
    E first;
    E last;
    DecodeError unknown;
};

// Beside an enum at namespace scope: its values run from First to Last; any other is refused
// with DecodeError::Unknown.
#define VELMORA_MLS_ENUM(Type, First, Last, Unknown)                              \
    [[maybe_unused]] constexpr MlsEnumRange<Type> mls_enum_range(Type) noexcept { \
        return {Type::First, Type::Last, DecodeError::Unknown};                   \
    }                                                                             \
    static_assert(std::is_enum_v<Type>)

template <class E>
concept MlsEnum = std::is_enum_v<E> && requires(E e) {
    { mls_enum_range(e) } -> std::same_as<MlsEnumRange<E>>;
};

template <MlsEnum E>
void read(TlsReader& r, E& v) {
    constexpr MlsEnumRange<E> kRange = mls_enum_range(E{});
    std::underlying_type_t<E> raw{};
    read(r, raw);
    if (r.ok() && (raw < std::to_underlying(kRange.first) || raw > std::to_underlying(kRange.last)))
        r.fail(kRange.unknown);
    v = static_cast<E>(raw);
}

template <MlsEnum E>
void write(TlsWriter& w, E v) {
    write(w, std::to_underlying(v));
}

// The tags of a variant's alternatives; specialised by VELMORA_MLS_VARIANT.
template <class V>
struct MlsVariantTags;

// At namespace scope: the variant Type is written as a tag of TagType (one per alternative, in
// order) and then the alternative; a tag naming none is refused with DecodeError::Unknown.
#define VELMORA_MLS_VARIANT(Type, TagType, Unknown, ...)                              \
    template <>                                                                       \
    struct MlsVariantTags<Type> {                                                     \
        using Tag = TagType;                                                          \
        static constexpr Tag kTags[] = {__VA_ARGS__};                                 \
        static constexpr DecodeError kUnknown = DecodeError::Unknown;                 \
        static_assert(std::size(kTags) == std::variant_size_v<Type>, "one tag each"); \
    }

template <class V>
concept MlsVariant = requires {
    MlsVariantTags<V>::kTags;
};

// Reads into the alternative that `tag` names; false when it names none.
template <class V, class Tag, std::size_t... I>
bool read_alternative(TlsReader& r, V& v, Tag tag, std::index_sequence<I...>) {
    return ((tag == MlsVariantTags<V>::kTags[I] && (read(r, v.template emplace<I>()), true)) ||
            ...);
}

template <class... Ts>
requires MlsVariant<std::variant<Ts...>>
void read(TlsReader& r, std::variant<Ts...>& v) {
    using Tags = MlsVariantTags<std::variant<Ts...>>;
    typename Tags::Tag tag{};
    read(r, tag);
    if (!r.ok()) return;
    if (!read_alternative(r, v, tag, std::index_sequence_for<Ts...>{})) r.fail(Tags::kUnknown);
}

template <class... Ts>
requires MlsVariant<std::variant<Ts...>>
void write(TlsWriter& w, const std::variant<Ts...>& v) {
    if (v.valueless_by_exception()) return w.fail();
    write(w, MlsVariantTags<std::variant<Ts...>>::kTags[v.index()]);
    std::visit([&w](const auto& alternative) { write(w, alternative); }, v);
}

}  // namespace velmora::mls
