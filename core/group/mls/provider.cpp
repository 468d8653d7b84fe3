#include "core/group/mls/provider.h"

namespace velmora::group {

std::unique_ptr<mls_crypto::Provider> new_group_crypto_provider(const env::EnvRng& rng) {
    Secret<32> seed;  // wiped when it goes, once the generator holds its copy
    rng.fill_env_random(MutByteView(seed.data(), seed.size()));
    return std::make_unique<mls_crypto::Provider>(seed);
}

}  // namespace velmora::group
