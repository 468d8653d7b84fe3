#include "core/blob/blob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "core/blob/seal_file.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/blake3.h"

namespace velmora::blob {
namespace {

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    return b;
}

Secret<32> test_key() {
    ByteArray<32> k{};
    for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i + 1);
    return Secret<32>(k);
}

struct Sealed {
    BlobRef ref;
    Bytes index;
    std::vector<Bytes> segments;
};

Sealed seal(ByteView data, const Secret<32>& key = test_key()) {
    auto s = BlobSealer::start(key, data.size());
    EXPECT_TRUE(s);
    Sealed out;
    const uint32_t n = segment_count(data.size());
    for (uint32_t i = 0; i < n; ++i) {
        Bytes seg;
        s->seal_segment(
            data.subspan(std::size_t{i} * kSegmentPlainBytes, segment_plain_len(data.size(), i)),
            seg);
        out.segments.push_back(std::move(seg));
    }
    std::tie(out.ref, out.index) = std::move(*s).finish();
    return out;
}

TEST(Blob, SegmentArithmetic) {
    const std::pair<uint64_t, uint32_t> counts[] = {
        {0, 1}, {1, 1}, {262144, 1}, {262145, 2}, {uint64_t{1} << 31, 8192}};
    for (auto [size, n] : counts) EXPECT_EQ(segment_count(size), n) << size;
    EXPECT_EQ(segment_plain_len(262145, 1), 1u);
    EXPECT_EQ(segment_plain_len(10, 3), 0u);
    EXPECT_EQ(segment_count(~uint64_t{0}), 0xFFFFFFFFu);
    EXPECT_FALSE(BlobSealer::start(test_key(), (uint64_t{1} << 31) + 1));
}

TEST(Blob, RoundTripAndDerivations) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{5}, kSegmentPlainBytes, 2 * kSegmentPlainBytes + 7}) {
        SCOPED_TRACE(size);
        const Bytes data = pattern(size);
        const Sealed s = seal(data);
        ASSERT_EQ(s.index.size(), s.segments.size() * 32);
        Bytes again;
        for (uint32_t i = 0; i < s.segments.size(); ++i) {
            const bool last = i + 1 == s.segments.size();
            // The nonce, associated data and index entry are the documented derivations.
            Bytes nonce_in = to_bytes(std::string_view("velmora/blob/nonce/v1"));
            nonce_in.insert(nonce_in.end(),
                            {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                             static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i),
                             static_cast<uint8_t>(last)});
            const auto h = crypto::blake3(nonce_in);
            const Bytes nonce(h.begin(), h.begin() + 24);
            Bytes aad;
            for (int k = 7; k >= 0; --k)
                aad.push_back(static_cast<uint8_t>(uint64_t{size} >> (8 * k)));
            aad.insert(aad.end(), {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                   static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i),
                                   static_cast<uint8_t>(last)});
            auto plain = crypto::aead_open(crypto::Aead::XChaCha20Poly1305, test_key().view(),
                                           nonce, aad, s.segments[i]);
            ASSERT_TRUE(plain);
            const auto entry = crypto::blake3(s.segments[i]);
            EXPECT_TRUE(std::equal(entry.begin(), entry.end(), s.index.begin() + 32 * i));
            EXPECT_TRUE(segment_matches_index(s.index, i, s.segments[i]));
            auto opened = open_blob_segment(s.ref, i, s.segments[i]);
            ASSERT_TRUE(opened);
            again.insert(again.end(), opened->begin(), opened->end());
        }
        EXPECT_EQ(again, data);
        Bytes id_in = to_bytes(std::string_view("velmora/blob/id/v1"));
        for (int k = 7; k >= 0; --k)
            id_in.push_back(static_cast<uint8_t>(uint64_t{size} >> (8 * k)));
        append(id_in, s.index);
        EXPECT_EQ(s.ref.id, Id32{crypto::blake3(id_in)});
        EXPECT_EQ(s.ref.size, size);
        EXPECT_FALSE(s.ref.origin);
        EXPECT_TRUE(verify_blob_index(s.ref.id, size, s.index, s.ref));
    }
}

TEST(Blob, FlippedByteInAnySegmentIsRefused) {
    const Bytes data = pattern(2 * kSegmentPlainBytes + 100);
    const Sealed s = seal(data);
    for (uint32_t i = 0; i < s.segments.size(); ++i) {
        for (std::size_t at :
             {std::size_t{0}, s.segments[i].size() / 2, s.segments[i].size() - 1}) {
            Bytes bad = s.segments[i];
            bad[at] ^= 0x01;
            EXPECT_FALSE(segment_matches_index(s.index, i, bad));
            auto r = open_blob_segment(s.ref, i, bad);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), BlobErrorKind::Aead);
        }
    }
}

TEST(Blob, SegmentOpensOnlyAtItsOwnPositionInABlobOfItsOwnSize) {
    const Bytes data = pattern(2 * kSegmentPlainBytes + 100);
    const Sealed s = seal(data);
    BlobRef longer = s.ref;
    longer.size += 1;
    BlobRef shorter = s.ref;
    shorter.size = 2 * kSegmentPlainBytes;  // segment 1 becomes the last
    struct Case {
        const char* what;
        const BlobRef& ref;
        uint32_t at;
        const Bytes& sealed;
        BlobErrorKind want;
    };
    const Bytes stub(kTagBytes - 1, 0);
    const Case cases[] = {
        {"full segment moved to a full position", s.ref, 1, s.segments[0], BlobErrorKind::Aead},
        {"full segment moved to the short last position", s.ref, 2, s.segments[0],
         BlobErrorKind::Aead},
        {"last segment moved to a full position", s.ref, 0, s.segments[2], BlobErrorKind::Aead},
        {"last segment of a blob one byte longer", longer, 2, s.segments[2], BlobErrorKind::Aead},
        {"middle segment of a blob where it is last", shorter, 1, s.segments[1],
         BlobErrorKind::Aead},
        {"shorter than a tag", s.ref, 2, stub, BlobErrorKind::Aead},
        {"position past the end", s.ref, 3, s.segments[2], BlobErrorKind::BadSegment},
    };
    for (const auto& c : cases) {
        auto r = open_blob_segment(c.ref, c.at, c.sealed);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
        if (c.at >= segment_count(c.ref.size)) continue;
        SecretBytes out(segment_plain_len(c.ref.size, c.at), 0xAA);
        auto into = open_blob_segment_into(c.ref, c.at, c.sealed, MutByteView(out));
        ASSERT_FALSE(into) << c.what;
        EXPECT_EQ(into.error(), c.want) << c.what;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(Blob, AuthenticSegmentOfTheWrongLengthIsABadSegment) {
    // Only the key holder can make this: 9 bytes sealed at the only position of a 10-byte blob.
    const auto nonce = segment_nonce(0, true);
    const auto aad = segment_aad(10, 0, true);
    auto forged = crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, test_key().view(), nonce, aad,
                                    pattern(9));
    ASSERT_TRUE(forged);
    BlobRef ref;
    ref.size = 10;
    ref.key = test_key().array();
    auto r = open_blob_segment(ref, 0, *forged);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), BlobErrorKind::BadSegment);
    SecretBytes out(10);
    auto into = open_blob_segment_into(ref, 0, *forged, MutByteView(out));
    ASSERT_FALSE(into);
    EXPECT_EQ(into.error(), BlobErrorKind::BadSegment);
}

TEST(Blob, IndexChecksUnderOriginAndShape) {
    const Sealed s = seal(pattern(1000));
    Id32 group{};
    group.fill(4);
    BlobOrigin o{group, 7, 1000, s.ref.id};
    BlobRef with = s.ref;
    with.origin = o;
    with.id = blob_ref_id(group, 7, 1000, s.ref.id);
    Bytes in = to_bytes(std::string_view("blob"));
    append(in, group.view());
    in.insert(in.end(), {0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0x03, 0xE8});
    append(in, s.ref.id.view());
    EXPECT_EQ(with.id, Id32{crypto::blake3(in)});
    EXPECT_TRUE(verify_blob_index(with.id, 1000, s.index, with));
    EXPECT_FALSE(verify_blob_index(s.ref.id, 1000, s.index, with));
    Bytes longer = s.index;
    longer.resize(longer.size() + 32);
    EXPECT_FALSE(verify_blob_index(s.ref.id, 1000, longer, s.ref));
    EXPECT_FALSE(verify_blob_index(s.ref.id, 1000, ByteView(s.index).first(0), s.ref));
    EXPECT_FALSE(verify_blob_index(s.ref.id, 1001, s.index, s.ref));
    // With an origin the size must be the origin's, even where every hash would match.
    BlobRef resized = with;
    resized.origin->size = 1001;
    resized.id = blob_ref_id(group, 7, 1001, s.ref.id);
    EXPECT_FALSE(verify_blob_index(resized.id, 1000, s.index, resized));
    // An index for a size over 2^31 bytes is refused before any hash is compared.
    const uint64_t huge = (uint64_t{1} << 31) + 1;
    const Bytes big_index(std::size_t{segment_count(huge)} * 32, 0);
    EXPECT_FALSE(verify_blob_index(blob_id(huge, big_index), huge, big_index, BlobRef{}));
    EXPECT_EQ(blob_id_text(s.ref.id).size(), 8u);
}

TEST(BlobDeathTest, SealerMisuseStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bytes out;
    EXPECT_DEATH(BlobSealer::start(test_key(), 10)->seal_segment(pattern(9), out),
                 "segment 0 does not fit a 10-byte blob");
    EXPECT_DEATH(
        {
            auto s = BlobSealer::start(test_key(), 10);
            s->seal_segment(pattern(10), out);
            s->seal_segment(Bytes{}, out);
        },
        "segment 1 does not fit a 10-byte blob");
    EXPECT_DEATH((void)std::move(*BlobSealer::start(test_key(), kSegmentPlainBytes + 1)).finish(),
                 "blob sealed partially");
    // The caller-buffer forms take buffers of exactly the segment's lengths.
    Bytes small(10 + kTagBytes - 1);
    EXPECT_DEATH(BlobSealer::start(test_key(), 10)->seal_segment_into(pattern(10), small),
                 "sealed segment buffer has the wrong length");
    BlobRef ref;
    ref.size = 10;
    Bytes plain(9);
    EXPECT_DEATH((void)open_blob_segment_into(ref, 0, Bytes(26), plain),
                 "plaintext buffer is not the segment's length");
}

TEST(Blob, SameBytesGiveTheSameIdOnlyUnderTheSameKey) {
    const Bytes data = pattern(kSegmentPlainBytes + 9);
    ByteArray<32> k{};
    k.fill(0x77);
    const Sealed a = seal(data), again = seal(data), other = seal(data, Secret<32>(k));
    EXPECT_EQ(a.index, again.index);
    EXPECT_EQ(a.ref.id, again.ref.id);
    EXPECT_NE(a.index, other.index);
    EXPECT_NE(a.ref.id, other.ref.id);
}

TEST(Blob, EveryOriginFieldEntersTheOriginId) {
    Id32 group{};
    group.fill(4);
    ByteArray<32> hash{};
    hash.fill(9);
    const Id32 base = blob_ref_id(group, 7, 1000, hash);
    Id32 other_group = group;
    other_group[31] ^= 1;
    ByteArray<32> other_hash = hash;
    other_hash[0] ^= 1;
    EXPECT_NE(blob_ref_id(other_group, 7, 1000, hash), base);
    EXPECT_NE(blob_ref_id(group, 8, 1000, hash), base);
    EXPECT_NE(blob_ref_id(group, 7, 1001, hash), base);
    EXPECT_NE(blob_ref_id(group, 7, 1000, other_hash), base);
}

TEST(Blob, ErrorTexts) {
    const std::pair<BlobError, std::string_view> cases[] = {
        {{berr::Unavailable{}}, "File is unavailable from online members. Retry later."},
        {{berr::DiscoveryLimited{}}, "blob discovery rate or TTL exceeded"},
        {{berr::TooLarge{}}, "blob too large"},
        {{berr::BadReference{}}, "blob reference refused"},
        {{berr::BadSegment{}}, "segment failed verification"},
        {{berr::BadIndex{}}, "index does not match the blob id"},
        {{berr::Aead{}}, "decryption failed"},
        {{berr::Frame{wire::FrameError{wire::FrameErrorKind::PeerPredates, {}}}},
         "peer predates the frame"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(to_text(e), text);
    // A wrapped vault error shows the vault's own text.
    const vault::VaultError corrupt{vault::verr::Corrupt{}};
    const BlobError wrapped{berr::Vault{corrupt}};
    EXPECT_EQ(wrapped.kind(), BlobErrorKind::Vault);
    EXPECT_EQ(to_text(wrapped), vault::vault_error_text(corrupt));
}

TEST(Blob, LengthPrefixBytes) {
    const std::pair<uint32_t, Bytes> cases[] = {
        {0, {0x00}},
        {63, {0x3F}},
        {64, {0x40, 0x40}},
        {16383, {0x7F, 0xFF}},
        {16384, {0x80, 0x00, 0x40, 0x00}},
        {(uint32_t{1} << 30) - 1, {0xBF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(length_prefix_bytes(n), want) << n;
}

TEST(BlobDeathTest, LengthPrefixBeyondFourBytesStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)length_prefix_bytes(uint32_t{1} << 30),
                 "1073741824 does not fit a 4-byte length prefix");
}

TEST(BlobFile, SealsIntoANewFileOnly) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("blobtest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes data = pattern(kSegmentPlainBytes + 3);
    auto r = seal_blob_file(dir / "a", memory_source(data), data.size(), test_key());
    ASSERT_TRUE(r);
    std::ifstream f(dir / "a", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(f)), {});
    const Sealed s = seal(data);
    Bytes expect = s.segments[0];
    append(expect, s.segments[1]);
    EXPECT_EQ(file, expect);
    EXPECT_EQ(r->first, s.ref);
    // Never replaces a file; a short or long source leaves nothing behind.
    EXPECT_FALSE(seal_blob_file(dir / "a", memory_source(data), data.size(), test_key()));
    std::ifstream g(dir / "a", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(g)), {}), expect);
    EXPECT_FALSE(seal_blob_file(dir / "b", memory_source(data), data.size() + 1, test_key()));
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
    auto longer = seal_blob_file(dir / "c", memory_source(data), data.size() - 1, test_key());
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().text, "blob longer than its size");
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));
    EXPECT_FALSE(
        seal_blob_file(dir / "d", memory_source(data), (uint64_t{1} << 31) + 1, test_key()));
    EXPECT_FALSE(std::filesystem::exists(dir / "d"));
    std::filesystem::remove_all(dir);
}

TEST(BlobFile, FileAndIndexSizesAtSegmentEdges) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("blobsizes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::tuple<std::size_t, uintmax_t, std::size_t> cases[] = {
        {0, 16, 32}, {262144, 262160, 32}, {262145, 262177, 64}};
    for (const auto& [size, file, index] : cases) {
        const auto path = dir / std::to_string(size);
        auto r = seal_blob_file(path, memory_source(pattern(size)), size, test_key());
        ASSERT_TRUE(r) << size;
        EXPECT_EQ(std::filesystem::file_size(path), file) << size;
        EXPECT_EQ(r->second.size(), index) << size;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::blob
