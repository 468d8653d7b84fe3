#include "core/identity/identity.h"

#include <gtest/gtest.h>

#include "platform/crypto/bip39.h"
#include "platform/crypto/blake3.h"
#include "testing/testdata.h"

namespace velmora::identity {
namespace {

TEST(RecoveryPhrase, AllTwentyFourWordVectors) {
    auto vectors = testing::read_json("bip39/vectors.json")["english"];
    int checked = 0;
    for (const auto& v : vectors) {
        auto entropy = testing::hex(v[0].get<std::string>());
        if (entropy.size() != 32) continue;
        Secret<32> seed(entropy);
        auto phrase = recovery_phrase(seed);
        EXPECT_EQ(phrase.view(), v[1].get<std::string>());
        auto back = crypto::bip39_decode(phrase.view());
        ASSERT_TRUE(back);
        EXPECT_TRUE(ct_equal(view(*back), seed.view()));
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

TEST(NewIdentity, DrawsDerivesAndPhrases) {
    struct CountingRandom final : RandomSource {
        uint8_t next = 0;
        void fill(MutByteView out) override {
            for (auto& b : out) b = next++;
        }
    } random;
    auto id = new_identity_seed(random);
    EXPECT_EQ(id.keys.seed[0], 0);
    EXPECT_EQ(id.keys.seed[31], 31);
    EXPECT_EQ(id.keys.root.view().size(), 32u);
    auto root = crypto::blake3_derive_key("velmora/ghost/v2/root", id.keys.seed.view());
    EXPECT_TRUE(root == id.keys.root);
    EXPECT_TRUE(crypto::blake3_derive_key("velmora/ghost/v2/x25519", root.view()) ==
                id.keys.x25519);
    EXPECT_FALSE(id.keys.ed25519 == id.keys.x25519);
    int words = 1;
    for (char c : id.phrase.view()) words += c == ' ';
    EXPECT_EQ(words, 24);
    EXPECT_TRUE(recovery_phrase(id.keys.seed) == id.phrase);
}

TEST(Labels, Revisions) {
    auto all = revision_labels(1, kNewestRevision);
    ASSERT_EQ(all.size(), 35u);
    EXPECT_EQ(all.front(), "velmora/35");
    EXPECT_EQ(all.back(), "velmora/1");
    EXPECT_EQ(revision_labels(7, 7), std::vector<std::string>{"velmora/7"});
    EXPECT_TRUE(revision_labels(8, 7).empty());
    EXPECT_EQ(revision_labels(0, 1), (std::vector<std::string>{"velmora/1", "velmora/0"}));
}

}  // namespace
}  // namespace velmora::identity
