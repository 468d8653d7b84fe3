#include "core/env/clock_mark.h"

#include <algorithm>

#include "base/try.h"

namespace velmora::env {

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
    clock.samples[peer] = clock::ClockSample{value, clock.elapsed};
}

std::vector<uint64_t> collect_clock_samples(NetworkClock& clock, Duration uptime,
                                            uint64_t wall_secs) {
    advance_clock_reading(clock, uptime, wall_secs);
    std::vector<uint64_t> out;
    for (const auto& [peer, s] : clock.samples)
        out.push_back(clock::project_clock_sample(s, clock.elapsed));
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
    auto median = clock::median_sample(collect_clock_samples(clock, uptime, wall_secs));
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
