// The one shape of "fill these bytes with randomness". Whoever draws takes a RandomSource, so a
// test hands in a seeded one and production the environment's generator (env::EnvRng), the
// operating system's source (noise::SystemRandom) or the group provider's seeded generator.
#pragma once

#include "base/bytes.h"

namespace velmora {

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills every byte of out; a source that cannot stops the process rather than return less.
    virtual void fill(MutByteView out) = 0;
};

}  // namespace velmora
