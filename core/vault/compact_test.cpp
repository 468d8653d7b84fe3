#include "core/vault/compact.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/vault/test_support.h"
#include "core/vault/walk.h"

namespace velmora::vault {
namespace {

struct CompactTest : ::testing::Test {
    test::TempFolder dir;
    VaultHandlePtr v = test::open_vault(dir.path);

    RowKey key(std::size_t i) {
        return row_key(*v->index_keys, RowKind::Settings, as_bytes("r/" + std::to_string(i)));
    }
    void fill(std::size_t n, std::size_t keep_every) {
        auto t = vault_begin(*v);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(vault_put_row(*t, RowKind::Smoke,
                                      row_key_from_stored_bytes(RowKind::Smoke, key(i).bytes),
                                      test::filled(900, static_cast<uint8_t>(i))));
        ASSERT_TRUE(vault_commit(std::move(*t)));
        auto d = vault_begin(*v);
        for (std::size_t i = 0; i < n; ++i) {
            if (i % keep_every == 0) continue;
            ASSERT_TRUE(vault_delete_row(*d, RowKind::Smoke,
                                         row_key_from_stored_bytes(RowKind::Smoke, key(i).bytes)));
        }
        ASSERT_TRUE(vault_commit(std::move(*d)));
    }
    void put_meta(std::string_view k, ByteView value) {
        auto t = v->database->begin_write(true);
        ASSERT_TRUE((*t)->put(Table::Meta, as_bytes(k), value));
        ASSERT_TRUE((*t)->commit());
    }
    std::optional<Bytes> get_meta(std::string_view k) {
        auto t = v->database->begin_read();
        return *(*t)->get(Table::Meta, as_bytes(k));
    }
};

TEST_F(CompactTest, SameRowsSmallerFile) {
    fill(400, 10);
    put_meta("header", Bytes{1, 2, 3});
    const auto before = test::raw_rows(*v->database);
    v->database.reset();  // fold the journal in, to measure the file alone
    const auto size_before = std::filesystem::file_size(dir.path / "vault.db");
    ASSERT_TRUE(compact_vault(*v));  // reopens a closed handle
    ASSERT_TRUE(compact_vault(*v));
    EXPECT_EQ(test::raw_rows(*v->database), before);
    EXPECT_EQ(get_meta("header"), (Bytes{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "vault.db.compact"));
    v->database.reset();
    EXPECT_LT(std::filesystem::file_size(dir.path / "vault.db"), size_before / 2);
    ASSERT_TRUE(compact_vault(*v));
    auto opened = read_vault_row_guarded(*v, RowKind::Smoke,
                                         row_key_from_stored_bytes(RowKind::Smoke, key(10).bytes));
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(Bytes((*opened)->begin(), (*opened)->end()), test::filled(900, 10));
}

TEST_F(CompactTest, EmptyRowsTableKeepsMeta) {
    put_meta("header", Bytes{7});
    ASSERT_TRUE(compact_vault(*v));
    EXPECT_TRUE(test::raw_rows(*v->database).empty());
    EXPECT_EQ(get_meta("header"), Bytes{7});
}

TEST_F(CompactTest, LeftoverCopyIsNotMixedIn) {
    fill(20, 1);
    const auto before = test::raw_rows(*v->database);
    { std::ofstream(dir.path / "vault.db.compact") << "a partial copy from an earlier attempt"; }
    ASSERT_TRUE(compact_vault(*v));
    EXPECT_EQ(test::raw_rows(*v->database), before);
}

TEST_F(CompactTest, FailedRenameKeepsTheVaultUsableOnItsOldFile) {
    test::TempFolder other;
    auto seam = std::make_shared<FaultSeam>(FaultPlan{FaultPoint::Rename, 1, FaultAction::Fail});
    auto w = test::open_vault(other.path, 0, seam);
    auto t = vault_begin(*w);
    ASSERT_TRUE(vault_put_row(*t, RowKind::Settings,
                              row_key(*w->index_keys, RowKind::Settings, as_bytes("a")), Bytes{1}));
    ASSERT_TRUE(vault_commit(std::move(*t)));
    const auto before = test::raw_rows(*w->database);
    auto r = compact_vault(*w);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Io);
    ASSERT_TRUE(w->database);
    EXPECT_EQ(test::raw_rows(*w->database), before);
    EXPECT_TRUE(std::filesystem::exists(other.path / "vault.db.compact"));
    ASSERT_TRUE(compact_vault(*w));  // copies again from scratch
    EXPECT_EQ(test::raw_rows(*w->database), before);
    EXPECT_FALSE(std::filesystem::exists(other.path / "vault.db.compact"));
}

TEST_F(CompactTest, FailedFlushOfTheCopyLeavesTheVaultOpen) {
    test::TempFolder other;
    test::open_vault(other.path).reset();
    // The store's own syncs come first in a fresh handle only at commits; none happen here, so
    // the first sync is the flush of the copy.
    auto seam = std::make_shared<FaultSeam>(FaultPlan{FaultPoint::Sync, 1, FaultAction::Fail});
    auto w = test::open_vault(other.path, 0, seam, false);
    auto r = compact_vault(*w);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(w->database);
    EXPECT_TRUE(vault_begin(*w).has_value());
}

TEST_F(CompactTest, RefusedWhileThisThreadHoldsATransaction) {
    auto t = vault_begin(*v);
    auto r = compact_vault(*v);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Db);
}

TEST_F(CompactTest, ReadersOnOtherThreadsNeverSeeAClosedStore) {
    fill(50, 1);
    const RowKey k = row_key_from_stored_bytes(RowKind::Smoke, key(3).bytes);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, failures{0};
    std::thread reader([&] {
        while (!stop.load() || reads.load() == 0) {
            auto r = read_vault_row_guarded(*v, RowKind::Smoke, k);
            if (!r || !*r) failures++;
            reads++;
        }
    });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(compact_vault(*v));
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace velmora::vault
