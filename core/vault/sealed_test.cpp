#include "core/vault/sealed.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"
#include "platform/crypto/aead.h"

namespace velmora::vault {
namespace {

struct Sealed : ::testing::Test {
    Secret<32> key = Secret<32>(ByteArray<32>{1, 2, 3});
    env::EnvRng rng = test::test_rng();
    Bytes stored = Bytes{1, 9, 9, 9};

    // Seals any body as it stands, to craft what a writer never would.
    Bytes seal_body(ByteView body) {
        ByteArray<24> nonce{7};
        Bytes v(nonce.begin(), nonce.end());
        append(v, *crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, stored, body));
        return v;
    }
    SecretBytes body_of(ByteView value) {
        return *crypto::aead_open(crypto::Aead::XChaCha20Poly1305, key.view(), value.first(24),
                                  stored, value.subspan(24));
    }
};

TEST_F(Sealed, CompressionThresholdAt128) {
    for (std::size_t n : {127u, 128u, 5000u}) {
        const Bytes plain(n, 'a');
        auto v = seal_row(key, RowKind::Settings, stored, plain, rng);
        ASSERT_TRUE(v.has_value());
        const bool compressed = n >= 128;
        if (compressed) {
            EXPECT_LT(v->size(), plain.size() + kSealOverhead);
            EXPECT_TRUE(body_looks_compressed(body_of(*v)));
        } else {
            EXPECT_EQ(v->size(), plain.size() + kSealOverhead);
        }
        auto back = open_sealed_row(key, stored, *v);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(Bytes(back->begin(), back->end()), plain);
    }
    // Kinds outside the compressed set stay plain at any size.
    EXPECT_EQ(seal_row(key, RowKind::Smoke, stored, Bytes(4000, 'a'), rng)->size(), 4040u);
}

TEST_F(Sealed, EmptyRowIsFortyBytes) {
    auto v = seal_row(key, RowKind::Identity, stored, {}, rng);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->size(), 40u);
    EXPECT_TRUE(open_sealed_row(key, stored, *v)->empty());
}

TEST_F(Sealed, PlainBodyCarryingTheMarkerRoundTrips) {
    // Starts exactly like a compressed body; written plain it would read back as garbage.
    Bytes tricky = {0x01, 0x20, 0, 0, 0, 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x11, 0x22};
    for (RowKind kind : {RowKind::Smoke, RowKind::Settings}) {
        auto v = seal_row(key, kind, stored, tricky, rng);
        ASSERT_TRUE(v.has_value());
        EXPECT_TRUE(body_looks_compressed(body_of(*v)));
        auto back = open_sealed_row(key, stored, *v);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(Bytes(back->begin(), back->end()), tricky);
    }
    // Nine bytes are too short to read as compressed and stay plain.
    const Bytes short_one(tricky.begin(), tricky.begin() + 9);
    EXPECT_EQ(seal_row(key, RowKind::Smoke, stored, short_one, rng)->size(), 49u);
}

TEST_F(Sealed, OldFilesWithAPlainMarkerBodyReadAsCompressed) {
    // What an older writer left: the body is taken as compressed and is not a valid frame.
    const Bytes body = {0x01, 0x20, 0, 0, 0, 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x11, 0x22};
    auto r = open_sealed_row(key, stored, seal_body(body));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
}

TEST_F(Sealed, CompressedBodiesWithWrongLengthsAreCorrupt) {
    const Bytes plain(300, 'z');
    auto v = seal_row(key, RowKind::Settings, stored, plain, rng);
    SecretBytes body = body_of(*v);
    for (uint32_t stated : {299u, 301u, 0u, 0xFFFFFFFFu}) {
        SecretBytes b = body;
        for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<uint8_t>(stated >> (8 * i));
        auto r = open_sealed_row(key, stored, seal_body(view(b)));
        ASSERT_FALSE(r.has_value()) << stated;
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
    }
    SecretBytes cut(body.begin(), body.end() - 3);
    EXPECT_FALSE(open_sealed_row(key, stored, seal_body(view(cut))).has_value());
}

TEST_F(Sealed, TamperedValuesAreCorrupt) {
    const Bytes plain = test::filled(200, 3);
    const Bytes v = *seal_row(key, RowKind::Settings, stored, plain, rng);
    auto flipped = [&](std::size_t at) {
        Bytes c = v;
        c[at] ^= 0x01;
        return c;
    };
    Secret<32> other_key = Secret<32>(ByteArray<32>{1, 2, 4});
    struct Case {
        const char* what;
        Bytes value;
        Bytes key_bytes;
        const Secret<32>* k;
    };
    const Case cases[] = {
        {"nonce byte", flipped(3), stored, &key},
        {"ciphertext byte", flipped(30), stored, &key},
        {"tag byte", flipped(v.size() - 1), stored, &key},
        {"moved to another key", v, Bytes{1, 9, 9, 8}, &key},
        {"moved to another kind", v, Bytes{2, 9, 9, 9}, &key},
        {"under another kind's key", v, stored, &other_key},
        {"39 bytes", Bytes(v.begin(), v.begin() + 39), stored, &key},
        {"empty", Bytes{}, stored, &key},
    };
    for (const auto& c : cases) {
        auto r = open_sealed_row(*c.k, c.key_bytes, c.value);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt) << c.what;
    }
}

TEST_F(Sealed, EveryWriteDrawsAFreshNonce) {
    const Bytes plain = {1, 2, 3};
    const Bytes a = *seal_row(key, RowKind::Smoke, stored, plain, rng);
    const Bytes b = *seal_row(key, RowKind::Smoke, stored, plain, rng);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 24), Bytes(b.begin(), b.begin() + 24));
}

}  // namespace
}  // namespace velmora::vault
