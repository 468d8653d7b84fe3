#include "platform/mls/codec.h"

namespace velmora::mls {

uint8_t TlsReader::u8() {
    ByteView v = raw(1);
    return v.empty() ? 0 : v[0];
}

uint16_t TlsReader::u16() {
    ByteView v = raw(2);
    return v.empty() ? 0 : static_cast<uint16_t>((v[0] << 8) | v[1]);
}

uint32_t TlsReader::u32() {
    ByteView v = raw(4);
    if (v.empty()) return 0;
    return (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
}

uint64_t TlsReader::u64() {
    ByteView v = raw(8);
    uint64_t out = 0;
    for (uint8_t b : v) out = (out << 8) | b;
    return out;
}

uint64_t TlsReader::varint() {
    if (!ok()) return 0;
    if (remaining() < 1) {
        fail(DecodeError::Truncated);
        return 0;
    }
    uint8_t first = data_[pos_];
    unsigned prefix = first >> 6;
    if (prefix == 3) {
        fail(DecodeError::LongLengthForm);
        return 0;
    }
    std::size_t n = std::size_t{1} << prefix;
    ByteView v = raw(n);
    if (v.empty()) return 0;
    uint64_t out = v[0] & 0x3F;
    for (std::size_t i = 1; i < n; ++i) out = (out << 8) | v[i];
    if (varint_size(out) != n) {
        fail(DecodeError::NonMinimalLength);
        return 0;
    }
    return out;
}

std::size_t TlsReader::length() {
    uint64_t n = varint();
    if (!ok()) return 0;
    if (n > remaining()) {
        fail(DecodeError::LengthTooLarge);
        return 0;
    }
    return static_cast<std::size_t>(n);
}

ByteView TlsReader::raw(std::size_t n) {
    if (!ok()) return {};
    if (n > remaining()) {
        fail(DecodeError::Truncated);
        return {};
    }
    ByteView v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
}

bool TlsReader::presence() {
    if (!ok()) return false;
    if (remaining() < 1) {
        fail(DecodeError::Truncated);
        return false;
    }
    uint8_t b = u8();
    if (b > 1) fail(DecodeError::BadPresence);
    return b == 1;
}

TlsReader TlsReader::sub(std::size_t n) {
    if (!ok() || n > remaining()) {
        if (ok()) fail(DecodeError::LengthTooLarge);
        return TlsReader(data_, pos_, pos_, err_);
    }
    std::size_t start = pos_;
    pos_ += n;
    return TlsReader(data_, start, start + n, err_);
}

void TlsWriter::u16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
}

void TlsWriter::u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<uint8_t>(v >> s));
}

void TlsWriter::u64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<uint8_t>(v >> s));
}

void TlsWriter::varint(uint64_t v) {
    switch (varint_size(v)) {
        case 1:
            u8(static_cast<uint8_t>(v));
            break;
        case 2:
            u16(static_cast<uint16_t>(0x4000 | v));
            break;
        case 4:
            u32(static_cast<uint32_t>(0x80000000u | v));
            break;
        default:
            ok_ = false;
            u8(0);
            break;
    }
}

void TlsWriter::close_vector(std::size_t start) {
    std::size_t n = out_.size() - start;
    std::size_t k = varint_size(n);
    if (k == 0) {
        ok_ = false;
        k = 1;
    }
    uint8_t prefix[4];
    uint64_t tagged = n;
    if (k == 2) tagged |= 0x4000;
    if (k == 4) tagged |= 0x80000000u;
    for (std::size_t i = 0; i < k; ++i)
        prefix[i] = static_cast<uint8_t>(tagged >> (8 * (k - 1 - i)));
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), prefix, prefix + k);
}

std::size_t varint_size(uint64_t n) {
    if (n < 64) return 1;
    if (n < 16384) return 2;
    if (n <= kMaxVarint) return 4;
    return 0;
}

Result<Bytes> encode_vl_bytes(ByteView v) {
    TlsWriter w;
    w.opaque(v);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return w.take();
}

}  // namespace velmora::mls
