#include "base/base58.h"

#include <algorithm>
#include <array>

namespace velmora {
namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<int8_t, 256> reverse_table() {
    std::array<int8_t, 256> r{};
    for (auto& x : r) x = -1;
    for (int i = 0; i < 58; ++i) r[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return r;
}
constexpr auto kReverse = reverse_table();

}  // namespace

std::string base58_encode(ByteView v) {
    std::size_t zeros = 0;
    while (zeros < v.size() && v[zeros] == 0) ++zeros;

    // The number after the leading zero bytes in limbs of 58^5 (five digits each), least
    // significant first, fed four bytes at a time: a limb shifted by 32 bits plus the carry stays
    // below 2^63.
    constexpr uint64_t kLimb = 58ull * 58 * 58 * 58 * 58;
    std::vector<uint32_t> limbs;
    limbs.reserve((v.size() - zeros) * 138 / 500 + 2);
    auto feed = [&](uint64_t chunk, int shift) {
        uint64_t carry = chunk;
        for (auto& l : limbs) {
            carry += uint64_t(l) << shift;
            l = static_cast<uint32_t>(carry % kLimb);
            carry /= kLimb;
        }
        while (carry != 0) {
            limbs.push_back(static_cast<uint32_t>(carry % kLimb));
            carry /= kLimb;
        }
    };
    std::size_t i = zeros;
    for (std::size_t head = (v.size() - zeros) % 4; head != 0; --head) feed(v[i++], 8);
    for (; i < v.size(); i += 4)
        feed(uint64_t(v[i]) << 24 | uint64_t(v[i + 1]) << 16 | uint64_t(v[i + 2]) << 8 | v[i + 3],
             32);

    // Digits, least significant first, without the top limb's leading zeros.
    std::vector<uint8_t> digits;
    digits.reserve(limbs.size() * 5);
    for (uint32_t l : limbs)
        for (int k = 0; k < 5; ++k) {
            digits.push_back(static_cast<uint8_t>(l % 58));
            l /= 58;
        }
    while (!digits.empty() && digits.back() == 0) digits.pop_back();

    std::string out(zeros, '1');
    out.reserve(zeros + digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += kAlphabet[*it];
    return out;
}

std::optional<Bytes> base58_decode(std::string_view text) {
    if (text.size() > kBase58MaxText) return std::nullopt;
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;

    // Bytes of the number after the leading '1's, least significant first.
    // log(58)/log(256) < 0.733, so 733 bytes per 1000 digits are enough.
    Bytes bytes;
    bytes.reserve((text.size() - ones) * 733 / 1000 + 1);
    for (std::size_t i = ones; i < text.size(); ++i) {
        int8_t digit = kReverse[static_cast<uint8_t>(text[i])];
        if (digit < 0) return std::nullopt;
        uint32_t carry = static_cast<uint32_t>(digit);
        for (auto& b : bytes) {
            carry += uint32_t(b) * 58;
            b = static_cast<uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry != 0) {
            bytes.push_back(static_cast<uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }

    Bytes out(ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

namespace {

// A character as an error text quotes it: printable ASCII as itself, the rest escaped.
std::string quoted_char(char c) {
    switch (c) {
        case '\t':
            return "'\\t'";
        case '\r':
            return "'\\r'";
        case '\n':
            return "'\\n'";
        case '\'':
            return "'\\''";
        case '\\':
            return "'\\\\'";
        case '\0':
            return "'\\0'";
        default:
            break;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        static constexpr char kHex[] = "0123456789abcdef";
        auto u = static_cast<unsigned char>(c);
        std::string out = "'\\u{";
        if (u >= 0x10) out += kHex[u >> 4];
        out += kHex[u & 0xf];
        return out + "}'";
    }
    return std::string("'") + c + "'";
}

}  // namespace

std::optional<std::string> base58_decode_exact(std::string_view text, MutByteView out) {
    // The number's bytes, least significant first, in out[0, used).
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return "provided string contained non-ascii character starting at byte " +
                   std::to_string(i);
        int8_t digit = kReverse[c];
        if (digit < 0)
            return "provided string contained invalid character " + quoted_char(text[i]) +
                   " at byte " + std::to_string(i);
        uint32_t carry = static_cast<uint32_t>(digit);
        for (std::size_t k = 0; k < used; ++k) {
            carry += uint32_t(out[k]) * 58;
            out[k] = static_cast<uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry != 0) {
            if (used == out.size())
                return std::string(
                    "buffer provided to decode base58 encoded string into was too small");
            out[used++] = static_cast<uint8_t>(carry & 0xff);
            carry >>= 8;
        }
    }
    for (std::size_t i = 0; i < text.size() && text[i] == '1'; ++i) {
        if (used == out.size())
            return std::string(
                "buffer provided to decode base58 encoded string into was too small");
        out[used++] = 0;
    }
    if (used != out.size())
        return "expected " + std::to_string(out.size()) + " decoded bytes, got " +
               std::to_string(used);
    std::reverse(out.begin(), out.end());
    return std::nullopt;
}

}  // namespace velmora
