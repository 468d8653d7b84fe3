#include "base/base58.h"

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

    // Base-58 digits of the number after the leading zero bytes, least significant first.
    // log(256)/log(58) < 1.37, so 138 digits per 100 bytes are enough.
    std::vector<uint8_t> digits;
    digits.reserve((v.size() - zeros) * 138 / 100 + 1);
    for (std::size_t i = zeros; i < v.size(); ++i) {
        uint32_t carry = v[i];
        for (auto& d : digits) {
            carry += uint32_t(d) << 8;
            d = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry != 0) {
            digits.push_back(static_cast<uint8_t>(carry % 58));
            carry /= 58;
        }
    }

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

}  // namespace velmora
