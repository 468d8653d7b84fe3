// A process stopped at every write of a group step leaves the step's rows all there or none, and
// the stored budget equal to the one a recount gives.
#include <spawn.h>
#include <sys/wait.h>

#include "core/group/store/crash_work.h"
#include "core/vault/test_support.h"
#include "core/vault/walk.h"

extern char** environ;

namespace velmora::group::store {
namespace {

using vault::RowKind;

int run_helper(const std::filesystem::path& folder, const std::string& point, uint64_t k) {
    std::vector<std::string> args = {GROUP_STORE_CRASH_HELPER, folder.string(), point,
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

vault::VaultHandlePtr open_at(const std::filesystem::path& folder, bool create = false) {
    auto store = vault::open_sqlite_store(folder / vault::kVaultDbName, create);
    EXPECT_TRUE(store.has_value());
    if (!store) return nullptr;
    auto v = vault::finish_vault_open(std::move(*store), folder, crash::key(),
                                      vault::test::test_rng(4), nullptr);
    EXPECT_TRUE(v.has_value());
    return v ? std::move(*v) : nullptr;
}

// True when the step's rows are all there, false when none are; fails the test otherwise.
bool step_state(vault::VaultHandle& v) {
    const uint64_t log = *vault::count_kind_rows(v, RowKind::EpochLog);
    const uint64_t journal = *vault::count_kind_rows(v, RowKind::GateJournal);
    const uint64_t index = *vault::count_kind_rows(v, RowKind::GossipIndex);
    if (log == 0) {
        EXPECT_EQ(journal + index, 0u);
        return false;
    }
    EXPECT_EQ(log, 2u);
    EXPECT_EQ(journal, 1u);
    // cursor, budget, two "id", two "ciphertext", state-pins, and "state" and "slots" of
    // epochs 0, 1 and 2.
    EXPECT_EQ(index, 13u);
    auto txn = vault::vault_begin(v);
    EXPECT_TRUE(txn.has_value());
    auto stored = load_group_budget(*txn, crash::kGroup);
    EXPECT_TRUE(stored.has_value());
    EXPECT_TRUE(
        vault::vault_delete_row(*txn, RowKind::GossipIndex,
                                log_point_key(v, RowKind::GossipIndex, crash::kGroup, kLogBudget)));
    auto recount = load_group_budget(*txn, crash::kGroup);
    EXPECT_TRUE(recount.has_value());
    EXPECT_EQ(*stored, *recount);
    return true;  // the transaction is abandoned
}

TEST(GroupStoreCrash, StoppedAtEveryWriteTheStepIsWholeOrAbsent) {
    vault::test::TempFolder base;
    ASSERT_TRUE(open_at(base.path, true));
    for (const std::string point : {"put", "commit", "write", "sync"}) {
        int stops = 0;
        bool completed = false;
        for (uint64_t k = 1; k < 500 && !completed; ++k) {
            vault::test::TempFolder run;
            std::filesystem::copy(base.path / vault::kVaultDbName, run.path / vault::kVaultDbName);
            const int status = run_helper(run.path, point, k);
            ASSERT_TRUE(status == 0 || status == vault::kFaultStopExitCode)
                << point << " " << k << " status " << status;
            completed = status == 0;
            stops += !completed;
            auto v = open_at(run.path);
            ASSERT_TRUE(v);
            const bool whole = step_state(*v);
            if (completed) {
                EXPECT_TRUE(whole) << point << " " << k;
            } else if (point == "put" || point == "commit") {
                EXPECT_FALSE(whole) << point << " " << k;
            }
        }
        EXPECT_TRUE(completed) << point;
        EXPECT_GT(stops, 0) << point;
    }
}

}  // namespace
}  // namespace velmora::group::store
