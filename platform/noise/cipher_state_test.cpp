#include "platform/noise/cipher_state.h"

#include <gtest/gtest.h>

#include "platform/crypto/aead.h"

namespace velmora::noise {
namespace {

Secret<kKeySize> key_of(uint8_t fill) {
    ByteArray<kKeySize> k;
    k.fill(fill);
    return Secret<kKeySize>(k);
}

const Bytes kAd = to_bytes("header");
const Bytes kText = to_bytes("a transport message");

TEST(CipherState, TwoSidesKeepTheirCountersInStep) {
    CipherState tx(key_of(7)), rx(key_of(7));
    for (int i = 0; i < 5; ++i) {
        auto ct = tx.encrypt(kAd, kText);
        ASSERT_TRUE(ct);
        EXPECT_EQ(ct->size(), kText.size() + kTagSize);
        auto pt = rx.decrypt(kAd, *ct);
        ASSERT_TRUE(pt);
        EXPECT_EQ(Bytes(pt->begin(), pt->end()), kText);
    }
    EXPECT_EQ(tx.nonce(), 5u);
    EXPECT_EQ(rx.nonce(), 5u);
}

TEST(CipherState, NonceLayoutIsZeroWordThenLittleEndianCounter) {
    CipherState cs(key_of(1));
    cs.set_nonce(0x0102030405060708ull);
    auto ct = cs.encrypt(kAd, kText);
    ASSERT_TRUE(ct);
    const ByteArray<12> nonce{0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
    auto raw =
        crypto::aead_seal(crypto::Aead::ChaCha20Poly1305, key_of(1).view(), nonce, kAd, kText);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*ct, *raw);
}

TEST(CipherState, DamagedCiphertextFailsWithoutMovingTheCounter) {
    CipherState tx(key_of(3)), rx(key_of(3));
    auto ct = tx.encrypt(kAd, kText);
    ASSERT_TRUE(ct);
    for (std::size_t at : {std::size_t{0}, ct->size() / 2, ct->size() - 1}) {
        Bytes bad = *ct;
        bad[at] ^= 0x01;
        EXPECT_EQ(rx.decrypt(kAd, bad).error(), NoiseError::DecryptFailed);
    }
    EXPECT_EQ(rx.decrypt(to_bytes("other header"), *ct).error(), NoiseError::DecryptFailed);
    EXPECT_EQ(rx.decrypt(kAd, ByteView(*ct).first(kTagSize - 1)).error(), NoiseError::TooShort);
    EXPECT_EQ(rx.nonce(), 0u);
    auto pt = rx.decrypt(kAd, *ct);
    ASSERT_TRUE(pt);
    EXPECT_EQ(rx.nonce(), 1u);
}

TEST(CipherState, ExplicitNoncesForDatagramsLeaveTheCounterAlone) {
    CipherState tx(key_of(4)), rx(key_of(4));
    auto late = tx.encrypt_with_nonce(9, {}, kText);
    auto early = tx.encrypt_with_nonce(2, {}, kText);
    ASSERT_TRUE(late && early);
    EXPECT_NE(*late, *early);
    // Out of order, and each at its own nonce only.
    EXPECT_TRUE(rx.decrypt_with_nonce(9, {}, *late));
    EXPECT_TRUE(rx.decrypt_with_nonce(2, {}, *early));
    EXPECT_EQ(rx.decrypt_with_nonce(3, {}, *early).error(), NoiseError::DecryptFailed);
    EXPECT_EQ(tx.nonce(), 0u);
    EXPECT_EQ(rx.nonce(), 0u);
    // The counter path at the same nonce gives the same bytes.
    tx.set_nonce(9);
    EXPECT_EQ(*tx.encrypt({}, kText), *late);
}

TEST(CipherState, TheReservedNonceIsNeverUsed) {
    CipherState tx(key_of(5)), rx(key_of(5));
    tx.set_nonce(kReservedNonce - 1);
    rx.set_nonce(kReservedNonce - 1);
    auto last = tx.encrypt({}, kText);
    ASSERT_TRUE(last);
    EXPECT_EQ(tx.encrypt({}, kText).error(), NoiseError::NonceExhausted);
    EXPECT_EQ(tx.nonce(), kReservedNonce);
    ASSERT_TRUE(rx.decrypt({}, *last));
    EXPECT_EQ(rx.decrypt({}, *last).error(), NoiseError::NonceExhausted);
    EXPECT_EQ(tx.encrypt_with_nonce(kReservedNonce, {}, kText).error(), NoiseError::NonceExhausted);
    EXPECT_EQ(rx.decrypt_with_nonce(kReservedNonce, {}, *last).error(), NoiseError::NonceExhausted);
}

TEST(CipherState, RekeyTakesTheSealOfZerosUnderTheReservedNonce) {
    CipherState tx(key_of(6)), rx(key_of(6));
    tx.set_nonce(3);
    tx.rekey();
    EXPECT_EQ(tx.nonce(), 3u);
    const ByteArray<12> max_nonce{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    auto sealed = crypto::aead_seal(crypto::Aead::ChaCha20Poly1305, key_of(6).view(), max_nonce, {},
                                    ByteArray<kKeySize>{});
    ASSERT_TRUE(sealed);
    CipherState expected(Secret<kKeySize>(ByteView(*sealed).first(kKeySize)));
    expected.set_nonce(3);
    auto ct = tx.encrypt({}, kText);
    ASSERT_TRUE(ct);
    EXPECT_EQ(*ct, *expected.encrypt({}, kText));
    // A side that has not rekeyed cannot read it; after rekeying it can.
    rx.set_nonce(3);
    EXPECT_EQ(rx.decrypt({}, *ct).error(), NoiseError::DecryptFailed);
    rx.rekey();
    EXPECT_TRUE(rx.decrypt({}, *ct));
}

TEST(CipherState, LengthLimitsAndMissingKey) {
    CipherState cs(key_of(8));
    EXPECT_TRUE(cs.encrypt({}, Bytes(kMaxMessageSize - kTagSize)));
    EXPECT_EQ(cs.encrypt({}, Bytes(kMaxMessageSize - kTagSize + 1)).error(), NoiseError::TooLong);
    EXPECT_EQ(cs.decrypt({}, Bytes(kMaxMessageSize + 1)).error(), NoiseError::TooLong);
    EXPECT_EQ(cs.nonce(), 1u);

    CipherState keyless;
    EXPECT_FALSE(keyless.has_key());
    EXPECT_EQ(keyless.encrypt({}, kText).error(), NoiseError::MissingKey);
    EXPECT_EQ(keyless.decrypt({}, Bytes(32)).error(), NoiseError::MissingKey);
    EXPECT_EQ(keyless.encrypt_with_nonce(0, {}, kText).error(), NoiseError::MissingKey);
}

}  // namespace
}  // namespace velmora::noise
