#include "core/group/mls/provider.h"

#include <gtest/gtest.h>

namespace velmora::group {
namespace {

env::EnvRng rng_of(uint8_t tag) {
    Secret<32> s;
    s[0] = tag;
    return env::EnvRng::new_env_rng(s);
}

SecretBytes draw(mls_crypto::Provider& p) {
    auto v = p.random_vec(32);
    EXPECT_TRUE(v.has_value());
    return v ? *v : SecretBytes{};
}

TEST(GroupCryptoProvider, EachOperationDrawsAFreshSeedThatReplaysUnderTheSameEnvironment) {
    auto first = rng_of(1);
    auto a1 = new_group_crypto_provider(first);
    auto a2 = new_group_crypto_provider(first);
    auto again = rng_of(1);
    auto b1 = new_group_crypto_provider(again);
    const SecretBytes x = draw(*a1);
    EXPECT_NE(x, draw(*a2));
    EXPECT_EQ(x, draw(*b1));
}

}  // namespace
}  // namespace velmora::group
