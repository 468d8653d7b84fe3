// The node's clock reading from peer samples (the median of the samples carried forward to the
// present) and the lifetimes of short codes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velmora::clock {

// The median of the readings (the lower middle rounded up by half the gap for an even count,
// without overflow); nothing for no readings.
std::optional<uint64_t> median_sample(std::vector<uint64_t> readings);

// One peer's clock sample: what the peer's clock read, and the node's own clock then (the
// anchored clock, or the network clock's accumulated elapsed time).
struct ClockSample {
    uint64_t remote = 0;  // seconds
    uint64_t local = 0;   // seconds
};
// The sample carried forward to `present` on the same clock as `local`, saturating at 2^64 - 1.
uint64_t project_clock_sample(const ClockSample& sample, uint64_t present);

// A sample with the 64-bit key of its source.
struct SourcedClockSample {
    uint64_t source = 0;
    ClockSample sample;
};
// Every sample carried forward to `present` (seconds on the anchored clock; 0 without an
// anchor); `excluded` leaves one source out. In the samples' order.
std::vector<uint64_t> project_clock_samples(const std::vector<SourcedClockSample>& samples,
                                            std::optional<uint64_t> excluded, uint64_t present);

struct MonoInstant {
    uint64_t secs = 0;
    uint32_t nanos = 0;
};

struct ShortCodeEntry {
    MonoInstant created;
    uint64_t lifetime = 600;  // seconds
    uint8_t state = 0;        // 0 or 1
    std::array<uint8_t, 8> value{};
    bool spent = false;  // meaningful in state 1
};

struct LiveCode {
    uint16_t code = 0;
    uint8_t state = 0;
    std::array<uint8_t, 8> value{};
    friend bool operator==(const LiveCode&, const LiveCode&) = default;
};
// The codes younger than their lifetime (in whole seconds) that are not spent, by code.
std::vector<LiveCode> live_code_entries(const std::map<uint16_t, ShortCodeEntry>& codes,
                                        MonoInstant present);

}  // namespace velmora::clock
