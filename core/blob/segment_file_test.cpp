#include "core/blob/segment_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace velmora::blob {
namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string t =
            (std::filesystem::temp_directory_path() / "velmora-blobfiles-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

vault::IndexKeys test_keys() {
    Bytes root(32, 0x42);
    return vault::derive_index_keys(root);
}

Id32 blob_n(uint8_t n) {
    Id32 id{};
    id.fill(n);
    return id;
}

Bytes filled(std::size_t n, uint8_t v) {
    return Bytes(n, v);
}

bool is_invalid_segment(const vault::VaultResult<void>& r) {
    if (r || r.error().kind() != vault::VaultErrorKind::Io) return false;
    const auto& io = std::get<vault::verr::Io>(r.error().value).error;
    return io.kind == env::IoKind::InvalidInput && io.text == "not a blob segment";
}

struct SegmentFileTest : ::testing::Test {
    TempFolder dir;
    BlobStore store{dir.path, test_keys()};
};

TEST_F(SegmentFileTest, FileNameIsTheKeyedHashInLowercaseHex) {
    const auto name = store.file_name(blob_n(1));
    ASSERT_EQ(name.size(), 32u);
    for (char c : name) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << name;
    EXPECT_NE(name, store.file_name(blob_n(2)));
    EXPECT_EQ(name.find(to_hex(blob_n(1).view()).substr(0, 8)), std::string::npos);
}

TEST_F(SegmentFileTest, LimitsOfIndexAndLength) {
    // Refused before anything is opened.
    EXPECT_TRUE(is_invalid_segment(store.file_blob_segment(blob_n(1), 8192, filled(16, 1))));
    EXPECT_TRUE(is_invalid_segment(store.file_blob_segment(blob_n(1), 0, filled(15, 1))));
    EXPECT_TRUE(is_invalid_segment(store.file_blob_segment(blob_n(1), 0, filled(262161, 1))));
    EXPECT_EQ(store.open_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(store.file_path(blob_n(1))));

    ASSERT_TRUE(store.file_blob_segment(blob_n(1), 0, filled(16, 7)));
    const Bytes last = filled(262160, 9);
    ASSERT_TRUE(store.file_blob_segment(blob_n(1), 8191, last));
    EXPECT_EQ(std::filesystem::file_size(store.file_path(blob_n(1))),
              uint64_t{2147352560} + 262160);
    auto back = store.read_stored_segment(blob_n(1), 8191, 262160);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, last);
    struct stat st {};
    ASSERT_EQ(::stat(store.file_path(blob_n(1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SegmentFileTest, OutOfOrderSegmentsLeaveZerosUntilWritten) {
    const Bytes s3 = filled(262160, 3);
    ASSERT_TRUE(store.file_blob_segment(blob_n(1), 3, s3));
    for (uint32_t i = 0; i < 3; ++i) {
        auto got = store.read_stored_segment(blob_n(1), i, 262160);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, Bytes(262160, 0)) << i;
    }
    ASSERT_TRUE(store.file_blob_segment(blob_n(1), 1, filled(262160, 1)));
    EXPECT_EQ(*store.read_stored_segment(blob_n(1), 1, 262160), filled(262160, 1));
    EXPECT_EQ(*store.read_stored_segment(blob_n(1), 3, 262160), s3);
    // A slot past the end of the file is not held.
    EXPECT_EQ(store.read_stored_segment(blob_n(1), 4, 16).error().kind(),
              vault::VaultErrorKind::Corrupt);
    EXPECT_EQ(store.read_stored_segment(blob_n(9), 0, 16).error().kind(),
              vault::VaultErrorKind::Corrupt);
}

TEST_F(SegmentFileTest, NinthBlobClosesTheFirstAndReopeningKeepsItsSegments) {
    for (uint8_t b = 1; b <= 8; ++b)
        ASSERT_TRUE(store.file_blob_segment(blob_n(b), 0, filled(16, b)));
    EXPECT_EQ(store.open_count(), 8u);
    // Writing again to an open blob does not move it in the queue.
    ASSERT_TRUE(store.file_blob_segment(blob_n(1), 1, filled(16, 0x11)));
    ASSERT_TRUE(store.file_blob_segment(blob_n(9), 0, filled(16, 9)));
    EXPECT_EQ(store.open_count(), 8u);
    EXPECT_FALSE(store.is_open(blob_n(1)));
    EXPECT_TRUE(store.is_open(blob_n(2)));

    ASSERT_TRUE(store.file_blob_segment(blob_n(1), 2, filled(16, 0x22)));
    EXPECT_FALSE(store.is_open(blob_n(2)));
    EXPECT_EQ(*store.read_stored_segment(blob_n(1), 0, 16), filled(16, 1));
    EXPECT_EQ(*store.read_stored_segment(blob_n(1), 1, 16), filled(16, 0x11));
    EXPECT_EQ(*store.read_stored_segment(blob_n(1), 2, 16), filled(16, 0x22));

    ASSERT_TRUE(store.sync_written_files());
    ASSERT_TRUE(store.close_all());
    EXPECT_EQ(store.open_count(), 0u);
}

Secret<32> seg_key(uint8_t v) {
    ByteArray<32> k{};
    k.fill(v);
    return Secret<32>(k);
}

struct OneSegment {
    BlobRef ref;
    Bytes index;
    Bytes sealed;
};

OneSegment seal_small(const Secret<32>& key) {
    const Bytes plain(1000, 0x61);
    auto s = BlobSealer::start(key, plain.size());
    EXPECT_TRUE(s);
    OneSegment out;
    s->seal_segment(plain, out.sealed);
    auto [ref, index] = std::move(*s).finish();
    out.ref = ref;
    out.index = std::move(index);
    return out;
}

TEST(OpenVerifiedSegment, ChecksTheDigestBeforeOpening) {
    const auto a = seal_small(seg_key(1));
    auto ok = open_verified_segment(a.ref, a.index, 0, a.sealed);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(ok->begin(), ok->end()), Bytes(1000, 0x61));

    Bytes flipped = a.sealed;
    flipped[5] ^= 0x01;
    EXPECT_EQ(open_verified_segment(a.ref, a.index, 0, flipped).error().kind(),
              vault::VaultErrorKind::Corrupt);
    // The index holds one digest: index 1 is past it.
    EXPECT_EQ(open_verified_segment(a.ref, a.index, 1, a.sealed).error().kind(),
              vault::VaultErrorKind::Corrupt);
    // Matches its digest but belongs to another key.
    BlobRef other = a.ref;
    other.key.fill(2);
    EXPECT_EQ(open_verified_segment(other, a.index, 0, a.sealed).error().kind(),
              vault::VaultErrorKind::Corrupt);
    EXPECT_EQ(vault::vault_error_text(open_verified_segment(other, a.index, 0, a.sealed).error()),
              "vault corrupted");
}

}  // namespace
}  // namespace velmora::blob
