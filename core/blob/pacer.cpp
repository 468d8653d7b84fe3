#include "core/blob/pacer.h"

#include <algorithm>

namespace velmora::blob {

Duration pace_duration(std::size_t n) noexcept {
    // Whole seconds apart, so the product never overflows: the remainder is below the rate.
    const uint64_t secs = n / kPaceBytesPerSecond;
    const uint64_t rem = n % kPaceBytesPerSecond;
    return Instant{secs, static_cast<uint32_t>(rem * kNanosPerSec / kPaceBytesPerSecond)};
}

Instant BlobPacer::reserve(std::size_t n, Instant now) {
    std::lock_guard lock(mu_);
    const Instant start = std::max(next_, now);
    next_ = saturating_add(start, pace_duration(n));
    return start;
}

Instant BlobPacer::next_instant() const {
    std::lock_guard lock(mu_);
    return next_;
}

}  // namespace velmora::blob
