// Peer stream frames: the 17-byte stream header, the length-prefixed and zero-padded frame, the
// per-kind maxima and padding buckets, and the revision rules (a reader skips frames of a newer
// revision, a writer withholds frames the peer predates).
//
// A frame enumeration is an OpenEnum: a variant whose known alternatives are followed by the
// catch-all FrameUnknown. Reading an index at or past the known ones gives FrameUnknown and stops
// there; writing FrameUnknown is refused. Each enumeration names its stream kind and its minimum
// revisions through a FrameTraits specialisation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::wire {

// The wire revision agreed for a peer connection.
using WireRev = uint16_t;

// Revisions from which a peer understands padding.
inline constexpr WireRev kPaddingRev = 12;
// The minimum revision of every Unknown variant: no peer is that new, so it is never sent.
inline constexpr uint8_t kUnknownMinRev = 35;

enum class StreamKind : uint8_t {
    Group = 1,
    Dm = 2,
    Invite = 3,
    Bulk = 4,
    Forward = 5,
    Release = 6,
    Smoke = 7,
    Port = 8,
    Tunnel = 9,
    Screen = 10,
};

std::string_view to_text(StreamKind k) noexcept;
std::optional<StreamKind> stream_kind_from(uint8_t b) noexcept;
uint32_t max_frame_len(StreamKind k) noexcept;
std::span<const uint32_t> pad_buckets(StreamKind k) noexcept;

enum class FrameErrorKind : uint8_t { TooLarge, Decode, Encode, PeerPredates, Read, Write };

struct FrameError {
    FrameErrorKind kind = FrameErrorKind::Decode;
    std::string text;  // the stream's own text for Read and Write

    static FrameError read(std::string why) { return {FrameErrorKind::Read, std::move(why)}; }
    static FrameError write(std::string why) { return {FrameErrorKind::Write, std::move(why)}; }
    friend bool operator==(const FrameError&, const FrameError&) = default;
};
inline bool operator==(const FrameError& e, FrameErrorKind k) {
    return e.kind == k;
}

// "too large", "decode", "encode", "peer predates the frame", or the stream's text.
std::string to_text(const FrameError& e);

template <class T>
using FrameResult = std::expected<T, FrameError>;

inline std::unexpected<FrameError> frame_fail(FrameErrorKind k) {
    return std::unexpected(FrameError{k, {}});
}

// ---- Stream header ----

inline constexpr std::size_t kStreamHeaderLen = 17;
using StreamSubject = ByteArray<16>;

struct StreamHeader {
    StreamKind kind = StreamKind::Group;
    StreamSubject subject{};
    friend bool operator==(const StreamHeader&, const StreamHeader&) = default;
};

// Encode for a subject on Forward or Release.
FrameResult<std::array<uint8_t, kStreamHeaderLen>> encode_stream_header(const StreamHeader& h);
// Decode for a short header, a kind outside 1..10 or a subject on Forward or Release.
FrameResult<StreamHeader> parse_stream_header(ByteView bytes);

// ---- Length prefix ----

// The prefix a writer emits: 1 byte below 64, 2 below 16,384, else 4 (lengths below 2^30).
std::size_t length_prefix_width(uint64_t len) noexcept;
// Writes the prefix at the start of out (which has room for its width); returns the width.
std::size_t put_length_prefix(uint64_t len, uint8_t* out) noexcept;
// The number of bytes after the first one (0, 1, 3 or 7).
constexpr std::size_t length_prefix_rest(uint8_t first) noexcept {
    constexpr std::size_t rest[] = {0, 1, 3, 7};
    return rest[first >> 6];
}
// The length from a whole prefix (first byte plus its rest), big-endian after the top two bits.
uint64_t parse_length_prefix(ByteView prefix) noexcept;

// The body length after padding (the first bucket at least `len`, or `len` itself).
std::size_t padded_length(StreamKind k, std::size_t len, WireRev peer, bool pad) noexcept;

// ---- Frame enumerations ----

struct FrameUnknown {
    friend bool operator==(FrameUnknown, FrameUnknown) = default;
};

template <class... Ts>
struct OpenEnum {
    using Variant = std::variant<Ts..., FrameUnknown>;
    static constexpr std::size_t known = sizeof...(Ts);

    Variant v{};

    OpenEnum() = default;
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, OpenEnum> &&
             std::is_constructible_v<Variant, T&&>) OpenEnum(T&& alt)
        : v(std::forward<T>(alt)) {}  // NOLINT: implicit from an alternative

    std::size_t index() const noexcept { return v.index(); }
    bool is_unknown() const noexcept { return v.index() == known; }
    template <class T>
    bool holds() const noexcept {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    const T& as() const {
        return std::get<T>(v);
    }
    friend bool operator==(const OpenEnum&, const OpenEnum&) = default;
};

template <class T>
struct FrameTraits;  // kind and min_rev of a frame enumeration

template <class T>
concept FrameEnum = requires(const T& v) {
    { FrameTraits<T>::kind } -> std::convertible_to<StreamKind>;
    { FrameTraits<T>::min_rev(v) } -> std::convertible_to<uint8_t>;
};

template <class... Ts>
bool frame_is_unknown(const OpenEnum<Ts...>& e) noexcept {
    return e.is_unknown();
}

// What the reader made of one frame body.
template <class T>
struct FrameBody {
    std::optional<T> value;  // none: a frame of a newer revision, to be skipped
};

// Decodes one body of kind T: the value, then nothing but zero bytes. An Unknown value is
// reported as none, without looking at the bytes after its index.
// g++ 12 at -O2 reports the move of a just-read variant holding a list (the port frames) as a
// read of uninitialised storage: it cannot tie the variant's index to the member it built.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class T>
FrameResult<FrameBody<T>> decode_frame_body(ByteView body) {
    Reader r(body);
    T v{};
    if (!r.read(v)) return frame_fail(FrameErrorKind::Decode);
    if (frame_is_unknown(v)) return FrameBody<T>{};
    for (uint8_t b : r.rest())
        if (b != 0) return frame_fail(FrameErrorKind::Decode);
    return FrameBody<T>{std::move(v)};
}
#pragma GCC diagnostic pop

void log_frame_written(StreamKind k, WireRev peer, bool pad, std::size_t unpadded,
                       std::size_t padded);

// The bytes of one frame of `value` on a stream of kind `kind` (no revision check; see
// send_frame). Encode for Unknown or a value the encoding refuses, TooLarge above the maximum.
template <class T>
FrameResult<Bytes> write_frame(StreamKind kind, const T& value, WireRev peer, bool pad) {
    auto n = try_encoded_size(value);
    if (!n) return frame_fail(FrameErrorKind::Encode);
    if (*n > max_frame_len(kind)) return frame_fail(FrameErrorKind::TooLarge);
    const std::size_t body = padded_length(kind, *n, peer, pad);
    const std::size_t width = length_prefix_width(body);
    Bytes out;
    out.reserve(4);
    out.resize(width + body);  // padding bytes are the zeros of the resize
    put_length_prefix(body, out.data());
    auto used = encode_into(MutByteView(out.data() + width, *n), value);
    if (!used || *used != *n) return frame_fail(FrameErrorKind::Encode);
    log_frame_written(kind, peer, pad, *n, body);
    return out;
}

// The revision check of send_frame, for callers that hold ready bytes.
template <FrameEnum T>
bool peer_predates(const T& value, WireRev peer) {
    return peer < FrameTraits<T>::min_rev(value);
}

}  // namespace velmora::wire

template <>
struct velmora::Codec<velmora::wire::FrameUnknown> {
    static constexpr bool may_refuse = true;
    template <class W>
    static void write(W& w, velmora::wire::FrameUnknown) {
        w.fail(CodecError::CannotWrite);
    }
    static bool read(Reader&, velmora::wire::FrameUnknown&) { return true; }
};

template <class... Ts>
struct velmora::Codec<velmora::wire::OpenEnum<Ts...>> {
    using E = velmora::wire::OpenEnum<Ts...>;
    static constexpr bool may_refuse = true;

    template <class W>
    static void write(W& w, const E& e) {
        if (e.is_unknown()) return w.fail(CodecError::CannotWrite);
        w.varint(e.v.index());
        std::visit([&](const auto& alt) { w.write(alt); }, e.v);
    }
    static bool read(Reader& r, E& out) {
        uint64_t index = 0;
        if (!r.varint<32>(index)) return false;
        if (index >= E::known) {
            out.v.template emplace<E::known>();
            return true;
        }
        return read_at(r, out, static_cast<std::size_t>(index), std::index_sequence_for<Ts...>{});
    }

  private:
    template <std::size_t I>
    static bool read_one(Reader& r, E& out) {
        return r.read(out.v.template emplace<I>());
    }
    template <std::size_t... Is>
    static bool read_at(Reader& r, E& out, std::size_t index, std::index_sequence<Is...>) {
        static constexpr bool (*table[])(Reader&, E&) = {&read_one<Is>...};
        return table[index](r, out);
    }
};
