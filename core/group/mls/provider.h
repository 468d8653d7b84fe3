// The crypto provider of one group operation: its generator is seeded with 32 fresh bytes from
// the environment's random source, so that nothing drawn in one operation repeats in another
// and tests replay exactly under a seeded environment.
#pragma once

#include <memory>

#include "core/env/env_rng.h"
#include "mls_crypto/provider.h"

namespace velmora::group {

std::unique_ptr<mls_crypto::Provider> new_group_crypto_provider(const env::EnvRng& rng);

}  // namespace velmora::group
