// A process stopped at every write of a message family leaves the family whole or absent.
#include <spawn.h>
#include <sys/wait.h>

#include "core/vault/msgstore/crash_work.h"
#include "core/vault/msgstore/lookup.h"
#include "core/vault/msgstore/threads.h"
#include "core/vault/test_support.h"
#include "core/vault/walk.h"

extern char** environ;

namespace velmora::vault {
namespace {

int run_helper(const std::filesystem::path& folder, const std::string& point, uint64_t k) {
    std::vector<std::string> args = {MSGSTORE_CRASH_HELPER, folder.string(), point,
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

VaultHandlePtr open_at(const std::filesystem::path& folder, bool create = false) {
    auto store = open_sqlite_store(folder / kVaultDbName, create);
    EXPECT_TRUE(store.has_value());
    if (!store) return nullptr;
    auto v =
        finish_vault_open(std::move(*store), folder, msgcrash::key(), test::test_rng(4), nullptr);
    EXPECT_TRUE(v.has_value());
    return v ? std::move(*v) : nullptr;
}

// True when the family is entirely present, false when entirely absent; fails the test when
// it is half there.
bool family_state(VaultHandle& v) {
    using namespace msgcrash;
    const auto ms = family();
    int present = 0;
    for (const auto& m : ms) {
        auto found = read_message_index(v, kOwn, kConv, m.id);
        EXPECT_TRUE(found.has_value());
        present += found->has_value();
    }
    const uint64_t messages = *count_kind_rows(v, RowKind::Messages);
    const uint64_t index = *count_kind_rows(v, RowKind::MsgIndex);
    EXPECT_EQ(messages, index);  // an index row exactly when its message
    auto summary = read_thread_summary(v, kOwn, kConv, kRoot);
    const uint64_t replies = *count_kind_rows(v, RowKind::ThreadReplies);
    EXPECT_EQ(summary->has_value() ? (*summary)->reply_count : 0u, replies);
    const uint64_t claims = *count_kind_rows(v, RowKind::BlobClaims);
    const uint64_t activity = *count_kind_rows(v, RowKind::Activity);
    if (present == 0) {
        EXPECT_EQ(messages, 1u);
        EXPECT_EQ(claims + activity + replies, 0u);
        return false;
    }
    EXPECT_EQ(present, 2);
    EXPECT_EQ(messages, 3u);
    EXPECT_EQ(replies, 1u);
    EXPECT_EQ(claims, 2u);
    EXPECT_EQ(activity, 1u);
    return true;
}

TEST(MsgStoreCrash, StoppedAtEveryWriteTheFamilyIsWholeOrAbsent) {
    test::TempFolder base;
    {
        auto v = open_at(base.path, true);
        ASSERT_TRUE(msgcrash::store_all(*v, {msgcrash::root_message()}));
    }
    for (const std::string point : {"put", "commit", "write", "sync"}) {
        int stops = 0;
        bool completed = false;
        for (uint64_t k = 1; k < 500 && !completed; ++k) {
            test::TempFolder run;
            std::filesystem::copy(base.path / kVaultDbName, run.path / kVaultDbName);
            const int status = run_helper(run.path, point, k);
            ASSERT_TRUE(status == 0 || status == kFaultStopExitCode)
                << point << " " << k << " status " << status;
            completed = status == 0;
            stops += !completed;
            auto v = open_at(run.path);
            ASSERT_TRUE(v);
            const bool whole = family_state(*v);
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
}  // namespace velmora::vault
