#include "core/env/clock_mark.h"
#include "base/try.h"

#include <algorithm>

namespace velmora::env {

std::optional<uint64_t> median_sample(std::vector<uint64_t> v) {
    if (v.empty()) return std::nullopt;
    if (v.size() <= 20) {
        for (std::size_t i = 1; i < v.size(); ++i)
            for (std::size_t j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
    } else {
        std::sort(v.begin(), v.end());
    }
    std::size_t mid = v.size() / 2;
    if (v.size() % 2 == 1) return v[mid];
    uint64_t lo = v[mid - 1], hi = v[mid];
    return lo + (hi - lo) / 2;
}

void advance_clock_reading(NetworkClock& clock, Duration uptime, uint64_t wall_secs) {
    if (clock.last_uptime && clock.last_wall) {
        uint64_t du = saturating_sub(uptime, *clock.last_uptime).s;
        int64_t dw = static_cast<int64_t>(wall_secs) - static_cast<int64_t>(*clock.last_wall);
        uint64_t tolerance = 2 + std::min<uint64_t>(du, 60) * 13 / 128;
        int64_t gap = dw - static_cast<int64_t>(du);
        bool jumped = static_cast<uint64_t>(gap < 0 ? -gap : gap) > tolerance;
        uint64_t step = jumped ? du : static_cast<uint64_t>(std::max<int64_t>(dw, 0));
        clock.elapsed += step;
    }
    clock.last_uptime = uptime;
    clock.last_wall = wall_secs;
}

void add_clock_sample(NetworkClock& clock, const Id32& peer, uint64_t value, Duration uptime,
                      uint64_t wall_secs) {
    advance_clock_reading(clock, uptime, wall_secs);
    clock.samples[peer] = ClockSample{value, clock.elapsed};
}

std::vector<uint64_t> collect_clock_samples(NetworkClock& clock, Duration uptime,
                                            uint64_t wall_secs) {
    advance_clock_reading(clock, uptime, wall_secs);
    std::vector<uint64_t> out;
    for (const auto& [peer, s] : clock.samples)
        out.push_back(s.value + (clock.elapsed - s.elapsed_at));
    return out;
}

RowsResult<NetworkClock> clock_high_water_row(VaultRows& vault) {
    Bytes key = vault.named_row_key(EnvRowKind::Setting, kClockHighWaterRow);
    VELMORA_TRY(stored, vault.read_status_row(EnvRowKind::Setting, key));
    NetworkClock clock;
    clock.high_water = stored->value_or(0);
    clock.floor = kClockFloor;
    return clock;
}

RowsResult<uint64_t> advance_clock_high_water(VaultRows& vault, NetworkClock& clock,
                                               Duration uptime, uint64_t wall_secs) {
    auto median = median_sample(collect_clock_samples(clock, uptime, wall_secs));
    Bytes key = vault.named_row_key(EnvRowKind::Setting, kClockHighWaterRow);
    VELMORA_TRY(read, vault.read_status_row(EnvRowKind::Setting, key));
    uint64_t stored = read->value_or(0);
    uint64_t mark = std::max(clock.high_water, stored);
    if (median) {
        uint64_t candidate = std::min(wall_secs, *median);
        mark = std::max(mark, candidate);
    }
    if (mark > stored) {
        if (auto w = vault.put_typed_row_n(EnvRowKind::Setting, key, mark); !w)
            return std::unexpected(w.error());
    }
    clock.high_water = mark;
    return mark;
}

}  // namespace velmora::env
