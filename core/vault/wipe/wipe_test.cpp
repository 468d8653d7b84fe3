// Wiping a vault through both entries: the outcome table, and that no file left in the folder
// holds the salt, any header, the wrapped key or a duress slot.
#include "core/vault/wipe/wipe.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <iterator>
#include <set>

#include "base/log.h"
#include "core/vault/create.h"
#include "core/vault/duress/duress.h"
#include "core/vault/lock_file.h"
#include "core/vault/secret_change.h"
#include "core/vault/test_support.h"
#include "core/vault/unlock.h"
#include "testing/test_env.h"

namespace velmora::vault {
namespace {

using test::TempFolder;

constexpr crypto::Argon2Params kCheap{64, 1, 1, 32};  // test-only: microseconds, not seconds

SecretBytes sb(std::string_view s) {
    return SecretBytes(s.begin(), s.end());
}

Bytes read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Collects the vault logger's warnings while it lives.
struct Warnings {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    Warnings() { logger("vault")->sinks().push_back(sink); }
    ~Warnings() {
        auto& s = logger("vault")->sinks();
        s.erase(std::remove(s.begin(), s.end(), sink), s.end());
    }
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : sink->last_formatted()) n += line.find(text) != std::string::npos;
        return n;
    }
};

struct Wipe : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 7);
    TempFolder dir;
    TempFolder keys;
    std::filesystem::path folder = dir.path / "v";

    VaultAccess access() { return VaultAccess{env, keys.path / "device-key", kCheap, nullptr}; }

    template <class T>
    T run(asio::awaitable<T> a) {
        std::optional<T> out;
        asio::co_spawn(io, std::move(a),
                       [&](std::exception_ptr, T v) { out.emplace(std::move(v)); });
        testing::drain(io);
        EXPECT_TRUE(out.has_value());
        return std::move(*out);
    }
    VaultHandlePtr create(std::string_view secret) {
        auto v = run(create_vault(folder, sb(secret), access()));
        EXPECT_TRUE(v.has_value()) << (v ? "" : fmt_vault_error(v.error()));
        return v ? std::move(*v) : nullptr;
    }
    std::optional<Bytes> meta(VaultHandle& v, std::string_view k) {
        auto t = v.database->begin_read();
        EXPECT_TRUE(t);
        auto r = (*t)->get(Table::Meta, meta_key(k));
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }
    // Everything left under the folder, relative names.
    std::set<std::string> left() {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            out.insert(std::filesystem::relative(e.path(), folder).string());
        }
        return out;
    }
    bool files_hold(ByteView needle) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            const Bytes hay = read_all(e.path());
            if (std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end()) {
                return true;
            }
        }
        return false;
    }
    // A vault with rows, a duress secret, one earlier secret change, an unbind copy, a
    // compaction copy, blobs, a log, an old log and clips; returns the secrets to look for.
    std::vector<Bytes> populate(VaultHandlePtr& v) {
        std::vector<Bytes> secrets;
        secrets.push_back(*meta(*v, kMetaHeader));
        secrets.push_back(*meta(*v, kMetaSlot2));
        EXPECT_TRUE(run(change_vault_secret(*v, sb("1234"), sb("2468"), access())));
        EXPECT_TRUE(run(set_duress_secret(*v, sb("2468"), sb("9876"), access())));
        const Bytes header = *meta(*v, kMetaHeader);
        secrets.push_back(header);
        secrets.push_back(*meta(*v, kMetaSlot2));
        auto h = decode_vault_header(header);
        EXPECT_TRUE(h);
        secrets.push_back(to_bytes(h->salt));
        secrets.push_back(h->wrapped_key);
        {
            auto txn = vault_begin(*v);
            EXPECT_TRUE(txn);
            for (uint8_t i = 0; i < 20; ++i) {
                const RowKey k = row_key(*v->index_keys, RowKind::Settings, Bytes{i});
                EXPECT_TRUE(vault_put_row(*txn, RowKind::Settings, k, test::filled(3000, i)));
            }
            EXPECT_TRUE(vault_commit(std::move(*txn)));
        }
        for (const char* name : {"vault.db.unbind", "vault.db.compact"}) {
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(header.data()),
                       static_cast<std::streamsize>(header.size()));
        }
        std::filesystem::create_directories(folder / "logs");
        std::filesystem::create_directories(folder / "clips" / "a");
        std::ofstream(folder / "logs" / "velmora.log") << "log line";
        std::ofstream(folder / "logs" / "velmora.log.old") << "old log line";
        std::ofstream(folder / "clips" / "a" / "c.ogg") << "clip";
        std::ofstream(folder / "blobs" / "b1") << "blob";
        return secrets;
    }
    void expect_wiped() {
        EXPECT_EQ(left(), (std::set<std::string>{"vault.lock", "logs", "logs/velmora.log"}));
        EXPECT_EQ(std::filesystem::file_size(folder / "logs" / "velmora.log"), 0u);
        auto again = run(create_vault(folder, sb("1234"), access()));
        EXPECT_TRUE(again) << (again ? "" : fmt_vault_error(again.error()));
    }
};

TEST_F(Wipe, OpenVaultLeavesOnlyTheLockAndAnEmptyLogNoKeyBytes) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    const auto secrets = populate(v);
    std::vector<std::filesystem::path> scrubbed;
    auto seam = [&](const std::filesystem::path& p, bool zeroed) {
        if (!zeroed) return;
        const Bytes b = read_all(p);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; })) << p;
        scrubbed.push_back(p.filename());
    };
    Warnings w;
    ASSERT_TRUE(wipe_open_vault(std::move(v), folder, seam));
    for (const Bytes& s : secrets) EXPECT_FALSE(files_hold(s));
    EXPECT_EQ(w.count(kWipeTraceLeft), 0u);
    for (const char* name :
         {"vault.db.wiping", "vault.db.unbind.wiping", "vault.db.compact.wiping"}) {
        EXPECT_NE(std::find(scrubbed.begin(), scrubbed.end(), name), scrubbed.end()) << name;
    }
    expect_wiped();
}

// A child process opens the vault and wipes it, and dies at the k-th step of the file removal
// (each move aside, each zero-fill before its unlink); the first two steps (the unbind copy's)
// come before the key records' commit.
TEST_F(Wipe, KilledAtEveryStepLeavesTheVaultWholeOrGone) {
    bool gone_seen = false;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        std::filesystem::remove_all(folder);
        auto v = create("1234");
        ASSERT_TRUE(v);
        const auto secrets = populate(v);
        v.reset();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            asio::io_context cio;
            auto cenv = testing::TestEnv::make(cio.get_executor(), 9);
            std::optional<VaultResult<VaultHandlePtr>> opened;
            asio::co_spawn(cio,
                           open_vault(folder, sb("2468"),
                                      VaultAccess{cenv, keys.path / "device-key", kCheap, nullptr}),
                           [&](std::exception_ptr, VaultResult<VaultHandlePtr> r) {
                               opened.emplace(std::move(r));
                           });
            testing::drain(cio);
            if (!opened || !*opened) ::_exit(3);
            int step = 0;
            auto seam = [&](const std::filesystem::path&, bool) {
                if (++step == k) ::_exit(kFaultStopExitCode);
            };
            ::_exit(wipe_open_vault(std::move(**opened), folder, seam) ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        ASSERT_TRUE(code == 0 || code == kFaultStopExitCode) << code;
        auto after = run(open_vault(folder, sb("2468"), access()));
        if (after) {
            // Only a death before the commit leaves the vault.
            EXPECT_LE(k, 2);
            EXPECT_FALSE(gone_seen);
            after->reset();
        } else {
            EXPECT_EQ(vault_error_text(after.error()), kNoVault);
            gone_seen = true;
        }
        ASSERT_TRUE(wipe_vault_folder(folder));
        for (const Bytes& b : secrets) EXPECT_FALSE(files_hold(b));
        if (code == 0) break;
    }
}

TEST_F(Wipe, FolderNobodyHoldsLeavesNoKeyBytes) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    const auto secrets = populate(v);
    // Closed with its journal left: the records still sit in the files.
    v->database->truncate_journal();
    v.reset();
    Warnings w;
    ASSERT_TRUE(wipe_vault_folder(folder));
    for (const Bytes& s : secrets) EXPECT_FALSE(files_hold(s));
    EXPECT_EQ(w.count(kWipeTraceLeft), 0u);
    expect_wiped();
}

TEST_F(Wipe, OutcomeTable) {
    // A sibling folder: refused, nothing touched, the handle closed all the same.
    {
        auto v = create("1234");
        ASSERT_TRUE(v);
        const auto sibling = dir.path / "w";
        std::filesystem::create_directories(sibling);
        std::ofstream(sibling / "vault.db") << "x";
        auto r = wipe_open_vault(std::move(v), sibling);
        ASSERT_FALSE(r);
        EXPECT_EQ(vault_error_text(r.error()), "not this vault's directory");
        EXPECT_TRUE(std::filesystem::exists(sibling / "vault.db"));
        EXPECT_TRUE(std::filesystem::exists(folder / "vault.db"));
        auto reopened = run(open_vault(folder, sb("1234"), access()));
        EXPECT_TRUE(reopened);  // the lock was released
    }
    // A missing folder is wiped already.
    EXPECT_TRUE(wipe_vault_folder(dir.path / "none"));
    // Held by an open handle in this process: "vault in use", nothing removed.
    {
        auto v = run(open_vault(folder, sb("1234"), access()));
        ASSERT_TRUE(v);
        auto r = wipe_vault_folder(folder);
        ASSERT_FALSE(r);
        EXPECT_EQ(vault_error_text(r.error()), "vault in use");
        EXPECT_TRUE(std::filesystem::exists(folder / "vault.db"));
    }
    // Held by another process.
    {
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
        auto r = wipe_vault_folder(folder);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_FALSE(r);
        EXPECT_EQ(vault_error_text(r.error()), "vault in use");
        EXPECT_TRUE(std::filesystem::exists(folder / "vault.db"));
    }
    // Partly missing files (no copies, no clips, no log): success without warnings.
    {
        Warnings w;
        EXPECT_TRUE(wipe_vault_folder(folder));
        EXPECT_EQ(w.count(kWipeTraceLeft), 0u);
        EXPECT_FALSE(std::filesystem::exists(folder / "vault.db"));
    }
    // A log that cannot be opened for writing: one warning, success.
    if (::geteuid() != 0) {
        auto v = create("1234");
        ASSERT_TRUE(v);
        std::filesystem::create_directories(folder / "logs");
        std::ofstream(folder / "logs" / "velmora.log") << "log line";
        ::chmod((folder / "logs" / "velmora.log").c_str(), 0400);
        Warnings w;
        EXPECT_TRUE(wipe_open_vault(std::move(v), folder));
        EXPECT_EQ(w.count(kWipeTraceLeft), 1u);
        EXPECT_FALSE(std::filesystem::exists(folder / "vault.db"));
    }
}

TEST_F(Wipe, StoreClosedByAFailedCompactionStillRemovesTheFiles) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    v->database.reset();  // as a failed compaction leaves it
    ASSERT_TRUE(wipe_open_vault(std::move(v), folder));
    EXPECT_FALSE(std::filesystem::exists(folder / "vault.db"));
}

}  // namespace
}  // namespace velmora::vault
