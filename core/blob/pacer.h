// The pacer of blob serves: spreads the bytes of every serve that shares it at a fixed rate.
// Each chunk reserves its own slot before it waits, so serves sharing a pacer interleave in the
// order they reserved, and an idle pacer gives no credit for the time it stood still.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/time.h"

namespace velmora::blob {

inline constexpr uint64_t kPaceBytesPerSecond = 54400;
inline constexpr std::size_t kPaceChunkBytes = 16384;

class BlobPacer {
  public:
    // The instant the chunk of n bytes may leave (the later of the next free instant and now);
    // the next free instant moves on by n bytes' worth of time from there.
    Instant reserve(std::size_t n, Instant now);
    Instant next_instant() const;

  private:
    mutable std::mutex mu_;
    Instant next_;
};

// n bytes' worth of time at the paced rate (integer nanoseconds).
Duration pace_duration(std::size_t n) noexcept;

}  // namespace velmora::blob
