// The unlock status with the vault open and closed, on the test clock.
#include "core/vault/duress/unlock_status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "core/vault/create.h"
#include "core/vault/lock_file.h"
#include "core/vault/test_support.h"
#include "core/vault/unlock.h"
#include "testing/test_env.h"

namespace velmora::vault {
namespace {

using test::TempFolder;

constexpr crypto::Argon2Params kCheap{64, 1, 1, 32};  // test-only: microseconds, not seconds

TEST(UnlockStatusView, CountsTriesAndRoundsTheWaitUp) {
    struct Case {
        ThrottleState t;
        UnlockStatusView want;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 5, 0}},        {{0, 0, 3, 0}, {3, 2, 0}},
        {{30, 0, 5, 1}, {5, 0, 1}},       {{30, 0, 5, 30'000}, {5, 0, 30}},
        {{60, 0, 6, 30'001}, {6, 0, 31}}, {{3600, 0, 40, 0}, {40, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(unlock_status_view(c.t), c.want) << c.t.failures;
}

struct UnlockStatus : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 7);
    TempFolder dir;
    TempFolder keys;
    std::filesystem::path folder = dir.path / "v";

    VaultHandlePtr create() {
        std::optional<VaultResult<VaultHandlePtr>> out;
        asio::co_spawn(
            io,
            create_vault(folder, SecretBytes{'1', '2', '3', '4'},
                         VaultAccess{env, keys.path / "device-key", kCheap, nullptr}),
            [&](std::exception_ptr, VaultResult<VaultHandlePtr> v) { out.emplace(std::move(v)); });
        testing::drain(io);
        EXPECT_TRUE(out && *out);
        return out && *out ? std::move(**out) : nullptr;
    }
    uint64_t now_ms() {
        const auto up = env->env_uptime();
        return static_cast<uint64_t>(up.s) * 1000 + static_cast<uint64_t>(up.ns) / 1'000'000;
    }
};

TEST_F(UnlockStatus, FreshFolderAnswersNoFailures) {
    auto r = peek_unlock_status(folder, *env);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (UnlockStatusView{0, 5, 0}));
    EXPECT_FALSE(std::filesystem::exists(folder));  // nothing made
    auto v = create();
    ASSERT_TRUE(v);
    auto open = open_unlock_status(*v, *env);
    ASSERT_TRUE(open);
    EXPECT_EQ(*open, (UnlockStatusView{0, 5, 0}));
}

TEST_F(UnlockStatus, SameAnswerOpenAndClosed) {
    struct Case {
        uint32_t failures;
        uint64_t lock_s;
        uint8_t left;
    };
    for (const Case& c : {Case{3, 0, 2}, Case{5, 30, 0}, Case{7, 120, 0}}) {
        auto v = create();
        ASSERT_TRUE(v);
        const uint64_t last = c.lock_s == 0 ? 0 : now_ms();
        ASSERT_TRUE(write_meta_failures(*v->database, {c.failures, c.lock_s, last}));
        auto open = open_unlock_status(*v, *env);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->failures, c.failures);
        EXPECT_EQ(open->attempts_left, c.left);
        EXPECT_EQ(open->retry_after_s, c.lock_s);  // the whole lock-out: no time has passed
        v.reset();
        auto closed = peek_unlock_status(folder, *env);
        ASSERT_TRUE(closed);
        EXPECT_EQ(*closed, *open);
        // A new vault for the next case.
        std::filesystem::remove_all(folder);
    }
}

TEST_F(UnlockStatus, FolderLockedByAnotherProcessGivesTheLockError) {
    auto v = create();
    ASSERT_TRUE(v);
    v.reset();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto lock = lock_vault_file(folder);
        char c = lock ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto r = peek_unlock_status(folder, *env);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(r);
    EXPECT_EQ(vault_error_text(r.error()), "vault in use");
}

}  // namespace
}  // namespace velmora::vault
