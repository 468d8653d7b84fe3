// The conversions behind the clock operations of the real environment, as pure functions so that
// their edges (before 1970, time zones) are tested without touching the system clock.
#pragma once

#include <cstdint>

#include "base/time.h"

namespace velmora::env {

inline constexpr Duration kTimerGranularity{0, 16'000'000};
// Timers are armed at most this far ahead (30 years of 365 days) and re-armed when they fire
// early, so that a far deadline neither overflows the runtime's clock nor completes early.
inline constexpr uint64_t kTimerClampSecs = 946'080'000;

// Whole seconds / milliseconds since 1970 of a CLOCK_REALTIME reading; 0 before 1970.
uint64_t unix_secs_of(int64_t sec, int64_t nsec);
uint64_t unix_millis_of(int64_t sec, int64_t nsec);
// Offset of local time from UTC at that moment, east positive, daylight saving included (the
// process's TZ); 0 when the conversion fails.
int32_t utc_offset_at(int64_t unix_secs);
// A millisecond tick count as a duration.
Duration uptime_of_millis(uint64_t ms);

// The instant to arm a timer for: the requested deadline, or now + 30 years when that is earlier.
Instant effective_deadline(Instant requested, Instant now);

}  // namespace velmora::env
