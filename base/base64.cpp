#include "base/base64.h"

#include <array>

namespace velmora {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> reverse(const char* alphabet) {
    std::array<int8_t, 256> r{};
    for (auto& x : r) x = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return r;
}
constexpr auto kStdRev = reverse(kStd);
constexpr auto kUrlRev = reverse(kUrl);

std::string encode(ByteView v, const char* a) {
    std::string out;
    out.reserve((v.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= v.size(); i += 3) {
        uint32_t n = uint32_t(v[i]) << 16 | uint32_t(v[i + 1]) << 8 | v[i + 2];
        out += a[n >> 18];
        out += a[(n >> 12) & 63];
        out += a[(n >> 6) & 63];
        out += a[n & 63];
    }
    std::size_t rest = v.size() - i;
    if (rest == 1) {
        uint32_t n = uint32_t(v[i]) << 16;
        out += a[n >> 18];
        out += a[(n >> 12) & 63];
    } else if (rest == 2) {
        uint32_t n = uint32_t(v[i]) << 16 | uint32_t(v[i + 1]) << 8;
        out += a[n >> 18];
        out += a[(n >> 12) & 63];
        out += a[(n >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> decode(std::string_view t, const std::array<int8_t, 256>& rev) {
    if (t.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(t.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : t) {
        int8_t d = rev[static_cast<uint8_t>(c)];
        if (d < 0) return std::nullopt;
        acc = (acc << 6) | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits must be zero: otherwise two texts would decode to the same bytes.
    if (acc != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64_encode(ByteView v) {
    return encode(v, kStd);
}
std::string base64url_encode(ByteView v) {
    return encode(v, kUrl);
}
std::optional<Bytes> base64_decode(std::string_view t) {
    return decode(t, kStdRev);
}
std::optional<Bytes> base64url_decode(std::string_view t) {
    return decode(t, kUrlRev);
}

}  // namespace velmora
