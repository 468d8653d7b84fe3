#include "mls_crypto/provider.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "mls_crypto/seeded_hpke.h"
#include "platform/crypto/chacha20.h"
#include "platform/crypto/hpke.h"
#include "testing/testdata.h"

namespace velmora::mls_crypto {
namespace {

using mls::CryptoError;
using mls::RandError;
using velmora::testing::hex;

const Bytes kSeed = hex("7f0e6a1c2b3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071829304a5b6c7");
const Bytes kRecipientPriv =
    hex("fb1ade7939987ff12a9d620772b1f9f7caeba26f8a3ecea9617d9402cd862444");
const Bytes kRecipientPub = hex("ecea6564da58d6c6cff6c733bd4ae0815b1f60bb911b73e4ef1d06263ec4ce58");
const mls::HpkeConfig kSuite1{mls::kHpkeKemX25519, mls::kHpkeKdfSha256, 1};

// The generator's stream: ChaCha20 with the seed as key and stream number 0, which for the first
// 2^32 blocks is the RFC 8439 keystream with a zero nonce.
Bytes generator_output(std::size_t n) {
    Bytes out(n, 0);
    crypto::chacha20_xor(Secret<32>(kSeed), ByteArray<12>{}, 0, out, out);
    return out;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes plain(const SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}

TEST(MlsProvider, DrawsUseWholeWordsOfOneStream) {
    Provider p{Secret<32>(kSeed)};
    Bytes g = generator_output(1024);
    auto one = p.random_vec(1);
    auto four = p.random_vec(4);
    ASSERT_TRUE(one && four);
    EXPECT_EQ(plain(*one), slice(g, 0, 1));  // bytes 1..3 of the first word are thrown away
    EXPECT_EQ(plain(*four), slice(g, 4, 4));
    // 300 bytes cross the 256-byte buffer refill; then a small draw through random_fill.
    auto big = p.random_vec(300);
    ASSERT_TRUE(big);
    EXPECT_EQ(plain(*big), slice(g, 8, 300));
    Bytes small(3);
    ASSERT_TRUE(p.random_fill(small));
    EXPECT_EQ(small, slice(g, 308, 3));
    auto zero = p.random_vec(0);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->empty());
    auto next = p.random_vec(2);
    EXPECT_EQ(plain(*next), slice(g, 312, 2));
}

TEST(MlsProvider, SameSeedSameDrawsAndSeals) {
    auto run = [](Provider& p) {
        Bytes out;
        auto seal1 = p.hpke_seal(kSuite1, kRecipientPub, hex("01"), hex("02"), hex("0304"));
        auto r = p.random_vec(5);
        auto seal2 = p.hpke_seal(kSuite1, kRecipientPub, hex("01"), hex("02"), hex("0304"));
        EXPECT_TRUE(seal1 && r && seal2);
        EXPECT_NE(seal1->kem_output, seal2->kem_output);  // the second seal has its own seed
        for (const Bytes* b :
             {&seal1->kem_output, &seal1->ciphertext, &seal2->kem_output, &seal2->ciphertext}) {
            append(out, *b);
        }
        append(out, plain(*r));
        return out;
    };
    Provider a{Secret<32>(kSeed)};
    Provider b{Secret<32>(kSeed)};
    EXPECT_EQ(run(a), run(b));

    // A seal's seed is the next 8 words of the generator.
    Provider c{Secret<32>(kSeed)};
    auto sealed = c.hpke_seal(kSuite1, kRecipientPub, hex("01"), hex("02"), hex("0304"));
    HpkeKeystream ks;
    seed_hpke_keystream(ks, slice(generator_output(32), 0, 32));
    auto direct = seeded_hpke_seal(ks, kSuite1, kRecipientPub, hex("01"), hex("02"), hex("0304"));
    ASSERT_TRUE(sealed && direct);
    EXPECT_EQ(*sealed, *direct);
    auto opened = c.hpke_open(kSuite1, *sealed, kRecipientPriv, hex("01"), hex("02"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(plain(*opened), hex("0304"));
}

// Everything but drawing works without a generator.
TEST(MlsProvider, WithoutAGeneratorOnlyDrawsFail) {
    Provider seeded{Secret<32>(kSeed)};
    auto sealed = seeded.hpke_seal(kSuite1, kRecipientPub, hex("aa"), {}, hex("bb"));
    ASSERT_TRUE(sealed);
    Ed25519Signer signer{Secret<32>(kSeed)};
    Bytes sig = signer.sign(hex("cc"));
    Bytes key(16, 7);
    Bytes nonce(12, 1);
    auto ct = seeded.aead_encrypt(mls::AeadType::Aes128Gcm, key, hex("dd"), nonce, {});
    ASSERT_TRUE(ct);

    Provider p;
    EXPECT_EQ(p.hash(mls::HashType::Sha256, {}),
              hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_TRUE(p.hkdf_expand(mls::HashType::Sha256, Bytes(32, 1), {}, 42));
    EXPECT_TRUE(
        p.verify_signature(mls::SignatureScheme::Ed25519, hex("cc"), signer.public_key(), sig));
    auto pt = p.aead_decrypt(mls::AeadType::Aes128Gcm, key, *ct, nonce, {});
    ASSERT_TRUE(pt);
    EXPECT_EQ(plain(*pt), hex("dd"));
    auto opened = p.hpke_open(kSuite1, *sealed, kRecipientPriv, hex("aa"), {});
    ASSERT_TRUE(opened);
    EXPECT_EQ(plain(*opened), hex("bb"));
    EXPECT_TRUE(p.derive_hpke_keypair(kSuite1, Bytes(32, 3)));

    EXPECT_EQ(p.random_vec(4).error(), RandError::NotEnoughRandomness);
    Bytes buf(2);
    EXPECT_EQ(p.random_fill(buf).error(), RandError::NotEnoughRandomness);
    EXPECT_EQ(p.hpke_seal(kSuite1, kRecipientPub, {}, {}, hex("00")).error(),
              CryptoError::InsufficientRandomness);
}

TEST(MlsProvider, PoisonedLockRefusesEveryDraw) {
    Provider p{Secret<32>(kSeed)};
    ASSERT_TRUE(p.random_vec(4));
    p.rng().poison_lock_for_testing();
    EXPECT_EQ(p.random_vec(4).error(), RandError::LockPoisoned);
    EXPECT_EQ(p.hpke_seal(kSuite1, kRecipientPub, {}, {}, hex("00")).error(),
              CryptoError::InsufficientRandomness);
    EXPECT_TRUE(p.hkdf_expand(mls::HashType::Sha256, Bytes(32, 1), {}, 32));
}

TEST(MlsProvider, HkdfLengthLimits) {
    Provider p;
    struct Case {
        mls::HashType hash;
        std::size_t prk;
        std::size_t length;
        bool ok;
    };
    const Case cases[] = {
        {mls::HashType::Sha256, 32, 8160, true},  {mls::HashType::Sha256, 32, 8161, false},
        {mls::HashType::Sha384, 48, 12240, true}, {mls::HashType::Sha384, 48, 12241, false},
        {mls::HashType::Sha512, 64, 16320, true}, {mls::HashType::Sha512, 64, 16321, false},
        {mls::HashType::Sha256, 31, 32, false},   {mls::HashType::Sha512, 48, 32, false},
        {mls::HashType::Sha256, 32, 0, true},
    };
    for (const auto& c : cases) {
        auto out = p.hkdf_expand(c.hash, Bytes(c.prk, 5), hex("01"), c.length);
        ASSERT_EQ(out.has_value(), c.ok) << c.length;
        if (out) {
            EXPECT_EQ(out->size(), c.length);
        } else {
            EXPECT_EQ(out.error(), CryptoError::HkdfOutputLengthInvalid);
        }
    }
    // RFC 5869 test case 1.
    Bytes ikm(22, 0x0b);
    SecretBytes prk = p.hkdf_extract(mls::HashType::Sha256, hex("000102030405060708090a0b0c"), ikm);
    EXPECT_EQ(plain(prk), hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5"));
    auto okm = p.hkdf_expand(mls::HashType::Sha256, view(prk), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(plain(*okm), hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf340"
                               "07208d5b887185865"));
    // An empty salt is a salt of hash-length zeros.
    EXPECT_EQ(p.hkdf_extract(mls::HashType::Sha384, {}, ikm),
              p.hkdf_extract(mls::HashType::Sha384, Bytes(48, 0), ikm));
}

TEST(MlsProvider, Ed25519Verification) {
    Provider p;
    Ed25519Signer signer{Secret<32>(kSeed)};
    Bytes msg = hex("0102030405");
    Bytes sig = signer.sign(msg);
    ByteView pk = signer.public_key();
    EXPECT_TRUE(p.verify_signature(mls::SignatureScheme::Ed25519, msg, pk, sig));

    Bytes not_a_point(32, 0);
    for (uint8_t y = 2;; ++y) {
        not_a_point[0] = y;
        if (crypto_core_ed25519_is_valid_point(not_a_point.data()) != 1) break;
    }
    Bytes flipped = sig;
    flipped[10] ^= 1;
    struct Case {
        const char* name;
        uint16_t scheme;
        Bytes key;
        Bytes signature;
        CryptoError error;
    };
    const Case cases[] = {
        {"scheme 0x0804", 0x0804, Bytes(pk.begin(), pk.end()), sig,
         CryptoError::UnsupportedSignatureScheme},
        {"Ed448", 0x0808, Bytes(pk.begin(), pk.end()), sig,
         CryptoError::UnsupportedSignatureScheme},
        {"P-521", 0x0603, Bytes(pk.begin(), pk.end()), sig,
         CryptoError::UnsupportedSignatureScheme},
        {"63-byte signature", 0x0807, Bytes(pk.begin(), pk.end()), slice(sig, 0, 63),
         CryptoError::CryptoLibraryError},
        {"65-byte signature", 0x0807, Bytes(pk.begin(), pk.end()), concat({sig, hex("00")}),
         CryptoError::CryptoLibraryError},
        {"31-byte key", 0x0807, Bytes(pk.begin(), pk.end() - 1), sig,
         CryptoError::CryptoLibraryError},
        {"key not a point", 0x0807, not_a_point, sig, CryptoError::CryptoLibraryError},
        {"wrong signature", 0x0807, Bytes(pk.begin(), pk.end()), flipped,
         CryptoError::InvalidSignature},
    };
    for (const auto& c : cases) {
        auto r = p.verify_signature(static_cast<mls::SignatureScheme>(c.scheme), msg, c.key,
                                    c.signature);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(MlsProvider, EcdsaVerification) {
    auto cases = velmora::testing::read_json("mls/crypto-basics.json");
    Provider p;
    int ran = 0;
    for (const auto& c : cases) {
        int id = c["cipher_suite"].get<int>();
        if (id != 2 && id != 7) continue;
        auto scheme = mls::suite_info(static_cast<mls::CipherSuite>(id)).signature;
        const auto& sw = c["sign_with_label"];
        Bytes pub = hex(sw["pub"].get<std::string>());
        Bytes sig = hex(sw["signature"].get<std::string>());
        auto tbs = mls::sign_content(sw["label"].get<std::string>(),
                                     hex(sw["content"].get<std::string>()));
        ASSERT_TRUE(tbs);
        EXPECT_TRUE(p.verify_signature(scheme, *tbs, pub, sig));

        Bytes bad_s = sig;
        bad_s.back() ^= 1;
        EXPECT_EQ(p.verify_signature(scheme, *tbs, pub, bad_s).error(),
                  CryptoError::InvalidSignature);
        Bytes not_der(64, 0x11);
        EXPECT_EQ(p.verify_signature(scheme, *tbs, pub, not_der).error(),
                  CryptoError::CryptoLibraryError);
        Bytes trailing = concat({sig, hex("00")});
        EXPECT_EQ(p.verify_signature(scheme, *tbs, pub, trailing).error(),
                  CryptoError::CryptoLibraryError);
        Bytes off_curve = pub;
        off_curve.back() ^= 1;
        EXPECT_EQ(p.verify_signature(scheme, *tbs, off_curve, sig).error(),
                  CryptoError::CryptoLibraryError);
        EXPECT_EQ(p.verify_signature(scheme, *tbs, slice(pub, 0, pub.size() - 1), sig).error(),
                  CryptoError::CryptoLibraryError);
        ++ran;
    }
    EXPECT_EQ(ran, 2);
}

TEST(MlsProvider, Aead) {
    Provider p;
    Bytes nonce(12, 9);
    Bytes aad = hex("a0a1");
    for (auto [aead, key_len] :
         {std::pair{mls::AeadType::Aes128Gcm, 16u}, std::pair{mls::AeadType::Aes256Gcm, 32u},
          std::pair{mls::AeadType::ChaCha20Poly1305, 32u}}) {
        Bytes key(key_len, 4);
        auto ct = p.aead_encrypt(aead, key, hex("00112233"), nonce, aad);
        ASSERT_TRUE(ct);
        EXPECT_EQ(ct->size(), 4u + 16u);
        auto pt = p.aead_decrypt(aead, key, *ct, nonce, aad);
        ASSERT_TRUE(pt);
        EXPECT_EQ(plain(*pt), hex("00112233"));
        Bytes flipped = *ct;
        flipped[1] ^= 0x80;
        EXPECT_EQ(p.aead_decrypt(aead, key, flipped, nonce, aad).error(),
                  CryptoError::AeadDecryptionError);
        EXPECT_EQ(p.aead_decrypt(aead, key, slice(*ct, 0, 15), nonce, aad).error(),
                  CryptoError::AeadDecryptionError);
    }
    Bytes short_key(16, 4);
    EXPECT_EQ(p.aead_encrypt(mls::AeadType::Aes256Gcm, short_key, hex("00"), nonce, {}).error(),
              CryptoError::CryptoLibraryError);
    EXPECT_EQ(p.aead_decrypt(mls::AeadType::Aes256Gcm, short_key, Bytes(20, 0), nonce, {}).error(),
              CryptoError::CryptoLibraryError);
    EXPECT_EQ(
        p.aead_encrypt(static_cast<mls::AeadType>(4), short_key, hex("00"), nonce, {}).error(),
        CryptoError::UnsupportedAeadAlgorithm);
}

TEST(MlsProvider, HpkeReceiverExportAndKeyDerivation) {
    Provider p;
    Bytes ikm(32, 0x42);
    auto kp = p.derive_hpke_keypair(kSuite1, ikm);
    ASSERT_TRUE(kp);
    auto expected = crypto::hpke_derive_key_pair(ikm);
    EXPECT_EQ(plain(kp->private_key),
              Bytes(expected.secret.view().begin(), expected.secret.view().end()));
    EXPECT_EQ(kp->public_key, Bytes(expected.public_key.begin(), expected.public_key.end()));

    auto eph = crypto::x25519_keypair_from(Secret<32>(Bytes(32, 0x17)));
    auto sender =
        crypto::hpke_setup_base_s(crypto::HpkeAead::Aes128Gcm, expected.public_key, hex("0a"), eph);
    ASSERT_TRUE(sender);
    auto theirs = sender->context.export_secret(hex("0b"), 32);
    auto ours = p.hpke_setup_receiver_and_export(kSuite1, sender->enc, view(kp->private_key),
                                                 hex("0a"), hex("0b"), 32);
    ASSERT_TRUE(theirs && ours);
    EXPECT_EQ(plain(*ours), plain(*theirs));
    EXPECT_EQ(p.hpke_setup_receiver_and_export(
                   kSuite1, slice(Bytes(sender->enc.begin(), sender->enc.end()), 0, 31),
                   view(kp->private_key), {}, {}, 32)
                  .error(),
              CryptoError::ReceiverSetupError);

    mls::HpkeConfig p256{mls::kHpkeKemP256, mls::kHpkeKdfSha256, 1};
    EXPECT_EQ(p.derive_hpke_keypair(p256, ikm).error(), CryptoError::CryptoLibraryError);
    mls::HpkeCiphertext junk{Bytes(32, 1), Bytes(20, 2)};
    EXPECT_EQ(p.hpke_open(kSuite1, junk, view(kp->private_key), {}, {}).error(),
              CryptoError::HpkeDecryptionError);
    EXPECT_EQ(p.hpke_open(kSuite1, junk, Bytes(31, 1), {}, {}).error(),
              CryptoError::HpkeDecryptionError);
}

TEST(MlsProviderDeathTest, AeadNonceOtherThanTwelveBytesStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Provider p;
    Bytes key(16, 1);
    EXPECT_DEATH((void)p.aead_encrypt(mls::AeadType::Aes128Gcm, key, {}, Bytes(11, 0), {}),
                 "internal AEAD nonce length");
    EXPECT_DEATH(
        (void)p.aead_decrypt(mls::AeadType::Aes128Gcm, key, Bytes(16, 0), Bytes(24, 0), {}),
        "internal AEAD nonce length");
}

}  // namespace
}  // namespace velmora::mls_crypto
