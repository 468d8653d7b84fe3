// Byte strings, fixed arrays and the identifier types every module shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using MutByteView = std::span<uint8_t>;

template <std::size_t N>
using ByteArray = std::array<uint8_t, N>;

// A fixed-width byte value with its own type, so that a group id cannot be passed where a message
// id is expected. It is an aggregate over std::array: `Id32{}` is all zeros, and it indexes,
// iterates and compares like the array.
template <std::size_t N, class Tag>
struct StrongBytes : std::array<uint8_t, N> {
    static constexpr std::size_t width = N;

    ByteView view() const { return ByteView(this->data(), N); }
    bool is_zero() const {
        uint8_t acc = 0;
        for (uint8_t b : *this) acc |= b;
        return acc == 0;
    }
    static StrongBytes from(ByteView v) {
        StrongBytes out{};
        if (v.size() == N) std::memcpy(out.data(), v.data(), N);
        return out;
    }
    friend bool operator==(const StrongBytes&, const StrongBytes&) = default;
    friend auto operator<=>(const StrongBytes&, const StrongBytes&) = default;
};

// The 32-byte identifier of Ghosts, groups, messages, blobs and the other named things.
using Id32 = StrongBytes<32, struct Id32Tag>;
using Id16 = StrongBytes<16, struct Id16Tag>;
// The 8-byte identifiers of relays, invitations, contact links, joins in progress and calls.
using Id8 = StrongBytes<8, struct Id8Tag>;

inline ByteView as_bytes(std::string_view s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline std::string_view as_text(ByteView b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
inline Bytes to_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
inline Bytes to_bytes(ByteView v) {
    return Bytes(v.begin(), v.end());
}

inline void append(Bytes& out, ByteView v) {
    out.insert(out.end(), v.begin(), v.end());
}
inline Bytes concat(std::initializer_list<ByteView> parts) {
    std::size_t n = 0;
    for (auto p : parts) n += p.size();
    Bytes out;
    out.reserve(n);
    for (auto p : parts) append(out, p);
    return out;
}

// Lower-case hex.
std::string to_hex(ByteView v);
// Accepts upper and lower case; odd length or a non-hex character gives nullopt.
std::optional<Bytes> from_hex(std::string_view text);

template <std::size_t N>
std::optional<std::array<uint8_t, N>> from_hex_array(std::string_view text) {
    auto b = from_hex(text);
    if (!b || b->size() != N) return std::nullopt;
    std::array<uint8_t, N> out{};
    std::memcpy(out.data(), b->data(), N);
    return out;
}

}  // namespace velmora

template <std::size_t N, class Tag>
struct std::hash<velmora::StrongBytes<N, Tag>> {
    std::size_t operator()(const velmora::StrongBytes<N, Tag>& v) const noexcept {
        // Identifiers are hashes or random draws already; their first bytes spread well.
        std::size_t h = 0;
        std::memcpy(&h, v.data(), N < sizeof h ? N : sizeof h);
        return h;
    }
};
