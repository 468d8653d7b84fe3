#include "core/blob/stage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace velmora::blob {
namespace {

Secret<32> test_key() {
    ByteArray<32> k{};
    k.fill(0x5A);
    return Secret<32>(k);
}

// A staging folder with a table that can refuse, as a poisoned lock makes it.
struct FakeStore final : StagedBlobStore {
    std::filesystem::path dir;
    int next = 0;
    std::optional<env::IoError> refuse_path, refuse_record;
    std::vector<StagedBlob> table;

    std::expected<std::filesystem::path, env::IoError> put_staged_blob() override {
        if (refuse_path) return std::unexpected(*refuse_path);
        return dir / ("staged-" + std::to_string(next++));
    }
    std::expected<StagedBlob, env::IoError> record_staged_blob(const std::filesystem::path& path,
                                                               const BlobRef& ref,
                                                               Bytes index) override {
        if (refuse_record) return std::unexpected(*refuse_record);
        table.push_back({path, ref, std::move(index)});
        return table.back();
    }
};

struct StageTest : ::testing::Test {
    FakeStore store;
    void SetUp() override {
        store.dir = std::filesystem::temp_directory_path() /
                    ("stagetest-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(store.dir);
    }
    void TearDown() override { std::filesystem::remove_all(store.dir); }
    bool folder_empty() const { return std::filesystem::is_empty(store.dir); }
};

TEST_F(StageTest, SealsIntoAFreshPathAndRecordsTheResult) {
    const Bytes data(kSegmentPlainBytes + 1, 0x33);
    auto staged = stage_sealed_blob(store, memory_source(data), data.size(), test_key());
    ASSERT_TRUE(staged) << staged.error().display();
    ASSERT_EQ(store.table.size(), 1u);
    EXPECT_EQ(staged->path, store.dir / "staged-0");
    EXPECT_EQ(store.table[0].ref, staged->ref);
    EXPECT_EQ(staged->ref.size, data.size());
    EXPECT_FALSE(staged->ref.origin);
    EXPECT_TRUE(verify_blob_index(staged->ref.id, data.size(), staged->index, staged->ref));
    EXPECT_EQ(std::filesystem::file_size(staged->path), kSegmentPlainBytes + 16 + 1 + 16);

    // The file is the sealed blob: each segment opens at its slot.
    std::ifstream f(staged->path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(f)), {});
    Bytes back;
    for (uint32_t i = 0; i < 2; ++i) {
        const ByteView seg = ByteView(file).subspan(std::size_t{i} * kSegmentSealedBytes,
                                                    segment_plain_len(data.size(), i) + kTagBytes);
        ASSERT_TRUE(segment_matches_index(staged->index, i, seg));
        auto plain = open_blob_segment(staged->ref, i, seg);
        ASSERT_TRUE(plain);
        back.insert(back.end(), plain->begin(), plain->end());
    }
    EXPECT_EQ(back, data);
}

TEST_F(StageTest, NothingIsLeftBehindWhenAStepFails) {
    const Bytes data(100, 1);
    store.refuse_path = env::IoError::make(env::IoKind::Other, "no staging folder");
    auto no_path = stage_sealed_blob(store, memory_source(data), data.size(), test_key());
    ASSERT_FALSE(no_path);
    EXPECT_EQ(no_path.error().text, "no staging folder");
    store.refuse_path.reset();

    auto longer = stage_sealed_blob(store, memory_source(data), data.size() - 1, test_key());
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().text, "blob longer than its size");
    auto too_large =
        stage_sealed_blob(store, memory_source(data), (uint64_t{1} << 31) + 1, test_key());
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text, "blob too large");

    store.refuse_record = env::IoError::make(env::IoKind::Other, "staged blob table poisoned");
    auto refused = stage_sealed_blob(store, memory_source(data), data.size(), test_key());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "staged blob table poisoned");

    EXPECT_TRUE(store.table.empty());
    EXPECT_TRUE(folder_empty());
}

}  // namespace
}  // namespace velmora::blob
