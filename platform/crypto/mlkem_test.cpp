#include "platform/crypto/mlkem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using testing::hex;
using testing::read_json;

// Runs `check` on every case of a vector file and returns how many it saw, so that each test can
// prove it walked the whole file.
std::size_t for_each_case(const nlohmann::json& file,
                          const std::function<void(const nlohmann::json&)>& check) {
    std::size_t n = 0;
    for (const auto& group : file.at("testGroups")) {
        EXPECT_EQ(group.at("parameterSet"), "ML-KEM-768");
        for (const auto& t : group.at("tests")) {
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()) + " " +
                         t.value("comment", std::string()));
            check(t);
            ++n;
        }
    }
    return n;
}

Bytes field(const nlohmann::json& t, const char* name) {
    return hex(t.at(name).get<std::string>());
}
bool is_valid(const nlohmann::json& t) {
    return t.at("result") == "valid";
}

Bytes to_plain(ByteView v) {
    return Bytes(v.begin(), v.end());
}

// SHAKE256(z || c), 32 bytes: the key a rejected ciphertext must decapsulate to.
Bytes rejection_key(ByteView dk, ByteView c) {
    Bytes out(32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, dk.data() + dk.size() - 32, 32), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, c.data(), c.size()), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
    EVP_MD_CTX_free(ctx);
    return out;
}

Secret<64> fixed_seed() {
    Secret<64> seed;
    for (std::size_t i = 0; i < 64; ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    return seed;
}

TEST(MlKem768, KeyGenerationFromSeedVectors) {
    const auto file = read_json("mlkem/mlkem_768_keygen_seed_test.json");
    const auto n = for_each_case(file, [](const nlohmann::json& t) {
        ASSERT_TRUE(is_valid(t));
        auto kp = mlkem768_keygen(field(t, "seed"));
        ASSERT_TRUE(kp.has_value());
        EXPECT_EQ(kp->encaps_key, field(t, "ek"));
        EXPECT_EQ(to_plain(view(kp->decaps_key)), field(t, "dk"));
    });
    EXPECT_EQ(n, file.at("numberOfTests").get<std::size_t>());
}

TEST(MlKem768, EncapsulationVectors) {
    const auto file = read_json("mlkem/mlkem_768_encaps_test.json");
    const auto n = for_each_case(file, [](const nlohmann::json& t) {
        const Bytes ek = field(t, "ek");
        const Secret<32> m(field(t, "m"));
        auto enc = mlkem768_encaps(ek, m);
        EXPECT_EQ(mlkem768_encaps_key_valid(ek), is_valid(t));
        if (is_valid(t)) {
            ASSERT_TRUE(enc.has_value());
            EXPECT_EQ(enc->ciphertext, field(t, "c"));
            EXPECT_EQ(to_plain(enc->shared.view()), field(t, "K"));
        } else {
            ASSERT_FALSE(enc.has_value());
            EXPECT_EQ(enc.error(), ek.size() == kMlKem768EncapsKeySize
                                       ? PrimitiveError::BadPublicKey
                                       : PrimitiveError::BadLength);
        }
    });
    EXPECT_EQ(n, file.at("numberOfTests").get<std::size_t>());
}

// Key generation from the seed, then decapsulation: honest, random and bit-flipped ciphertexts,
// rejection-heavy matrices, and keys and ciphertexts of the wrong length.
TEST(MlKem768, DecapsulationVectors) {
    const auto file = read_json("mlkem/mlkem_768_test.json");
    const auto n = for_each_case(file, [](const nlohmann::json& t) {
        auto kp = mlkem768_keygen(field(t, "seed"));
        if (!kp) {
            EXPECT_FALSE(is_valid(t));
            EXPECT_EQ(kp.error(), PrimitiveError::BadLength);
            return;
        }
        if (t.contains("ek")) {
            EXPECT_EQ(kp->encaps_key, field(t, "ek"));
        }
        auto k = mlkem768_decaps(view(kp->decaps_key), field(t, "c"));
        if (is_valid(t)) {
            ASSERT_TRUE(k.has_value());
            EXPECT_EQ(to_plain(k->view()), field(t, "K"));
        } else {
            ASSERT_FALSE(k.has_value());
            EXPECT_EQ(k.error(), PrimitiveError::BadLength);
        }
    });
    EXPECT_EQ(n, file.at("numberOfTests").get<std::size_t>());
}

// Decapsulation with a given expanded key: wrong lengths, a damaged hash or embedded key, and
// ciphertexts that only a sloppy re-encryption comparison would accept.
TEST(MlKem768, ExpandedKeyDecapsulationVectors) {
    const auto file = read_json("mlkem/mlkem_768_semi_expanded_decaps_test.json");
    const auto n = for_each_case(file, [](const nlohmann::json& t) {
        const Bytes dk = field(t, "dk");
        const Bytes c = field(t, "c");
        auto k = mlkem768_decaps(dk, c);
        if (is_valid(t)) {
            ASSERT_TRUE(k.has_value());
            EXPECT_EQ(to_plain(k->view()), field(t, "K"));
        } else {
            ASSERT_FALSE(k.has_value());
            const bool lengths_ok =
                dk.size() == kMlKem768DecapsKeySize && c.size() == kMlKem768CiphertextSize;
            EXPECT_EQ(k.error(),
                      lengths_ok ? PrimitiveError::BadPublicKey : PrimitiveError::BadLength);
        }
    });
    EXPECT_EQ(n, file.at("numberOfTests").get<std::size_t>());
}

TEST(MlKem768, FlippedCiphertextBitGivesTheImplicitRejectionKey) {
    const auto kp = mlkem768_keygen(fixed_seed());
    Secret<32> m;
    m[0] = 0x5a;
    const auto enc = mlkem768_encaps(kp.encaps_key, m);
    ASSERT_TRUE(enc.has_value());
    ASSERT_EQ(enc->ciphertext.size(), kMlKem768CiphertextSize);
    auto honest = mlkem768_decaps(view(kp.decaps_key), enc->ciphertext);
    ASSERT_TRUE(honest.has_value());
    EXPECT_TRUE(*honest == enc->shared);

    // First byte, last byte of the u part, last byte of the v part.
    for (std::size_t at : {std::size_t{0}, std::size_t{959}, kMlKem768CiphertextSize - 1}) {
        for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
            Bytes c = enc->ciphertext;
            c[at] ^= bit;
            auto k = mlkem768_decaps(view(kp.decaps_key), c);
            ASSERT_TRUE(k.has_value());
            EXPECT_EQ(to_plain(k->view()), rejection_key(view(kp.decaps_key), c));
            EXPECT_FALSE(*k == enc->shared);
        }
    }
}

TEST(MlKem768, EncapsulationDrawsItsRandomnessFromTheCaller) {
    const auto kp = mlkem768_keygen(fixed_seed());
    struct CountedRandom final : RandomSource {
        int draws = 0;
        void fill(MutByteView out) override {
            ++draws;
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xa0 + i);
        }
    } random;
    int& draws = random.draws;
    auto drawn = mlkem768_encaps(kp.encaps_key, random);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(draws, 1);

    Secret<32> m;
    random.fill(m.mut());
    auto given = mlkem768_encaps(kp.encaps_key, m);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(drawn->ciphertext, given->ciphertext);
    EXPECT_TRUE(drawn->shared == given->shared);

    auto k = mlkem768_decaps(view(kp.decaps_key), drawn->ciphertext);
    ASSERT_TRUE(k.has_value());
    EXPECT_TRUE(*k == drawn->shared);

    // A refused key costs no randomness.
    draws = 0;
    Bytes bad = kp.encaps_key;
    bad.pop_back();
    EXPECT_EQ(mlkem768_encaps(bad, random).error(), PrimitiveError::BadLength);
    EXPECT_EQ(draws, 0);
}

TEST(MlKem768, EncapsulationKeyCheck) {
    const auto kp = mlkem768_keygen(fixed_seed());
    EXPECT_TRUE(mlkem768_encaps_key_valid(kp.encaps_key));

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"empty", [](Bytes& ek) { ek.clear(); }},
        {"one byte short", [](Bytes& ek) { ek.pop_back(); }},
        {"one byte long", [](Bytes& ek) { ek.push_back(0); }},
        // First coefficient = q (0xD01), the smallest value the modulus check refuses.
        {"coefficient q",
         [](Bytes& ek) {
             ek[0] = 0x01;
             ek[1] = (ek[1] & 0xF0) | 0x0D;
         }},
        // Last coefficient of the last polynomial = 4095.
        {"coefficient 4095",
         [](Bytes& ek) {
             ek[1150] |= 0xF0;
             ek[1151] = 0xFF;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ek = kp.encaps_key;
        c.damage(ek);
        EXPECT_FALSE(mlkem768_encaps_key_valid(ek));
        EXPECT_FALSE(mlkem768_encaps(ek, Secret<32>()).has_value());
    }
    // The seed part (rho) is not checked: any 32 bytes are a valid seed.
    Bytes ek = kp.encaps_key;
    ek.back() ^= 0xFF;
    EXPECT_TRUE(mlkem768_encaps_key_valid(ek));
}

}  // namespace
}  // namespace velmora::crypto
