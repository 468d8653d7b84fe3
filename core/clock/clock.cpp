#include "core/clock/clock.h"

#include <algorithm>

namespace velmora::clock {

std::optional<uint64_t> median_sample(std::vector<uint64_t> readings) {
    if (readings.empty()) return std::nullopt;
    std::sort(readings.begin(), readings.end());
    std::size_t n = readings.size();
    if (n % 2 == 1) return readings[n / 2];
    uint64_t lo = readings[n / 2 - 1], hi = readings[n / 2];
    return lo + (hi - lo) / 2;
}

uint64_t project_clock_sample(const ClockSample& s, uint64_t present) {
    uint64_t elapsed = present > s.local ? present - s.local : 0;
    uint64_t projected = s.remote + elapsed;
    return projected < s.remote ? UINT64_MAX : projected;
}

std::vector<uint64_t> project_clock_samples(const std::vector<SourcedClockSample>& samples,
                                            std::optional<uint64_t> excluded, uint64_t present) {
    std::vector<uint64_t> out;
    for (const auto& s : samples) {
        if (excluded && s.source == *excluded) continue;
        out.push_back(project_clock_sample(s.sample, present));
    }
    return out;
}

std::vector<LiveCode> live_code_entries(const std::map<uint16_t, ShortCodeEntry>& codes,
                                        MonoInstant present) {
    std::vector<LiveCode> out;
    for (const auto& [code, e] : codes) {
        uint64_t elapsed = 0;
        bool later = e.created.secs > present.secs ||
                     (e.created.secs == present.secs && e.created.nanos > present.nanos);
        if (!later) {
            elapsed = present.secs - e.created.secs;
            if (present.nanos < e.created.nanos) --elapsed;
        }
        if (!(elapsed < e.lifetime)) continue;
        if (e.state == 1 && e.spent) continue;
        out.push_back({code, e.state, e.value});
    }
    return out;
}

}  // namespace velmora::clock
