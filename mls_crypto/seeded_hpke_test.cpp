#include "mls_crypto/seeded_hpke.h"

#include <gtest/gtest.h>

#include "platform/crypto/chacha20.h"
#include "platform/crypto/hpke.h"
#include "testing/testdata.h"

namespace velmora::mls_crypto {
namespace {

using velmora::testing::hex;

const Bytes kSeed = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// A recipient key pair (from the public labelled-encryption vectors).
const Bytes kRecipientPriv =
    hex("fb1ade7939987ff12a9d620772b1f9f7caeba26f8a3ecea9617d9402cd862444");
const Bytes kRecipientPub = hex("ecea6564da58d6c6cff6c733bd4ae0815b1f60bb911b73e4ef1d06263ec4ce58");
const mls::HpkeConfig kSuite1{mls::kHpkeKemX25519, mls::kHpkeKdfSha256, 1};

// RFC 8439 keystream bytes [0, n) for the seed with a zero nonce.
Bytes rfc8439_keystream(std::size_t n) {
    Bytes out(n, 0);
    crypto::chacha20_xor(Secret<32>(kSeed), ByteArray<12>{}, 0, out, out);
    return out;
}

Bytes draw(HpkeKeystream& ks, std::size_t n) {
    Bytes out(n, 0xEE);
    draw_seeded_hpke_bytes(ks, out);
    return out;
}

TEST(SeededHpke, DrawsContinueOneKeystream) {
    Bytes expected = rfc8439_keystream(400);
    auto slice = [&](std::size_t from, std::size_t n) {
        return Bytes(expected.begin() + static_cast<std::ptrdiff_t>(from),
                     expected.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    // Each row: a sequence of draw sizes from a fresh keystream.
    const std::vector<std::vector<std::size_t>> rows = {
        {7, 60}, {64, 1}, {1, 63, 64, 1}, {130, 3}, {0, 32, 32, 200}, {5, 59, 128, 100},
    };
    for (const auto& sizes : rows) {
        HpkeKeystream ks;
        seed_hpke_keystream(ks, kSeed);
        std::size_t at = 0;
        for (std::size_t n : sizes) {
            EXPECT_EQ(draw(ks, n), slice(at, n)) << "at " << at << " n " << n;
            at += n;
        }
    }
}

TEST(SeededHpke, ReseedingStartsAFreshKeystream) {
    HpkeKeystream ks;
    seed_hpke_keystream(ks, kSeed);
    draw(ks, 10);
    seed_hpke_keystream(ks, kSeed);
    EXPECT_EQ(draw(ks, 16), rfc8439_keystream(16));
    clear_hpke_keystream(ks);
    EXPECT_TRUE(ks.is_clear());
}

// The ephemeral key pair is DeriveKeyPair over the first 32 keystream bytes. This pins the
// encryption for a seed: peers and stored test data depend on it.
TEST(SeededHpke, GoldenSealForASeed) {
    HpkeKeystream ks;
    seed_hpke_keystream(ks, kSeed);
    auto sealed =
        seeded_hpke_seal(ks, kSuite1, kRecipientPub, hex("0102"), hex("03"), hex("68656c6c6f"));
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(ks.is_clear());
    auto ephemeral = crypto::hpke_derive_key_pair(rfc8439_keystream(32));
    EXPECT_EQ(sealed->kem_output, Bytes(ephemeral.public_key.begin(), ephemeral.public_key.end()));
    EXPECT_EQ(to_hex(sealed->kem_output),
              "1b9bda1cdbd142b5fe602e872730df14d22d918adf39599cca5104e2d895215e");
    EXPECT_EQ(to_hex(sealed->ciphertext), "0af98a3a5d3991eeed2b0fa7baa7d3b3a03f58bbe3");

    auto opened = crypto::hpke_open_base(crypto::HpkeAead::Aes128Gcm, sealed->kem_output,
                                         Secret<32>(kRecipientPriv), hex("0102"), hex("03"),
                                         sealed->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), hex("68656c6c6f"));
}

TEST(SeededHpke, KeystreamIsClearedAfterEverySeal) {
    struct Case {
        const char* name;
        mls::HpkeConfig config;
        Bytes public_key;
        bool ok;
        mls::CryptoError error;
    };
    const Case cases[] = {
        {"suite 1", kSuite1, kRecipientPub, true, {}},
        {"chacha", {mls::kHpkeKemX25519, mls::kHpkeKdfSha256, 3}, kRecipientPub, true, {}},
        {"31-byte key", kSuite1, Bytes(31, 9), false, mls::CryptoError::InvalidLength},
        {"low-order key", kSuite1, Bytes(32, 0), false, mls::CryptoError::InvalidLength},
        {"P-256 KEM",
         {mls::kHpkeKemP256, mls::kHpkeKdfSha256, 1},
         kRecipientPub,
         false,
         mls::CryptoError::CryptoLibraryError},
        {"AES-256",
         {mls::kHpkeKemX25519, mls::kHpkeKdfSha256, 2},
         kRecipientPub,
         false,
         mls::CryptoError::CryptoLibraryError},
    };
    for (const auto& c : cases) {
        HpkeKeystream ks;
        seed_hpke_keystream(ks, kSeed);
        ASSERT_FALSE(ks.is_clear());
        auto sealed = seeded_hpke_seal(ks, c.config, c.public_key, {}, {}, hex("00"));
        EXPECT_EQ(sealed.has_value(), c.ok) << c.name;
        if (!c.ok && !sealed) {
            EXPECT_EQ(sealed.error(), c.error) << c.name;
        }
        EXPECT_TRUE(ks.is_clear()) << c.name;
    }
}

TEST(SeededHpkeDeathTest, BrokenInvariantsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HpkeKeystream ks;
            seed_hpke_keystream(ks, Bytes(31, 1));
        },
        "internal HPKE seed length");
    EXPECT_DEATH(
        {
            HpkeKeystream ks;
            Bytes out(4);
            draw_seeded_hpke_bytes(ks, out);
        },
        "internal HPKE draw before seed");
    EXPECT_DEATH(
        {
            HpkeKeystream ks;
            seed_hpke_keystream(ks, kSeed);
            clear_hpke_keystream(ks);
            Bytes out(1);
            draw_seeded_hpke_bytes(ks, out);
        },
        "internal HPKE draw before seed");
}

}  // namespace
}  // namespace velmora::mls_crypto
