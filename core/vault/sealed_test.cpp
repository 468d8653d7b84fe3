#include "core/vault/sealed.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>

#include "core/vault/test_support.h"
#include "core/vault/zstd_context.h"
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
        append(v, *crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, stored,
                                     body));
        return v;
    }
    SecretBytes body_of(ByteView value) {
        return *crypto::aead_open(crypto::Aead::XChaCha20Poly1305, key.view(), value.first(24),
                                  stored, value.subspan(24));
    }
    // A compressed body around any frame: 0x01, the stated plain length, the frame.
    static Bytes compressed_body(uint32_t stated, ByteView frame) {
        Bytes b{0x01};
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(stated >> (8 * i)));
        append(b, frame);
        return b;
    }
};

// Text-like bytes the compressor keeps as literals (no repeats to match), then a long run that
// makes the row worth compressing.
Bytes literal_heavy_row() {
    Bytes b(2048);
    uint32_t x = 12345;
    for (auto& c : b) {
        x = x * 1103515245 + 12345;
        c = static_cast<uint8_t>('a' + (x >> 16) % 26);
    }
    b.resize(6048, '-');
    return b;
}

// Whether any 32-byte piece of the first 2048 bytes of `plain` lies in `memory`.
bool holds_a_piece_of(ByteView memory, ByteView plain) {
    for (std::size_t at = 0; at + 32 <= 2048; at += 32) {
        const auto piece = plain.subspan(at, 32);
        std::boyer_moore_horspool_searcher search(piece.begin(), piece.end());
        if (std::search(memory.begin(), memory.end(), search) != memory.end()) return true;
    }
    return false;
}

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

TEST_F(Sealed, RowsOfManySizesCompressAndReadBackInTurn) {
    // Each size class sets up its own context in the one workspace; going up and back down
    // switches between them.
    const std::size_t sizes[] = {128, 1000, 4097, 16385, 70'000, 262'145, (1u << 20) + 3};
    std::vector<std::size_t> order(std::begin(sizes), std::end(sizes));
    order.insert(order.end(), std::rbegin(sizes), std::rend(sizes));
    for (std::size_t n : order) {
        const Bytes plain = test::filled(n, static_cast<uint8_t>(n));
        auto v = seal_row(key, RowKind::Settings, stored, plain, rng);
        ASSERT_TRUE(v.has_value()) << n;
        EXPECT_TRUE(body_looks_compressed(body_of(*v))) << n;
        auto back = open_sealed_row(key, stored, *v);
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_TRUE(std::equal(back->begin(), back->end(), plain.begin(), plain.end())) << n;
    }
}

TEST_F(Sealed, NoZstdWorkspaceKeepsRowPlaintext) {
    const Bytes plain = literal_heavy_row();
    auto v = seal_row(key, RowKind::Settings, stored, plain, rng);
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(body_looks_compressed(body_of(*v)));
    EXPECT_FALSE(holds_a_piece_of(thread_compressor().workspace(), plain));
    auto back = open_sealed_row(key, stored, *v);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(std::equal(back->begin(), back->end(), plain.begin(), plain.end()));
    EXPECT_FALSE(holds_a_piece_of(thread_decompressor().workspace(), plain));
    // A frame that fails halfway leaves nothing either.
    SecretBytes cut = body_of(*v);
    cut.resize(cut.size() - 4);
    EXPECT_FALSE(open_sealed_row(key, stored, seal_body(view(cut))).has_value());
    EXPECT_FALSE(holds_a_piece_of(thread_decompressor().workspace(), plain));
}

TEST_F(Sealed, RowsOverTheLimitAreRefusedAsTheCallersError) {
    const Bytes big((64u << 20) + 1, 0);
    for (RowKind kind : {RowKind::Smoke, RowKind::Settings}) {
        auto r = seal_row(key, kind, stored, big, rng);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Unwritable);
    }
}

TEST_F(Sealed, FramesWithoutASizeOrOverTheLimitAreRefusedBeforeAllocating) {
    // A valid frame of 300 bytes that does not state its size.
    const Bytes plain(300, 'q');
    Bytes unsized(ZSTD_compressBound(plain.size()));
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    const std::size_t got =
        ZSTD_compress2(c, unsized.data(), unsized.size(), plain.data(), plain.size());
    ZSTD_freeCCtx(c);
    ASSERT_FALSE(ZSTD_isError(got));
    unsized.resize(got);
    ASSERT_EQ(ZSTD_getFrameContentSize(unsized.data(), unsized.size()), ZSTD_CONTENTSIZE_UNKNOWN);

    // A single-segment frame whose 4-byte header field states the size, followed by run-length
    // blocks of at most 128 KiB that really decode to it.
    auto stating = [](uint32_t size, bool with_blocks) {
        Bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0xA0};
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(size >> (8 * i)));
        uint64_t left = with_blocks ? size : 1;
        while (left > 0) {
            const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(left, 128u << 10));
            left -= run;
            const uint32_t h = (run << 3) | (1u << 1) | (left == 0 ? 1u : 0u);
            f.insert(f.end(), {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                               static_cast<uint8_t>(h >> 16), 0x7A});
        }
        return f;
    };
    const uint32_t over = (64u << 20) + 1;
    struct Case {
        const char* what;
        Bytes body;
    };
    const Case cases[] = {
        {"size not stated", compressed_body(300, unsized)},
        {"one byte over the limit, every byte there", compressed_body(over, stating(over, true))},
        {"4 GiB stated", compressed_body(0xFFFFFFFFu, stating(0xFFFFFFFFu, false))},
    };
    for (const auto& c : cases) {
        auto r = open_sealed_row(key, stored, seal_body(c.body));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt) << c.what;
    }
    // The crafted frame is well formed: at a size within the limit it reads.
    const Bytes within = stating(300'000, true);
    auto r = open_sealed_row(key, stored, seal_body(compressed_body(300'000, within)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::count(r->begin(), r->end(), 0x7A), 300'000);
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
