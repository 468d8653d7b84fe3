#include "base/codec.h"

#include "base/fatal.h"

namespace velmora {

std::string_view to_text(CodecError e) noexcept {
    switch (e) {
        case CodecError::OutOfRoom:
            return "no room left in the output buffer";
        case CodecError::UnknownLength:
            return "sequence length not known in advance";
        case CodecError::CannotWrite:
            return "value cannot be written";
        case CodecError::InputEnded:
            return "input ended inside a value";
        case CodecError::VarintTooLong:
            return "varint too long for its width";
        case CodecError::NotABool:
            return "bool byte is neither 0 nor 1";
        case CodecError::NotUtf8:
            return "string is not UTF-8";
        case CodecError::BadOptionTag:
            return "option tag is neither 0 nor 1";
        case CodecError::UnknownVariant:
            return "unknown variant or refused value";
    }
    return "unknown codec error";
}

namespace codec_detail {
void sized_write_mismatch() {
    fatal("compact encoding: a value wrote other bytes than its size count");
}
}  // namespace codec_detail

bool is_utf8(ByteView bytes) noexcept {
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    while (p != end) {
        // Texts are mostly ASCII: skip it eight bytes at a time.
        while (end - p >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            if (chunk & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const uint8_t b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        // The lead byte fixes the length and the allowed range of the second byte, which is what
        // rules out overlong forms (C0, C1, E0 80-9F, F0 80-8F), surrogates (ED A0-BF) and code
        // points above U+10FFFF (F4 90-BF, F5-FF).
        std::size_t len;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b < 0xC2) {
            return false;
        } else if (b < 0xE0) {
            len = 2;
        } else if (b < 0xF0) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b < 0xF5) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t i = 2; i < len; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += len;
    }
    return true;
}

}  // namespace velmora
