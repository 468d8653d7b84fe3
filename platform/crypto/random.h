// The operating system's random source. Only the environment's random source (and key
// generation at start-up) draws from it; everything else draws through Env.
#pragma once

#include "base/bytes.h"

namespace velmora::crypto {

void system_random(MutByteView out);

}  // namespace velmora::crypto
