// Named pieces of the compact encoding for record codecs written by hand (a record whose layout
// is not simply its fields). Each is the engine's own encoding of one type, so hand-written and
// declared records produce the same bytes; anything not named here is `w.write(value)` on a
// Writer or `r.read<T>()` on a Reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.h"

namespace velmora {

// ---- Writing into a growable buffer ----

template <class Buf>
void encode_varint(Buf& out, uint64_t v) {
    encode_to(out, v);
}
template <class Buf>
void encode_u8(Buf& out, uint8_t v) {
    out.push_back(v);
}
// A byte string or text: varint length, then the bytes.
template <class Buf>
void encode_byte_slice(Buf& out, ByteView v) {
    encode_to(out, v);
}
// Byte 0, or byte 1 and the varint.
template <class Buf>
void encode_opt_varint(Buf& out, std::optional<uint64_t> v) {
    encode_to(out, v);
}
template <class Buf>
void encode_option(Buf& out, bool present, uint64_t value) {
    encode_opt_varint(out, present ? std::optional<uint64_t>(value) : std::nullopt);
}
// Byte 0, or byte 1, varint length and the bytes.
template <class Buf>
void encode_opt_text(Buf& out, std::optional<std::string_view> v) {
    if (!v) {
        out.push_back(0);
        return;
    }
    out.push_back(1);
    encode_to(out, *v);
}
// Into a fixed buffer: varint length, then the bytes; the used length or OutOfRoom.
inline std::expected<std::size_t, CodecError> encode_len_prefix(MutByteView out, ByteView v) {
    return encode_into(out, v);
}

// ---- Reading ----

// A varint length and that many bytes as text: InputEnded when fewer bytes remain, NotUtf8 when
// they are not UTF-8.
inline std::expected<std::string, CodecError> read_varint_string(Reader& r) {
    return r.read<std::string>();
}
inline std::expected<Bytes, CodecError> decode_bytes(Reader& r) {
    return r.read<Bytes>();
}
template <std::size_t N>
std::expected<ByteArray<N>, CodecError> decode_fixed(Reader& r) {
    return r.read<ByteArray<N>>();
}
inline std::expected<ByteArray<8>, CodecError> decode_bytes8(Reader& r) {
    return decode_fixed<8>(r);
}
inline std::expected<ByteArray<16>, CodecError> decode_bytes16(Reader& r) {
    return decode_fixed<16>(r);
}
inline std::expected<ByteArray<32>, CodecError> decode_bytes32(Reader& r) {
    return decode_fixed<32>(r);
}
inline std::expected<std::optional<ByteArray<32>>, CodecError> decode_opt_key(Reader& r) {
    return r.read<std::optional<ByteArray<32>>>();
}
inline std::expected<std::optional<uint32_t>, CodecError> decode_opt_u32(Reader& r) {
    return r.read<std::optional<uint32_t>>();
}
inline std::expected<std::vector<ByteArray<32>>, CodecError> decode_key_list(Reader& r) {
    return r.read<std::vector<ByteArray<32>>>();
}
inline std::expected<std::vector<std::string>, CodecError> decode_text_list(Reader& r) {
    return r.read<std::vector<std::string>>();
}

// `count` items of T whose count the caller read itself (a byte vector of n bytes, n keys, n
// texts, ...), under the same reservation rule as a list.
template <class T>
std::expected<std::vector<T>, CodecError> decode_items(Reader& r, uint64_t count) {
    std::vector<T> out;
    if (!read_items(r, count, out)) return std::unexpected(r.error());
    return out;
}

}  // namespace velmora
