// Reader and writer of the group-messaging wire format (the TLS presentation language with
// variable-length size prefixes). This is not the project's compact record encoding: the two
// byte formats never mix.
//
// Strictness: size prefixes are 1, 2 or 4 bytes in their shortest form (the 8-byte form is
// refused), a size never exceeds the input left, optional presence bytes are 0 or 1, and a
// whole-structure decode leaves no byte over. A list never reserves memory from its announced
// size: it grows only with elements actually read.
//
// The reader keeps the first error and turns every later read into a no-op, so structure
// decoders read field after field and look at the outcome once. Offsets are absolute positions
// in the original input, so callers can keep spans of what they decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "platform/mls/error.h"

namespace velmora::mls {

inline constexpr uint64_t kMaxVarint = (uint64_t{1} << 30) - 1;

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

}  // namespace velmora::mls
