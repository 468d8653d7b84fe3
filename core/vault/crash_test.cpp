// Reliability: processes stopped at every fault point of one transaction or one compaction, and
// vault files damaged on purpose.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <random>

#include "core/vault/compact.h"
#include "core/vault/crash_work.h"
#include "core/vault/test_support.h"
#include "core/vault/walk.h"

extern char** environ;

namespace velmora::vault {
namespace {

// Runs the helper and answers its exit status (-1 when it did not exit normally).
int run_helper(const std::string& mode, const std::filesystem::path& folder,
               const std::string& point, uint64_t k) {
    std::vector<std::string> args = {VAULT_CRASH_HELPER, mode, folder.string(), point,
                                     std::to_string(k)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void copy_vault_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Every row of every kind, opened: (stored key) -> plaintext.
std::map<Bytes, Bytes> opened_rows(const VaultHandle& v) {
    std::map<Bytes, Bytes> out;
    for (uint8_t b = 0; b < kRowKindCount; ++b) {
        const auto kind = static_cast<RowKind>(b);
        auto rows = list_kind_rows_page(v, kind, raw_prefix(kind), std::nullopt, UINT64_MAX);
        EXPECT_TRUE(rows.has_value());
        if (!rows) return {};
        for (auto& r : *rows) {
            Bytes k{b};
            append(k, r.key);
            out.emplace(std::move(k), Bytes(r.value.begin(), r.value.end()));
        }
    }
    return out;
}

VaultHandlePtr open_crash_vault(const std::filesystem::path& folder, bool create = false) {
    auto store = open_sqlite_store(folder / kVaultDbName, create);
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().text);
    if (!store) return nullptr;
    auto v = finish_vault_open(std::move(*store), folder, crash::key(), test::test_rng(3), nullptr);
    EXPECT_TRUE(v.has_value());
    return v ? std::move(*v) : nullptr;
}

struct CrashTest : ::testing::Test {
    test::TempFolder base;
    std::map<Bytes, Bytes> before, after;

    void SetUp() override {
        {
            auto v = open_crash_vault(base.path, true);
            ASSERT_TRUE(crash::write_base(*v));
            before = opened_rows(*v);
        }
        test::TempFolder scratch;
        copy_vault_file(base.path / kVaultDbName, scratch.path / kVaultDbName);
        auto v = open_crash_vault(scratch.path);
        ASSERT_TRUE(crash::run_transaction(*v));
        after = opened_rows(*v);
        ASSERT_NE(before, after);
    }
};

TEST_F(CrashTest, TransactionStoppedAtEveryFaultPointIsAllOrNothing) {
    for (const std::string point : {"put", "commit", "write", "sync"}) {
        int stops = 0;
        bool completed = false;
        for (uint64_t k = 1; k < 500 && !completed; ++k) {
            test::TempFolder run;
            copy_vault_file(base.path / kVaultDbName, run.path / kVaultDbName);
            const int status = run_helper("txn", run.path, point, k);
            ASSERT_TRUE(status == 0 || status == kFaultStopExitCode)
                << point << " " << k << " status " << status;
            completed = status == 0;
            stops += !completed;
            auto v = open_crash_vault(run.path);
            ASSERT_TRUE(v);
            const auto seen = opened_rows(*v);
            if (completed) {
                EXPECT_EQ(seen, after) << point << " " << k;
            } else if (point == "put" || point == "commit") {
                EXPECT_EQ(seen, before) << point << " " << k;
            } else {
                EXPECT_TRUE(seen == before || seen == after) << point << " " << k;
            }
        }
        EXPECT_TRUE(completed) << point;
        EXPECT_GT(stops, 0) << point;
    }
}

TEST_F(CrashTest, CompactionStoppedAtEveryStepKeepsEveryRowAndLeavesNoCopy) {
    // Replace and delete rows first, so that the compacted file differs from the live one.
    auto v = open_crash_vault(base.path);
    ASSERT_TRUE(crash::run_transaction(*v));
    const auto sealed_before = test::raw_rows(*v->database);
    v.reset();
    for (const std::string point : {"write", "sync", "rename"}) {
        bool completed = false;
        int stops = 0;
        for (uint64_t k = 1; k < 500 && !completed; ++k) {
            test::TempFolder run;
            copy_vault_file(base.path / kVaultDbName, run.path / kVaultDbName);
            const int status = run_helper("compact", run.path, point, k);
            ASSERT_TRUE(status == 0 || status == kFaultStopExitCode)
                << point << " " << k << " status " << status;
            completed = status == 0;
            stops += !completed;
            auto w = open_crash_vault(run.path);
            ASSERT_TRUE(w);
            EXPECT_EQ(test::raw_rows(*w->database), sealed_before) << point << " " << k;
            for (const auto& e : std::filesystem::directory_iterator(run.path)) {
                EXPECT_EQ(e.path().string().find(".compact"), std::string::npos)
                    << point << " " << k << " " << e.path();
            }
        }
        EXPECT_TRUE(completed) << point;
        EXPECT_GT(stops, 0) << point;
    }
}

// Everything the vault can say about a file: an error anywhere, or every row opened.
std::optional<std::map<Bytes, Bytes>> read_everything(const std::filesystem::path& folder) {
    auto store = open_sqlite_store(folder / kVaultDbName, false);
    if (!store) return std::nullopt;
    auto v =
        assemble_vault_handle(std::move(*store), folder, crash::key(), test::test_rng(4), nullptr);
    if (!v) return std::nullopt;
    if (!count_rows_by_kind(**v)) return std::nullopt;
    std::map<Bytes, Bytes> out;
    for (uint8_t b = 0; b < kRowKindCount; ++b) {
        const auto kind = static_cast<RowKind>(b);
        auto t = vault_begin(**v);
        if (!t) return std::nullopt;
        auto rows =
            vault_range_rows(*t, kind, raw_prefix(kind), nullptr, nullptr, false, UINT64_MAX);
        if (!rows) return std::nullopt;
        for (auto& r : *rows) {
            Bytes k{b};
            append(k, r.key);
            out.emplace(std::move(k), Bytes(r.value.begin(), r.value.end()));
        }
    }
    // A write must fail cleanly or succeed; it may never crash.
    auto t = vault_begin(**v);
    if (!t) return std::nullopt;
    if (!vault_put_row(*t, RowKind::Settings, crash::new_key(**v, 999), Bytes{1}))
        return std::nullopt;
    if (!vault_commit(std::move(*t))) return std::nullopt;
    return out;
}

TEST_F(CrashTest, DamagedFilesAnswerAnErrorOrTheirTrueContent) {
    {
        // A few hundred rows of several kinds, some compressed, in a file of many pages.
        auto v = open_crash_vault(base.path);
        auto t = vault_begin(*v);
        for (uint32_t i = 0; i < 300; ++i) {
            const RowKind kind = i % 3 == 0   ? RowKind::Messages
                                 : i % 3 == 1 ? RowKind::Smoke
                                              : RowKind::Blobs;
            const RowKey k = kind == RowKind::Messages
                                 ? row_key_be64(*v->index_keys, kind, ConvMe{}, Id32{}, i)
                                 : row_key(*v->index_keys, kind, as_bytes(std::to_string(i)));
            ASSERT_TRUE(vault_put_row(*t, kind, k,
                                      test::filled(50 + (i * 37) % 700, static_cast<uint8_t>(i))));
        }
        ASSERT_TRUE(vault_commit(std::move(*t)));
    }
    std::ifstream in(base.path / kVaultDbName, std::ios::binary);
    const Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(original.size(), 8u * 4096);
    const auto truth = read_everything(base.path);
    ASSERT_TRUE(truth.has_value());
    int errors = 0;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        std::mt19937 rng(seed);
        Bytes damaged = original;
        switch (seed % 3) {
            case 0:
                damaged.resize(
                    std::uniform_int_distribution<std::size_t>(0, original.size() - 1)(rng));
                break;
            case 1:
                for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i)
                    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                break;
            default: {
                const std::size_t page = rng() % (original.size() / 4096);
                std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page * 4096), 4096, 0);
            }
        }
        test::TempFolder run;
        {
            std::ofstream out(run.path / kVaultDbName, std::ios::binary);
            out.write(reinterpret_cast<const char*>(damaged.data()),
                      static_cast<std::streamsize>(damaged.size()));
        }
        const auto seen = read_everything(run.path);
        if (!seen) {
            ++errors;
            continue;
        }
        // A damage that went unnoticed must have changed nothing the vault hands out (a byte in
        // free space, say).
        EXPECT_EQ(*seen, *truth) << "seed " << seed;
    }
    EXPECT_GT(errors, 100);
}

}  // namespace
}  // namespace velmora::vault
