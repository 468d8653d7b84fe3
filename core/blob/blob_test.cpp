#include "core/blob/blob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

Sealed seal(ByteView data) {
    auto s = BlobSealer::start(test_key(), data.size());
    EXPECT_TRUE(s);
    Sealed out;
    const uint32_t n = segment_count(data.size());
    for (uint32_t i = 0; i < n; ++i) {
        Bytes seg;
        EXPECT_TRUE(s->seal_segment(
            data.subspan(std::size_t{i} * kSegmentPlainBytes, segment_plain_len(data.size(), i)),
            seg));
        out.segments.push_back(std::move(seg));
    }
    auto done = std::move(*s).finish();
    EXPECT_TRUE(done);
    out.ref = done->first;
    out.index = done->second;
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
            EXPECT_EQ(r.error(), BlobError::Aead);
        }
    }
    // A segment opens only at its own position and in a blob of its own size.
    EXPECT_FALSE(open_blob_segment(s.ref, 1, s.segments[0]));
    BlobRef other = s.ref;
    other.size += 1;
    EXPECT_FALSE(open_blob_segment(other, 2, s.segments[2]));
    EXPECT_EQ(open_blob_segment(s.ref, 3, s.segments[2]).error(), BlobError::BadSegment);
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
    longer.push_back(0);
    EXPECT_FALSE(verify_blob_index(s.ref.id, 1000, longer, s.ref));
    EXPECT_FALSE(verify_blob_index(s.ref.id, 1001, s.index, s.ref));
    EXPECT_EQ(blob_id_text(s.ref.id).size(), 8u);
}

TEST(Blob, SealerRefusesOutOfOrderUse) {
    auto s = BlobSealer::start(test_key(), 10);
    Bytes out;
    EXPECT_FALSE(s->seal_segment(pattern(9), out));
    EXPECT_FALSE(BlobSealer::start(test_key(), 10)->seal_segment(pattern(9), out));
    auto t = BlobSealer::start(test_key(), 10);
    EXPECT_FALSE(std::move(*t).finish());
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

}  // namespace
}  // namespace velmora::blob
