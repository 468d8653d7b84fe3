// Monotonic environment times and durations: whole seconds and nanoseconds, with saturating and
// checked arithmetic.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora {

inline constexpr uint32_t kNanosPerSec = 1'000'000'000;

// A monotonic time since the environment's epoch, or a duration. `ns` is below 1e9.
struct Instant {
    uint64_t s = 0;
    uint32_t ns = 0;

    static constexpr Instant max() {
        return {std::numeric_limits<uint64_t>::max(), kNanosPerSec - 1};
    }
    static constexpr Instant from_secs(uint64_t secs) { return {secs, 0}; }
    static constexpr Instant from_millis(uint64_t ms) {
        return {ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000};
    }
    static constexpr Instant from_nanos(uint64_t n) {
        return {n / kNanosPerSec, static_cast<uint32_t>(n % kNanosPerSec)};
    }
    friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
};
using Duration = Instant;

// a + b, or nullopt when the seconds overflow (including the nanosecond carry).
constexpr std::optional<Instant> checked_add(Instant a, Duration b) {
    uint64_t s = a.s + b.s;
    if (s < a.s) return std::nullopt;
    uint32_t ns = a.ns + b.ns;
    if (ns >= kNanosPerSec) {
        ns -= kNanosPerSec;
        if (s == std::numeric_limits<uint64_t>::max()) return std::nullopt;
        ++s;
    }
    return Instant{s, ns};
}

// a + b, the largest time when it overflows.
constexpr Instant saturating_add(Instant a, Duration b) {
    auto r = checked_add(a, b);
    return r ? *r : Instant::max();
}

// a - b, zero when b is later than a.
constexpr Duration saturating_sub(Instant a, Instant b) {
    if (a <= b) return {};
    uint64_t s = a.s - b.s;
    uint32_t ns = a.ns;
    if (ns < b.ns) {
        ns += kNanosPerSec;
        --s;
    }
    return {s, ns - b.ns};
}

}  // namespace velmora
