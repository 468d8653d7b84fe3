// The unbind copy's writer: the copy it leaves opens a key-store-bound vault, replaces an earlier
// copy whole, is readable by its owner only, and a failed write leaves the old copy untouched.
#include "core/vault/unbind/unbind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fstream>

#include "core/vault/create.h"
#include "core/vault/header.h"
#include "core/vault/test_support.h"
#include "core/vault/unlock.h"
#include "testing/test_env.h"

namespace velmora::vault {
namespace {

using test::TempFolder;

constexpr crypto::Argon2Params kCheap{64, 1, 1, 32};  // test-only: microseconds, not seconds

struct Unbind : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 7);
    TempFolder dir;
    TempFolder keys;
    std::filesystem::path folder = dir.path / "v";

    VaultAccess access() {
        // A key folder that cannot exist: the vault is made unbound.
        const auto blocked = keys.path / "file";
        { std::ofstream(blocked) << "x"; }
        return VaultAccess{env, blocked / "device-key", kCheap, nullptr};
    }
    VaultResult<VaultHandlePtr> open(std::string_view secret) {
        std::optional<VaultResult<VaultHandlePtr>> out;
        asio::co_spawn(
            io, open_vault(folder, SecretBytes(secret.begin(), secret.end()), access()),
            [&](std::exception_ptr, VaultResult<VaultHandlePtr> v) { out.emplace(std::move(v)); });
        testing::drain(io);
        EXPECT_TRUE(out);
        return std::move(*out);
    }
    VaultResult<VaultHandlePtr> create(std::string_view secret) {
        std::optional<VaultResult<VaultHandlePtr>> out;
        asio::co_spawn(
            io, create_vault(folder, SecretBytes(secret.begin(), secret.end()), access()),
            [&](std::exception_ptr, VaultResult<VaultHandlePtr> v) { out.emplace(std::move(v)); });
        testing::drain(io);
        EXPECT_TRUE(out);
        return std::move(*out);
    }
    // Creates an unbound vault and returns its header; the vault's own header then names a key
    // store, so that only an unbind copy can open it.
    VaultHeader make_key_store_vault() {
        auto v = create("abcdefgh");
        EXPECT_TRUE(v);
        auto h = read_vault_header(*(*v)->database);
        EXPECT_TRUE(h && *h);
        VaultHeader ks = **h;
        ks.binding = binding::KeyStore{};
        auto t = (*v)->database->begin_write(true);
        EXPECT_TRUE(t && (*t)->put(Table::Meta, meta_key(kMetaHeader), encode_vault_header(ks)) &&
                    (*t)->commit());
        return **h;
    }
};

TEST_F(Unbind, CopyOpensTheVaultAndReplacesAnEarlierOneWhole) {
    const VaultHeader plain = make_key_store_vault();
    EXPECT_TRUE(remove_unbind_copy(folder));  // none yet: no error
    auto none = open("abcdefgh");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), VaultErrorKind::DeviceKeyUnavailable);

    // An earlier copy of another header, then the right one over it.
    VaultHeader other = plain;
    other.salt[0] ^= 1;
    ASSERT_TRUE(make_unbind_copy(folder, encode_vault_header(other)));
    ASSERT_TRUE(make_unbind_copy(folder, encode_vault_header(plain)));
    struct stat st {};
    ASSERT_EQ(::stat(unbind_copy_path(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder / "vault.db.unbind.new"));
    auto v = open("abcdefgh");
    ASSERT_TRUE(v) << fmt_vault_error(v.error());
    v->reset();

    ASSERT_TRUE(remove_unbind_copy(folder));
    EXPECT_FALSE(std::filesystem::exists(unbind_copy_path(folder)));
}

TEST_F(Unbind, FailedWriteLeavesTheOldCopyAndNoTemporaryFile) {
    const VaultHeader plain = make_key_store_vault();
    ASSERT_TRUE(make_unbind_copy(folder, encode_vault_header(plain)));
    // A directory in the copy's place: the rename over it fails after the temporary file was
    // written. The old copy is moved aside meanwhile and restored after.
    const auto aside = folder / "aside";
    std::filesystem::rename(unbind_copy_path(folder), aside);
    std::filesystem::create_directories(unbind_copy_path(folder) / "x");
    auto r = make_unbind_copy(folder, encode_vault_header(plain));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Io);
    EXPECT_FALSE(std::filesystem::exists(folder / "vault.db.unbind.new"));
    EXPECT_TRUE(std::filesystem::is_directory(unbind_copy_path(folder)));
    std::filesystem::remove_all(unbind_copy_path(folder));
    std::filesystem::rename(aside, unbind_copy_path(folder));
    // A leftover temporary file of an interrupted write is replaced, not reused.
    { std::ofstream(folder / "vault.db.unbind.new") << "half"; }
    ASSERT_TRUE(make_unbind_copy(folder, encode_vault_header(plain)));
    EXPECT_FALSE(std::filesystem::exists(folder / "vault.db.unbind.new"));
    auto v = open("abcdefgh");
    ASSERT_TRUE(v) << fmt_vault_error(v.error());
}

// A child process replaces the copy and is stopped at the k-th write or flush of the new copy's
// store: the copy in place is then the old one or the new one, whole.
TEST_F(Unbind, StoppedWriteLeavesTheOldCopyOrTheNew) {
    const VaultHeader plain = make_key_store_vault();
    VaultHeader other = plain;
    other.salt[0] ^= 1;
    ASSERT_TRUE(make_unbind_copy(folder, encode_vault_header(plain)));
    int stops = 0;
    for (FaultPoint point : {FaultPoint::Write, FaultPoint::Sync}) {
        for (uint64_t k = 1;; ++k) {
            SCOPED_TRACE(k);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto seam = std::make_shared<FaultSeam>(FaultPlan{point, k, FaultAction::Stop});
                ::_exit(make_unbind_copy(folder, encode_vault_header(other), seam) ? 0 : 4);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            const int code = WEXITSTATUS(status);
            ASSERT_TRUE(code == 0 || code == kFaultStopExitCode) << code;
            stops += code == kFaultStopExitCode;
            {
                auto copy = open_sqlite_store_read_only(unbind_copy_path(folder));
                ASSERT_TRUE(copy);
                auto h = read_vault_header(**copy);
                ASSERT_TRUE(h && *h);
                EXPECT_TRUE(**h == plain || (**h == other && code == 0));
            }
            ASSERT_TRUE(make_unbind_copy(folder, encode_vault_header(plain)));
            if (code == 0) break;
        }
    }
    EXPECT_GE(stops, 2);
    auto v = open("abcdefgh");
    ASSERT_TRUE(v) << fmt_vault_error(v.error());
}

}  // namespace
}  // namespace velmora::vault
