#include "core/env/clock.h"

#include <ctime>

namespace velmora::env {

uint64_t unix_secs_of(int64_t sec, int64_t nsec) {
    (void)nsec;
    return sec < 0 ? 0 : static_cast<uint64_t>(sec);
}

uint64_t unix_millis_of(int64_t sec, int64_t nsec) {
    if (sec < 0 || nsec < 0) return 0;
    return static_cast<uint64_t>(sec) * 1000 + static_cast<uint64_t>(nsec) / 1'000'000;
}

int32_t utc_offset_at(int64_t unix_secs) {
    std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}

Duration uptime_of_millis(uint64_t ms) {
    return Duration::from_millis(ms);
}

Instant effective_deadline(Instant requested, Instant now) {
    Instant cap = saturating_add(now, Duration::from_secs(kTimerClampSecs));
    return requested < cap ? requested : cap;
}

}  // namespace velmora::env
