// The secret tree against the public vector file (every suite), and the receive window of one
// sender ratchet: its edges on both sides, replays, and refusals that change nothing.
#include "platform/mls/secret_tree.h"

#include <gtest/gtest.h>

#include "mls_crypto/provider.h"
#include "testing/testdata.h"

namespace velmora::mls {
namespace {

using velmora::testing::hex;

Bytes b(const SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}
Bytes h(const nlohmann::json& j) {
    return hex(j.get<std::string>());
}
constexpr auto kSuite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;

TEST(MlsSecretTree, VectorFile) {
    auto cases = velmora::testing::read_json("mls/secret-tree.json");
    mls_crypto::Provider p;
    int trees = 0, keys = 0;
    for (const auto& c : cases) {
        auto suite = static_cast<CipherSuite>(c["cipher_suite"].get<int>());
        const auto& sd = c["sender_data"];
        auto sdk = sender_data_key(p, suite, h(sd["sender_data_secret"]), h(sd["ciphertext"]));
        ASSERT_TRUE(sdk);
        EXPECT_EQ(b(sdk->key), h(sd["key"]));
        EXPECT_EQ(b(sdk->nonce), h(sd["nonce"]));

        Bytes enc = h(c["encryption_secret"]);
        const auto& leaves = c["leaves"];
        SecretTree tree(suite, static_cast<uint32_t>(leaves.size()),
                        SecretBytes(enc.begin(), enc.end()));
        for (uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
            for (const auto& g : leaves[leaf]) {
                auto gen = g["generation"].get<uint32_t>();
                auto hs = (*tree.ratchet(p, leaf, RatchetType::Handshake))->get(p, gen);
                auto app = (*tree.ratchet(p, leaf, RatchetType::Application))->get(p, gen);
                ASSERT_TRUE(hs && app) << leaf << "/" << gen;
                EXPECT_EQ(b(hs->key), h(g["handshake_key"]));
                EXPECT_EQ(b(hs->nonce), h(g["handshake_nonce"]));
                EXPECT_EQ(b(app->key), h(g["application_key"]));
                EXPECT_EQ(b(app->nonce), h(g["application_nonce"]));
                ++keys;
            }
        }
        EXPECT_FALSE(tree.ratchet(p, static_cast<uint32_t>(leaves.size()), RatchetType::Handshake))
            << "a leaf outside the tree";
        ++trees;
    }
    EXPECT_EQ(trees, 21);         // 1, 8 and 32 leaves in each of 7 suites
    EXPECT_EQ(keys, 7 * 2 * 41);  // generations 0 and 15 of every leaf
}

TEST(MlsSecretTree, SenderAndReceiverAgreeAndEveryKeyIsOnce) {
    mls_crypto::Provider p;
    SecretTree sender(kSuite, 5, SecretBytes(32, 7));
    SecretTree receiver(kSuite, 5, SecretBytes(32, 7));
    auto* out = *sender.ratchet(p, 3, RatchetType::Application);
    auto* in = *receiver.ratchet(p, 3, RatchetType::Application);
    for (uint32_t g = 0; g < 3; ++g) {
        auto k = out->next(p);
        ASSERT_EQ(k->generation, g);
        EXPECT_EQ(b(in->get(p, g)->key), b(k->key));
    }
    EXPECT_TRUE(in->get(p, 1).error().is(SecretTreeError::KeyAlreadyUsed));
    // Handshake and application ratchets of one leaf differ, and so do two leaves.
    auto hs = (*receiver.ratchet(p, 3, RatchetType::Handshake))->get(p, 0);
    auto other = (*receiver.ratchet(p, 4, RatchetType::Application))->get(p, 0);
    SecretTree fresh(kSuite, 5, SecretBytes(32, 7));
    auto app0 = (*fresh.ratchet(p, 3, RatchetType::Application))->get(p, 0);
    EXPECT_NE(b(hs->key), b(app0->key));
    EXPECT_NE(b(other->key), b(app0->key));
}

struct WindowState {
    uint32_t next;
    std::vector<uint32_t> kept;
    bool operator==(const WindowState&) const = default;
};
WindowState state_of(const SenderRatchet& r) {
    return {r.next_generation(), r.kept_generations()};
}

TEST(MlsSecretTree, ReceiveWindow) {
    mls_crypto::Provider p;
    // Reference keys from a ratchet that only moves forward.
    SenderRatchet reference(kSuite, SecretBytes(32, 9));
    std::vector<Bytes> keys;
    for (uint32_t g = 0; g <= 3010; ++g) keys.push_back(b(reference.next(p)->key));

    enum class Want { Open, Used, TooOld, TooFar };
    struct Step {
        uint32_t generation;
        Want want;
        const char* what;
    };
    const Step steps[] = {
        {0, Want::Open, "in order"},
        {1, Want::Open, "in order"},
        {4, Want::Open, "skips 2 and 3"},
        {3, Want::Open, "out of order inside the window"},
        {3, Want::Used, "replay after out-of-order use"},
        {4, Want::Used, "replay of the newest"},
        {1005, Want::Open, "exactly 1,000 beyond the next expected (5)"},
        {2007, Want::TooFar, "1,001 beyond the next expected (1006)"},
        {2006, Want::Open, "exactly 1,000 beyond again"},
        {982, Want::Open, "unused, exactly 1,024 behind the newest (2006)"},
        {981, Want::TooOld, "unused but 1,025 behind"},
        {2, Want::TooOld, "far behind"},
        {982, Want::Used, "used at the window edge"},
        {1500, Want::Open, "unused inside the window"},
        {1500, Want::Used, "replay inside the window"},
        {2007, Want::Open, "in order again"},
        {3008, Want::Open, "1,000 beyond"},
        {3009, Want::Open, "in order after the jump"},
    };
    SenderRatchet r(kSuite, SecretBytes(32, 9));
    int refusals = 0;
    for (const auto& s : steps) {
        WindowState before = state_of(r);
        auto got = r.get(p, s.generation);
        switch (s.want) {
            case Want::Open:
                ASSERT_TRUE(got) << s.what << ": " << got.error().text();
                EXPECT_EQ(got->generation, s.generation);
                EXPECT_EQ(b(got->key), keys[s.generation]) << s.what;
                break;
            case Want::Used:
            case Want::TooOld:
            case Want::TooFar: {
                ASSERT_FALSE(got) << s.what;
                auto e = s.want == Want::Used     ? SecretTreeError::KeyAlreadyUsed
                         : s.want == Want::TooOld ? SecretTreeError::GenerationTooOld
                                                  : SecretTreeError::GenerationTooFar;
                EXPECT_TRUE(got.error().is(e)) << s.what << ": " << got.error().text();
                EXPECT_EQ(state_of(r), before) << s.what << ": a refusal changed the ratchet";
                ++refusals;
                break;
            }
        }
    }
    EXPECT_EQ(refusals, 7);
    // Nothing older than the window is kept.
    for (uint32_t g : r.kept_generations()) EXPECT_LE(r.next_generation() - 1 - g, 1024u);
    EXPECT_EQ(Error::secret_tree(SecretTreeError::GenerationTooFar).text(),
              "mls secret tree: GenerationTooFar");
}

}  // namespace
}  // namespace velmora::mls
