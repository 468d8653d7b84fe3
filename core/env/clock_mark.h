// The clock high-water mark kept in the vault ("clock/high_water"), and the network clock state
// of the relay client that feeds it: a mark that moves only forward, and only to a time that both
// the local clock and the median of the peers' clocks have reached.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/time.h"
#include "core/clock/clock.h"
#include "core/env/vault_rows.h"

namespace velmora::env {

inline constexpr const char* kClockHighWaterRow = "clock/high_water";
inline constexpr uint64_t kClockFloor = 1'793'322'870;  // 2026-10-30T01:14:30Z

struct NetworkClock {
    // Each peer's wall-clock seconds, with the accumulated elapsed seconds when it was taken.
    std::map<Id32, clock::ClockSample> samples;
    uint64_t high_water = 0;
    uint64_t floor = kClockFloor;
    std::optional<Duration> last_uptime;
    std::optional<uint64_t> last_wall;
    uint64_t elapsed = 0;
};

// Advances the accumulated elapsed time to this reading: the wall-clock difference, unless it
// and the uptime difference disagree by more than 2 + floor(min(uptime s, 60) * 13 / 128)
// seconds (the wall clock jumped), then the uptime difference.
void advance_clock_reading(NetworkClock& clock, Duration uptime, uint64_t wall_secs);
void add_clock_sample(NetworkClock& clock, const Id32& peer, uint64_t value, Duration uptime,
                      uint64_t wall_secs);
// The sample values, each advanced by the time elapsed since it was taken.
std::vector<uint64_t> collect_clock_samples(NetworkClock& clock, Duration uptime,
                                            uint64_t wall_secs);

// The network clock state with the stored mark (0 when the row is missing).
RowsResult<NetworkClock> clock_high_water_row(VaultRows& vault);
// Raises the mark and stores it when it grew; the new mark.
RowsResult<uint64_t> advance_clock_high_water(VaultRows& vault, NetworkClock& clock,
                                              Duration uptime, uint64_t wall_secs);

}  // namespace velmora::env
