// The compact record encoding: the binary form of every record the node stores in the vault,
// exchanges with peers or puts into history archives. It carries no field names, no lengths of
// records and no version, so a reader must know the exact type it reads.
//
// One engine serves every type. The field's C++ type decides its bytes:
//   uint8_t                         the byte itself
//   uint16_t / uint32_t / uint64_t  LEB128 varint, shortest form; read back with at most 3 / 5 / 10
//                                   bytes, the last permitted byte carrying no bits beyond the
//                                   width
//   int64_t                         zigzag, then a 64-bit varint
//   bool                            one byte, 0 or 1
//   double                          the 8 IEEE 754 bytes, little-endian
//   std::string, SecretString       varint byte length, then strict UTF-8 bytes
//   Bytes, SecretBytes, vector<u8>  varint length, then the bytes
//   std::array<uint8_t, N>, StrongBytes<N, Tag> (Id32, ...), Secret<N>   the N bytes, no length
//   std::array<T, N>, tuple, pair   the items one after the other
//   std::optional<T>                byte 0, or byte 1 and the value
//   std::vector<T>                  varint count, then the items
//   std::map<K, V>                  varint count, then key and value per entry in ascending key
//                                   order; a reader keeps the later value of a repeated key
//   std::variant<...>               the alternative's index as a 32-bit varint, then its fields
//   std::monostate                  nothing
//   field-less enum (VELMORA_ENUM)  its index as a 32-bit varint
//   SocketAddr                      index 0, 4 bytes, port; or index 1, 16 bytes, port
//   record (VELMORA_RECORD)         its fields in declaration order, nothing around them; so a
//                                   record without fields is nothing and a one-field wrapper is
//                                   exactly its field
//
// Declaring a record:
//     struct Contact {
//         Id32 id;
//         std::string name;
//         std::optional<uint64_t> seen;
//         VELMORA_RECORD(Contact, id, name, seen);
//     };
// gives it its encoding, decoding, size and an operator== over the listed fields. The list is
// the member function codec_fields(), a std::tie of the fields (so that a field may itself be
// called `fields`).
//
// Declaring an enum (at namespace scope, beside the enum, naming its last enumerator):
//     enum class Tone : uint8_t { Light, Dark, Vivid };
//     VELMORA_ENUM(Tone, Vivid);
// An enum nested in a class declares the same function as a friend instead:
//     friend constexpr std::size_t velmora_enum_count(Tone) noexcept { return 3; }
//
// An irregular type gets a hand-written specialisation (at global scope or inside
// namespace velmora):
//     template <> struct velmora::Codec<Mine> {
//         static constexpr bool may_refuse = true;       // only if write may call fail()
//         template <class W> static void write(W& w, const Mine& v);
//         static bool read(Reader& r, Mine& out);        // false after r.fail(...) or a failed
//         read
//     };
// A type whose writer may refuse a value (CannotWrite) cannot go through encode(); its callers use
// try_encode(), so the refusal cannot be ignored.
//
// Lists: a reader reserves room for at most 1 MiB of items, and none when the input holds fewer
// bytes than the declared count, so a hostile count allocates nothing before the items arrive.
// An item whose read consumed no bytes ends the list, so a count of 2^64 items that encode to
// nothing cannot spin. Lists (and maps) of types that always encode to nothing (unit values,
// records without fields) are refused at compile time: their items carry no data, and the
// count alone could not survive the rule above.
//
// Recursive types (a record holding a list of itself) are not supported.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "base/socket_addr.h"

namespace velmora {

enum class CodecError : uint8_t {
    OutOfRoom,       // a fixed-size target has no room for the next piece
    UnknownLength,   // a sequence of unknown length was written
    CannotWrite,     // a record's own writer refused a value
    InputEnded,      // the input ended inside a value
    VarintTooLong,   // a varint is longer than its width allows
    NotABool,        // a bool byte other than 0 or 1
    NotUtf8,         // string bytes that are not UTF-8
    BadOptionTag,    // an optional tag other than 0 or 1
    UnknownVariant,  // an index naming no variant; also any other refusal of a reading rule,
                     // bytes left over after decode_exact among them
};

std::string_view to_text(CodecError e) noexcept;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
bool is_utf8(ByteView bytes) noexcept;

// Bytes of v as a varint (1 to 10).
constexpr std::size_t varint_len(uint64_t v) noexcept {
    return v == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(v)) + 6) / 7;
}

template <class T>
struct Codec;  // the encoding of T; see the specialisations below

// What the engine knows of a type at compile time.
inline constexpr std::size_t kVariableSize = std::numeric_limits<std::size_t>::max();
// A declared count makes a reader reserve at most this many bytes of items.
inline constexpr std::size_t kReserveCapBytes = std::size_t{1} << 20;

template <class T>
consteval std::size_t codec_fixed_size_of() {
    if constexpr (requires { Codec<T>::fixed_size; }) {
        return Codec<T>::fixed_size;
    } else {
        return kVariableSize;
    }
}
template <class T>
consteval bool codec_may_refuse_of() {
    if constexpr (requires { Codec<T>::may_refuse; }) {
        return Codec<T>::may_refuse;
    } else {
        return false;
    }
}
// The encoded size of every value of T, or kVariableSize.
template <class T>
inline constexpr std::size_t codec_fixed_size = codec_fixed_size_of<T>();
// Whether writing a T may fail with CannotWrite.
template <class T>
inline constexpr bool codec_may_refuse = codec_may_refuse_of<T>();

namespace codec_detail {

template <class... Ts>
consteval std::size_t fixed_sum() {
    std::size_t sizes[] = {codec_fixed_size<Ts>..., 0};
    std::size_t total = 0;
    for (std::size_t s : sizes) {
        if (s == kVariableSize) return kVariableSize;
        total += s;
    }
    return total;
}

template <class Tuple>
struct TupleTraits;
template <class... Ts>
struct TupleTraits<std::tuple<Ts...>> {
    static constexpr std::size_t fixed_size = fixed_sum<std::remove_cvref_t<Ts>...>();
    static constexpr bool may_refuse = (codec_may_refuse<std::remove_cvref_t<Ts>> || ... || false);
};

}  // namespace codec_detail

// A cursor over the input. Every read takes its bytes at the cursor and advances it; a failed
// read returns false and leaves its error in error().
//
// Why a bool and a kept error rather than a result per read: the engine's codecs read a
// record's fields in a fold (`r.read(a) && r.read(b) && ...`), and a bool keeps that fold, and
// the hot decode path, free of a result object per field. The other two readers of the tree
// differ for their formats' reasons, which their headers give (wire/signed.h,
// platform/mls/codec.h).
class Reader {
  public:
    explicit Reader(ByteView in) noexcept
        : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()) {}

    std::size_t position() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
    bool at_end() const noexcept { return p_ == end_; }
    ByteView rest() const noexcept { return ByteView(p_, remaining()); }

    CodecError error() const noexcept { return error_; }
    // Records the failure and returns false, so a codec can `return r.fail(...)`.
    bool fail(CodecError e) noexcept {
        error_ = e;
        return false;
    }

    bool byte(uint8_t& out) noexcept {
        if (p_ == end_) return fail(CodecError::InputEnded);
        out = *p_++;
        return true;
    }
    // The next n bytes, as a view into the input.
    bool take(std::size_t n, ByteView& out) noexcept {
        if (n > remaining()) return fail(CodecError::InputEnded);
        out = ByteView(p_, n);
        p_ += n;
        return true;
    }
    bool copy(uint8_t* dst, std::size_t n) noexcept {
        if (n > remaining()) return fail(CodecError::InputEnded);
        if (n != 0) std::memcpy(dst, p_, n);
        p_ += n;
        return true;
    }

    // A varint of a field of Bits bits (16, 32 or 64; lengths and counts are 64). Non-minimal
    // forms within the byte limit are accepted.
    template <unsigned Bits = 64>
    bool varint(uint64_t& out) noexcept {
        static_assert(Bits == 16 || Bits == 32 || Bits == 64);
        constexpr unsigned max_bytes = Bits == 16 ? 3 : Bits == 32 ? 5 : 10;
        constexpr uint8_t last_max = Bits == 16 ? 0x03 : Bits == 32 ? 0x0F : 0x01;
        if (p_ != end_ && *p_ < 0x80) {
            out = *p_++;
            return true;
        }
        uint64_t v = 0;
        for (unsigned k = 0; k + 1 < max_bytes; ++k) {
            if (p_ == end_) return fail(CodecError::InputEnded);
            const uint8_t b = *p_++;
            v |= uint64_t{b & 0x7Fu} << (7 * k);
            if ((b & 0x80) == 0) {
                out = v;
                return true;
            }
        }
        if (p_ == end_) return fail(CodecError::InputEnded);
        const uint8_t last = *p_++;
        if (last > last_max) return fail(CodecError::VarintTooLong);
        out = v | (uint64_t{last} << (7 * (max_bytes - 1)));
        return true;
    }

    template <class T>
    bool read(T& out) {
        return Codec<T>::read(*this, out);
    }
    // Read in place into the result, so a large record is never moved.
    template <class T>
    std::expected<T, CodecError> read() {
        std::expected<T, CodecError> out{std::in_place};
        if (!Codec<T>::read(*this, *out)) return std::unexpected(error_);
        return out;
    }

  private:
    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
    CodecError error_ = CodecError::InputEnded;
};

// The three writer targets.

// A growable buffer (Bytes or SecretBytes): never runs out of room.
template <class Buf>
class GrowSink {
  public:
    explicit GrowSink(Buf& buf) noexcept : buf_(&buf) {}
    bool put(uint8_t b) {
        buf_->push_back(b);
        return true;
    }
    bool put(const uint8_t* p, std::size_t n) {
        buf_->insert(buf_->end(), p, p + n);
        return true;
    }

  private:
    Buf* buf_;
};

// A caller's fixed buffer, written from its start; once a piece does not fit, nothing more is
// written.
class FixedSink {
  public:
    explicit FixedSink(MutByteView out) noexcept : out_(out) {}
    bool put(uint8_t b) noexcept {
        if (pos_ >= out_.size()) return full();
        out_[pos_++] = b;
        return true;
    }
    bool put(const uint8_t* p, std::size_t n) noexcept {
        if (n > out_.size() - pos_) return full();
        if (n != 0) std::memcpy(out_.data() + pos_, p, n);
        pos_ += n;
        return true;
    }
    std::size_t written() const noexcept { return pos_; }

  private:
    bool full() noexcept {
        pos_ = out_.size();
        return false;
    }
    MutByteView out_;
    std::size_t pos_ = 0;
};

// Counts the bytes the other targets would write.
class SizeSink {
  public:
    static constexpr bool counts_only = true;
    bool put(uint8_t) noexcept {
        ++n_;
        return true;
    }
    bool put(const uint8_t*, std::size_t n) noexcept {
        n_ += n;
        return true;
    }
    void add(std::size_t n) noexcept { n_ += n; }
    std::size_t size() const noexcept { return n_; }

  private:
    std::size_t n_ = 0;
};

// Writes values into one sink. The first failure sticks; what is written after it does not
// matter, since the whole write is then an error.
template <class Sink>
class Writer {
  public:
    explicit Writer(Sink sink) noexcept : sink_(sink) {}

    void byte(uint8_t b) {
        if (!sink_.put(b)) fail(CodecError::OutOfRoom);
    }
    void bytes(const uint8_t* p, std::size_t n) {
        if (!sink_.put(p, n)) fail(CodecError::OutOfRoom);
    }
    void bytes(ByteView v) { bytes(v.data(), v.size()); }
    void varint(uint64_t v) {
        if constexpr (requires { Sink::counts_only; }) {
            sink_.add(varint_len(v));
        } else if (v < 0x80) {
            byte(static_cast<uint8_t>(v));
        } else {
            uint8_t scratch[10];
            std::size_t n = 0;
            while (v >= 0x80) {
                scratch[n++] = static_cast<uint8_t>(v | 0x80);
                v >>= 7;
            }
            scratch[n++] = static_cast<uint8_t>(v);
            bytes(scratch, n);
        }
    }
    template <class T>
    void write(const T& v) {
        Codec<T>::write(*this, v);
    }

    void fail(CodecError e) noexcept {
        if (ok_) {
            ok_ = false;
            error_ = e;
        }
    }
    bool ok() const noexcept { return ok_; }
    CodecError error() const noexcept { return error_; }
    Sink& sink() noexcept { return sink_; }

  private:
    Sink sink_;
    bool ok_ = true;
    CodecError error_ = CodecError::OutOfRoom;
};

using BytesWriter = Writer<GrowSink<Bytes>>;
using SecureWriter = Writer<GrowSink<SecretBytes>>;
using FixedWriter = Writer<FixedSink>;
using SizeWriter = Writer<SizeSink>;

// ---- Declaring records and enums ----

// Inside a struct: lists its encoded fields in order. Equality compares the listed fields.
#define VELMORA_RECORD(Type, ...)                                            \
    auto codec_fields() noexcept {                                           \
        return std::tie(__VA_ARGS__);                                        \
    }                                                                        \
    auto codec_fields() const noexcept {                                     \
        return std::tie(__VA_ARGS__);                                        \
    }                                                                        \
    friend bool operator==(const Type& velmora_a_, const Type& velmora_b_) { \
        return velmora_a_.codec_fields() == velmora_b_.codec_fields();       \
    }                                                                        \
    static_assert(true)

// Beside a field-less enum at namespace scope: its variants run from 0 to Last.
#define VELMORA_ENUM(Type, Last)                                               \
    [[maybe_unused]] constexpr std::size_t velmora_enum_count(Type) noexcept { \
        return static_cast<std::size_t>(Type::Last) + 1;                       \
    }                                                                          \
    static_assert(std::is_enum_v<Type>)

template <class T>
concept CodecRecord = std::is_class_v<T> && requires(T& v, const T& c) {
    {v.codec_fields()};
    {c.codec_fields()};
    std::tuple_size<decltype(c.codec_fields())>::value;
};

template <class T>
concept CodecEnum = std::is_enum_v<T> && requires(T e) {
    { velmora_enum_count(e) } -> std::convertible_to<std::size_t>;
};

// ---- Primitives ----

template <>
struct Codec<uint8_t> {
    static constexpr std::size_t fixed_size = 1;
    template <class W>
    static void write(W& w, uint8_t v) {
        w.byte(v);
    }
    static bool read(Reader& r, uint8_t& out) { return r.byte(out); }
};

template <class U, unsigned Bits>
struct VarintCodec {
    template <class W>
    static void write(W& w, U v) {
        w.varint(v);
    }
    static bool read(Reader& r, U& out) {
        uint64_t v = 0;
        if (!r.varint<Bits>(v)) return false;
        out = static_cast<U>(v);
        return true;
    }
};
template <>
struct Codec<uint16_t> : VarintCodec<uint16_t, 16> {};
template <>
struct Codec<uint32_t> : VarintCodec<uint32_t, 32> {};
template <>
struct Codec<uint64_t> : VarintCodec<uint64_t, 64> {};

template <>
struct Codec<int64_t> {
    template <class W>
    static void write(W& w, int64_t v) {
        const uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
        w.varint(u);
    }
    static bool read(Reader& r, int64_t& out) {
        uint64_t u = 0;
        if (!r.varint<64>(u)) return false;
        out = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
        return true;
    }
};

template <>
struct Codec<bool> {
    static constexpr std::size_t fixed_size = 1;
    template <class W>
    static void write(W& w, bool v) {
        w.byte(v ? 1 : 0);
    }
    static bool read(Reader& r, bool& out) {
        uint8_t b = 0;
        if (!r.byte(b)) return false;
        if (b > 1) return r.fail(CodecError::NotABool);
        out = b == 1;
        return true;
    }
};

template <>
struct Codec<double> {
    static constexpr std::size_t fixed_size = 8;
    template <class W>
    static void write(W& w, double v) {
        uint64_t u = std::bit_cast<uint64_t>(v);
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
        w.bytes(b, 8);
    }
    static bool read(Reader& r, double& out) {
        uint8_t b[8];
        if (!r.copy(b, 8)) return false;
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u |= uint64_t{b[i]} << (8 * i);
        out = std::bit_cast<double>(u);
        return true;
    }
};

template <>
struct Codec<std::monostate> {
    static constexpr std::size_t fixed_size = 0;
    template <class W>
    static void write(W&, std::monostate) {}
    static bool read(Reader&, std::monostate&) { return true; }
};

template <>
struct Codec<std::string> {
    template <class W>
    static void write(W& w, const std::string& v) {
        w.varint(v.size());
        w.bytes(as_bytes(v));
    }
    static bool read(Reader& r, std::string& out) {
        uint64_t n = 0;
        if (!r.varint<64>(n)) return false;
        ByteView b;
        if (!r.take(n, b)) return false;
        if (!is_utf8(b)) return r.fail(CodecError::NotUtf8);
        out.assign(as_text(b));
        return true;
    }
};

// Secret text: the same bytes as a text, read straight into the wiping buffer.
template <>
struct Codec<SecretString> {
    template <class W>
    static void write(W& w, const SecretString& v) {
        w.varint(v.size());
        w.bytes(v.bytes());
    }
    static bool read(Reader& r, SecretString& out) {
        uint64_t n = 0;
        if (!r.varint<64>(n)) return false;
        ByteView b;
        if (!r.take(n, b)) return false;
        if (!is_utf8(b)) return r.fail(CodecError::NotUtf8);
        out = SecretString(as_text(b));
        return true;
    }
};

// Write-only views: the same bytes as the owning types.
template <>
struct Codec<std::string_view> {
    template <class W>
    static void write(W& w, std::string_view v) {
        w.varint(v.size());
        w.bytes(as_bytes(v));
    }
};
template <>
struct Codec<ByteView> {
    template <class W>
    static void write(W& w, ByteView v) {
        w.varint(v.size());
        w.bytes(v);
    }
};

template <std::size_t N, class Tag>
struct Codec<StrongBytes<N, Tag>> {
    static constexpr std::size_t fixed_size = N;
    template <class W>
    static void write(W& w, const StrongBytes<N, Tag>& v) {
        w.bytes(v.data(), N);
    }
    static bool read(Reader& r, StrongBytes<N, Tag>& out) { return r.copy(out.data(), N); }
};

template <std::size_t N>
struct Codec<Secret<N>> {
    static constexpr std::size_t fixed_size = N;
    template <class W>
    static void write(W& w, const Secret<N>& v) {
        w.bytes(v.data(), N);
    }
    static bool read(Reader& r, Secret<N>& out) { return r.copy(out.data(), N); }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static constexpr std::size_t fixed_size =
        codec_fixed_size<T> == kVariableSize ? kVariableSize : N * codec_fixed_size<T>;
    static constexpr bool may_refuse = codec_may_refuse<T>;
    template <class W>
    static void write(W& w, const std::array<T, N>& v) {
        if constexpr (std::is_same_v<T, uint8_t>) {
            w.bytes(v.data(), N);
        } else {
            for (const T& item : v) w.write(item);
        }
    }
    static bool read(Reader& r, std::array<T, N>& out) {
        if constexpr (std::is_same_v<T, uint8_t>) {
            return r.copy(out.data(), N);
        } else {
            for (T& item : out)
                if (!r.read(item)) return false;
            return true;
        }
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static constexpr bool may_refuse = codec_may_refuse<T>;
    template <class W>
    static void write(W& w, const std::optional<T>& v) {
        if (!v) {
            w.byte(0);
        } else {
            w.byte(1);
            w.write(*v);
        }
    }
    static bool read(Reader& r, std::optional<T>& out) {
        uint8_t tag = 0;
        if (!r.byte(tag)) return false;
        if (tag == 0) {
            out.reset();
            return true;
        }
        if (tag != 1) return r.fail(CodecError::BadOptionTag);
        return r.read(out.emplace());
    }
};

namespace codec_detail {

// Items of a list to reserve room for before they are read.
template <class T>
std::size_t reserve_count(uint64_t declared, std::size_t remaining) noexcept {
    if (declared > remaining) return 0;
    constexpr std::size_t cap = std::max<std::size_t>(1, kReserveCapBytes / sizeof(T));
    return declared < cap ? static_cast<std::size_t>(declared) : cap;
}

template <class T>
constexpr void assert_not_empty_item() {
    static_assert(codec_fixed_size<T> != 0,
                  "a list of values that encode to nothing would carry only its count; store a "
                  "count instead");
}

}  // namespace codec_detail

// Reads `count` items of T (a count read earlier by the caller) into out, with the reservation
// rule and the end of a list at an item that consumed no bytes.
template <class T, class A>
bool read_items(Reader& r, uint64_t count, std::vector<T, A>& out) {
    out.clear();
    if constexpr (std::is_same_v<T, uint8_t>) {
        ByteView b;
        if (count > r.remaining()) return r.fail(CodecError::InputEnded);
        r.take(static_cast<std::size_t>(count), b);
        out.assign(b.begin(), b.end());
        return true;
    } else {
        codec_detail::assert_not_empty_item<T>();
        out.reserve(codec_detail::reserve_count<T>(count, r.remaining()));
        for (uint64_t i = 0; i < count; ++i) {
            const std::size_t before = r.position();
            if constexpr (std::is_same_v<T, bool>) {
                bool b = false;
                if (!r.read(b)) return false;
                out.push_back(b);
            } else {
                if (!r.read(out.emplace_back())) return false;
            }
            if (r.position() == before) break;
        }
        return true;
    }
}

template <class T, class A>
struct Codec<std::vector<T, A>> {
    static constexpr bool may_refuse = codec_may_refuse<T>;
    template <class W>
    static void write(W& w, const std::vector<T, A>& v) {
        w.varint(v.size());
        if constexpr (std::is_same_v<T, uint8_t>) {
            w.bytes(v.data(), v.size());
        } else {
            codec_detail::assert_not_empty_item<T>();
            for (const auto& item : v) w.write(static_cast<const T&>(item));
        }
    }
    static bool read(Reader& r, std::vector<T, A>& out) {
        uint64_t n = 0;
        if (!r.varint<64>(n)) return false;
        return read_items(r, n, out);
    }
};

template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> {
    static constexpr bool may_refuse = codec_may_refuse<K> || codec_may_refuse<V>;
    static constexpr void assert_not_empty_entry() {
        static_assert(codec_fixed_size<K> != 0 || codec_fixed_size<V> != 0,
                      "a map whose entries encode to nothing would carry only its count");
    }
    template <class W>
    static void write(W& w, const std::map<K, V, C, A>& m) {
        assert_not_empty_entry();
        w.varint(m.size());
        for (const auto& [k, v] : m) {
            w.write(k);
            w.write(v);
        }
    }
    // A repeated key keeps the later value. The replaced value is moved over, so secret types
    // (Secret<N>, SecretBytes and records of them) wipe it as they always do.
    static bool read(Reader& r, std::map<K, V, C, A>& out) {
        assert_not_empty_entry();
        uint64_t n = 0;
        if (!r.varint<64>(n)) return false;
        out.clear();
        for (uint64_t i = 0; i < n; ++i) {
            const std::size_t before = r.position();
            K k{};
            V v{};
            if (!r.read(k) || !r.read(v)) return false;
            // Entries come in ascending order from every honest writer: hint the end.
            out.insert_or_assign(out.end(), std::move(k), std::move(v));
            if (r.position() == before) break;
        }
        return true;
    }
};

// An ordered set: its count, then its keys in ascending order. A repeated key is kept once.
template <class K, class C, class A>
struct Codec<std::set<K, C, A>> {
    static constexpr bool may_refuse = codec_may_refuse<K>;
    template <class W>
    static void write(W& w, const std::set<K, C, A>& s) {
        codec_detail::assert_not_empty_item<K>();
        w.varint(s.size());
        for (const K& k : s) w.write(k);
    }
    static bool read(Reader& r, std::set<K, C, A>& out) {
        codec_detail::assert_not_empty_item<K>();
        uint64_t n = 0;
        if (!r.varint<64>(n)) return false;
        out.clear();
        for (uint64_t i = 0; i < n; ++i) {
            const std::size_t before = r.position();
            K k{};
            if (!r.read(k)) return false;
            out.insert(out.end(), std::move(k));
            if (r.position() == before) break;
        }
        return true;
    }
};

template <class... Ts>
struct Codec<std::variant<Ts...>> {
    using V = std::variant<Ts...>;
    static_assert(sizeof...(Ts) > 0);
    static constexpr bool may_refuse = (codec_may_refuse<Ts> || ...);

    template <class W>
    static void write(W& w, const V& v) {
        w.varint(v.index());
        std::visit([&](const auto& alt) { w.write(alt); }, v);
    }
    static bool read(Reader& r, V& out) {
        uint64_t index = 0;
        if (!r.varint<32>(index)) return false;
        if (index >= sizeof...(Ts)) return r.fail(CodecError::UnknownVariant);
        return read_alternative(r, out, static_cast<std::size_t>(index),
                                std::index_sequence_for<Ts...>{});
    }

  private:
    template <std::size_t I>
    static bool read_at(Reader& r, V& out) {
        return r.read(out.template emplace<I>());
    }
    template <std::size_t... Is>
    static bool read_alternative(Reader& r, V& out, std::size_t index, std::index_sequence<Is...>) {
        static constexpr bool (*table[])(Reader&, V&) = {&read_at<Is>...};
        return table[index](r, out);
    }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
    static constexpr std::size_t fixed_size = codec_detail::fixed_sum<Ts...>();
    static constexpr bool may_refuse = (codec_may_refuse<Ts> || ... || false);
    template <class W>
    static void write(W& w, const std::tuple<Ts...>& v) {
        std::apply([&](const auto&... f) { (w.write(f), ...); }, v);
    }
    static bool read(Reader& r, std::tuple<Ts...>& out) {
        return std::apply([&](auto&... f) { return (r.read(f) && ... && true); }, out);
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static constexpr std::size_t fixed_size = codec_detail::fixed_sum<A, B>();
    static constexpr bool may_refuse = codec_may_refuse<A> || codec_may_refuse<B>;
    template <class W>
    static void write(W& w, const std::pair<A, B>& v) {
        w.write(v.first);
        w.write(v.second);
    }
    static bool read(Reader& r, std::pair<A, B>& out) {
        return r.read(out.first) && r.read(out.second);
    }
};

template <CodecEnum E>
struct Codec<E> {
    template <class W>
    static void write(W& w, E v) {
        w.varint(static_cast<uint64_t>(static_cast<std::underlying_type_t<E>>(v)));
    }
    static bool read(Reader& r, E& out) {
        uint64_t index = 0;
        if (!r.varint<32>(index)) return false;
        if (index >= velmora_enum_count(E{})) return r.fail(CodecError::UnknownVariant);
        out = static_cast<E>(index);
        return true;
    }
};

template <CodecRecord T>
struct Codec<T> {
    using Fields = decltype(std::declval<const T&>().codec_fields());
    static constexpr std::size_t fixed_size = codec_detail::TupleTraits<Fields>::fixed_size;
    static constexpr bool may_refuse = codec_detail::TupleTraits<Fields>::may_refuse;
    template <class W>
    static void write(W& w, const T& v) {
        std::apply([&](const auto&... f) { (w.write(f), ...); }, v.codec_fields());
    }
    static bool read(Reader& r, T& out) {
        return std::apply([&](auto&... f) { return (r.read(f) && ... && true); },
                          out.codec_fields());
    }
};

template <>
struct Codec<SocketAddr> {
    template <class W>
    static void write(W& w, const SocketAddr& a) {
        w.byte(a.is_v4() ? 0 : 1);  // the variant index, one byte as a varint below 128
        w.bytes(a.ip_bytes());
        w.varint(a.port);
    }
    static bool read(Reader& r, SocketAddr& out) {
        uint64_t index = 0;
        if (!r.varint<32>(index)) return false;
        if (index > 1) return r.fail(CodecError::UnknownVariant);
        out = SocketAddr{};
        out.family = index == 0 ? SocketAddr::Family::V4 : SocketAddr::Family::V6;
        if (!r.copy(out.ip.data(), index == 0 ? 4 : 16)) return false;
        uint64_t port = 0;
        if (!r.varint<16>(port)) return false;
        out.port = static_cast<uint16_t>(port);
        return true;
    }
};

// ---- Entry points ----

template <class T>
concept Encodable = requires(BytesWriter& w, const T& v) {
    Codec<T>::write(w, v);
};
template <class T>
concept Decodable = requires(Reader& r, T& v) {
    { Codec<T>::read(r, v) } -> std::same_as<bool>;
};

template <Encodable T>
requires(!codec_may_refuse<T>) std::size_t encoded_size(const T& v) {
    if constexpr (codec_fixed_size<T> != kVariableSize) {
        return codec_fixed_size<T>;
    } else {
        SizeWriter w{SizeSink{}};
        w.write(v);
        return w.sink().size();
    }
}

namespace codec_detail {
[[noreturn]] void sized_write_mismatch();
}

// Appends v to a growable buffer. Sizing first and then writing into exact room is about twice
// as fast as growing piece by piece, and a secure buffer then never leaves copies of itself.
template <Encodable T, class Buf>
requires(!codec_may_refuse<T>) void encode_to(Buf& out, const T& v) {
    const std::size_t at = out.size();
    const std::size_t n = encoded_size(v);
    out.resize(at + n);
    Writer<FixedSink> w{FixedSink(MutByteView(out.data() + at, n))};
    w.write(v);
    if (!w.ok() || w.sink().written() != n) codec_detail::sized_write_mismatch();
}

template <Encodable T>
requires(!codec_may_refuse<T>) Bytes encode(const T& v) {
    Bytes out;
    encode_to(out, v);
    return out;
}

// For plaintexts that hold secrets: the buffer is wiped when released.
template <Encodable T>
requires(!codec_may_refuse<T>) SecretBytes encode_secure(const T& v) {
    SecretBytes out;
    encode_to(out, v);
    return out;
}

// The same for types whose writer may refuse a value (CannotWrite); usable for every type.
template <Encodable T, class Buf = Bytes>
std::expected<Buf, CodecError> try_encode_as(const T& v) {
    Buf out;
    Writer<GrowSink<Buf>> w{GrowSink<Buf>(out)};
    w.write(v);
    if (!w.ok()) return std::unexpected(w.error());
    return out;
}
template <Encodable T>
std::expected<Bytes, CodecError> try_encode(const T& v) {
    return try_encode_as<T, Bytes>(v);
}
template <Encodable T>
std::expected<SecretBytes, CodecError> try_encode_secure(const T& v) {
    return try_encode_as<T, SecretBytes>(v);
}
template <Encodable T>
std::expected<std::size_t, CodecError> try_encoded_size(const T& v) {
    SizeWriter w{SizeSink{}};
    w.write(v);
    if (!w.ok()) return std::unexpected(w.error());
    return w.sink().size();
}

// Writes v from the start of out; the result is the length of the used prefix, or OutOfRoom.
template <Encodable T>
std::expected<std::size_t, CodecError> encode_into(MutByteView out, const T& v) {
    FixedWriter w{FixedSink(out)};
    w.write(v);
    if (!w.ok()) return std::unexpected(w.error());
    return w.sink().written();
}

template <class T>
struct Decoded {
    T value;
    std::size_t consumed;  // bytes the value took from the front of the input
};

// Reads one value from the front of the input; what follows is not looked at.
template <Decodable T>
std::expected<T, CodecError> decode(ByteView in) {
    Reader r(in);
    return r.read<T>();
}

// The same, with the length of the value, for callers that read on after it.
// (g++ 12 at -O2 takes the move of a just-read variant holding a list for a read of
// uninitialised storage: it cannot tie the variant's index to the member it built.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <Decodable T>
std::expected<Decoded<T>, CodecError> decode_prefix(ByteView in) {
    Reader r(in);
    T v{};
    if (!r.read(v)) return std::unexpected(r.error());
    return Decoded<T>{std::move(v), r.position()};
}
#pragma GCC diagnostic pop

// Reads one value that must fill the input exactly; bytes left over give UnknownVariant.
template <Decodable T>
std::expected<T, CodecError> decode_exact(ByteView in) {
    Reader r(in);
    std::expected<T, CodecError> out{std::in_place};
    if (!r.read(*out)) return std::unexpected(r.error());
    if (!r.at_end()) return std::unexpected(CodecError::UnknownVariant);
    return out;
}

}  // namespace velmora
