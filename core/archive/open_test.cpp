#include "core/archive/open.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "platform/crypto/blake3.h"
#include "testing/test_env.h"

namespace velmora::archive {
namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string t = (std::filesystem::temp_directory_path() / "velmora-open-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

StretchRunner quick_runner(bool answers = true) {
    return [answers](Bytes pass, ByteArray<16> salt) -> asio::awaitable<std::optional<Secret<32>>> {
        if (!answers) co_return std::nullopt;
        append(pass, ByteView(salt));
        co_return Secret<32>(crypto::blake3(pass));
    };
}

struct OpenTest : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor());
    TempFolder dir;
    ByteArray<32> binding{5};

    WriterOpened open_writer(std::string pass, StretchRunner runner, const char* name = "a.vmar") {
        auto [tx, rx] = make_channel<WriterOpened>(4);
        OpenWriterArgs args{dir.path / name,
                            std::move(pass),
                            ArchiveBundle{Bytes{4, 5}},
                            env,
                            std::move(tx),
                            binding,
                            77,
                            std::move(runner)};
        asio::co_spawn(io, open_archive_writer(std::move(args)), asio::detached);
        testing::drain(io);
        auto msg = rx.try_receive();
        EXPECT_TRUE(msg);
        return std::move(*msg);
    }
};

TEST_F(OpenTest, WeakPassphraseAndStoppedStretchStillAnswer) {
    EXPECT_EQ(passphrase_chars("ééééééé"), 7u);
    auto weak = open_writer("ééééééé", quick_runner());
    EXPECT_EQ(weak.job, 77u);
    ASSERT_FALSE(weak.outcome);
    EXPECT_EQ(vault::vault_error_text(weak.outcome.error()),
              "recovery passphrase shorter than 8 characters");

    auto stopped = open_writer("long enough pass", quick_runner(false));
    ASSERT_FALSE(stopped.outcome);
    EXPECT_EQ(stopped.outcome.error().kind(), vault::VaultErrorKind::Io);
    EXPECT_NE(vault::vault_error_text(stopped.outcome.error()).find("Argon2 worker stopped"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST_F(OpenTest, WriterAndReaderTasksRoundTrip) {
    auto opened = open_writer("long enough pass", quick_runner());
    ASSERT_TRUE(opened.outcome);
    ASSERT_TRUE(opened.outcome->write_rows({Bytes{1}, Bytes{2}}));
    auto path = opened.outcome->finish();
    ASSERT_TRUE(path);

    auto [tx, rx] = make_channel<ReaderOpened>(4);
    auto source = open_archive_file(*path);
    ASSERT_TRUE(source);
    OpenReaderArgs args{"long enough pass", env, std::move(tx), std::move(*source), binding, 78,
                        quick_runner()};
    asio::co_spawn(io, open_archive_reader(std::move(args)), asio::detached);
    testing::drain(io);
    auto msg = rx.try_receive();
    ASSERT_TRUE(msg && msg->outcome);
    EXPECT_EQ(msg->job, 78u);
    auto first = msg->outcome->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(std::get<ArchiveBundle>(**first).encoded, (Bytes{4, 5}));
    auto rows = msg->outcome->next();
    EXPECT_EQ(std::get<ArchiveRows>(**rows).rows.size(), 2u);
    auto end = msg->outcome->next();
    EXPECT_EQ(std::get<ArchiveEnd>(**end).total_rows, 2u);
    EXPECT_FALSE(*msg->outcome->next());
}

}  // namespace
}  // namespace velmora::archive

namespace velmora::archive {
namespace {

TEST(BlockingPoolStretch, AnswersTheStretchedKeyAndFreesThePassphraseOnce) {
    asio::io_context io;
    const env::EnvHandle env = testing::TestEnv::make(io.get_executor());
    const StretchRunner runner = blocking_pool_stretch(env);
    ByteArray<16> salt{};
    salt.fill(3);
    std::optional<std::optional<Secret<32>>> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto task = runner(Bytes{'p', 'w', 'd'}, salt);
            got = co_await std::move(task);
        },
        asio::detached);
    testing::drain(io);
    ASSERT_TRUE(got && *got);
    const Bytes pass{'p', 'w', 'd'};
    auto direct = stretch_archive_passphrase(pass, salt);
    ASSERT_TRUE(direct);
    EXPECT_TRUE(std::ranges::equal(direct->view(), (**got).view()));
}

}  // namespace
}  // namespace velmora::archive
