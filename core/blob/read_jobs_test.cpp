#include "core/blob/read_jobs.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "testing/test_env.h"

namespace velmora::blob {
namespace {

struct Reader final : BoundedBlobReader {
    uint64_t size = 100;
    vault::VaultResult<SecretBytes> read_blob_bounded(const BlobRef&,
                                                      uint64_t bound) const override {
        if (size > bound) return vault::corrupt();
        return SecretBytes(size, 0x77);
    }
};
struct Work final : PictureWork {
    mutable int calls = 0;
    mutable bool normalised = false;
    vault::VaultResult<Picture> normalize_received_image(ByteView b, uint16_t,
                                                         uint16_t) const override {
        ++calls;
        normalised = true;
        return Picture{Bytes(b.begin(), b.end()), "image/png"};
    }
    vault::VaultResult<Picture> prepare_picture(ByteView b, uint16_t, uint16_t) const override {
        ++calls;
        return Picture{Bytes(b.begin(), b.begin() + 1), "image/webp"};
    }
};

TEST(PictureReadJob, ModesAndBound) {
    Reader reader;
    Work work;
    PictureReadRequest req;
    req.bound = 1000;
    req.no_picture_work = 1;
    auto none = picture_read_job(req, reader, work);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(work.calls, 0);

    req.no_picture_work = 0;
    req.received = 1;
    auto pic = picture_read_job(req, reader, work);
    ASSERT_TRUE(pic && *pic);
    EXPECT_TRUE(work.normalised);
    EXPECT_EQ((*pic)->mime, "image/png");
    req.received = 0;
    EXPECT_EQ((*picture_read_job(req, reader, work))->mime, "image/webp");

    // Over the bound: the read's error, and no picture work.
    req.bound = 99;
    const int before = work.calls;
    EXPECT_FALSE(picture_read_job(req, reader, work));
    EXPECT_EQ(work.calls, before);
}

struct Taker final : StagedAttachmentTaker {
    int calls = 0;
    ByteArray<16> asked{};
    vault::VaultResult<StagedBlob> take_staged_attachment(const ByteArray<16>& id) override {
        ++calls;
        asked = id;
        if (id[0] == 0xEE) return vault::corrupt();
        StagedBlob b;
        b.path = "staged/one";
        b.ref.size = 5;
        b.index = Bytes(48, 3);
        return b;
    }
};

TEST(StagedTakeJob, AnswersTheAttachmentOrTheError) {
    asio::io_context io;
    // Handles of the exact parameter types: a converted temporary inside a co_await is not safe
    // under this compiler.
    const env::EnvHandle env = testing::TestEnv::make(io.get_executor());
    auto owned = std::make_shared<Taker>();
    Taker* fake = owned.get();
    std::shared_ptr<StagedAttachmentTaker> taker = std::move(owned);
    ByteArray<16> id{};
    id.fill(0x11);
    std::optional<vault::VaultResult<StagedBlob>> got;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await run_staged_take(env, taker, id); },
        asio::detached);
    testing::drain(io);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((**got).path, "staged/one");
    EXPECT_EQ((**got).index, Bytes(48, 3));
    EXPECT_EQ(fake->asked, id);

    id[0] = 0xEE;
    got.reset();
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await run_staged_take(env, taker, id); },
        asio::detached);
    testing::drain(io);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_EQ(fake->calls, 2);
    EXPECT_EQ(taker.use_count(), 1);  // each job released its share when done
}

TEST(StagedTakeJob, AbandonedCallLeavesNothingBehind) {
    // The node stops waiting (its call is dropped) after the job has taken the attachment but
    // before the answer arrives: the answer is released with the call, nothing fails, and the job
    // keeps no part of the store.
    auto io = std::make_unique<asio::io_context>();
    const env::EnvHandle env = testing::TestEnv::make(io->get_executor());
    auto owned = std::make_shared<Taker>();
    Taker* fake = owned.get();
    std::shared_ptr<StagedAttachmentTaker> taker = std::move(owned);
    bool answered = false;
    asio::co_spawn(
        *io,
        [&, env, taker]() -> asio::awaitable<void> {
            (void)co_await run_staged_take(env, taker, ByteArray<16>{});
            answered = true;
        },
        asio::detached);
    while (fake->calls == 0) ASSERT_EQ(io->run_one(), 1u);
    EXPECT_FALSE(answered);
    io.reset();  // drops the waiting call with the answer on its way to it
    EXPECT_FALSE(answered);
    EXPECT_EQ(fake->calls, 1);
    EXPECT_EQ(taker.use_count(), 1);
}

TEST(PictureReadJob, RunsOnThePoolAndReleasesItsHandles) {
    asio::io_context io;
    const env::EnvHandle env = testing::TestEnv::make(io.get_executor());
    std::shared_ptr<const BoundedBlobReader> reader = std::make_shared<Reader>();
    std::shared_ptr<const PictureWork> work = std::make_shared<Work>();
    PictureReadRequest req;
    req.bound = 1000;
    std::optional<vault::VaultResult<std::optional<Picture>>> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { got = co_await run_picture_read(env, req, reader, work); },
        asio::detached);
    testing::drain(io);
    ASSERT_TRUE(got && *got && **got);
    EXPECT_EQ((***got).mime, "image/webp");
    EXPECT_EQ(reader.use_count(), 1);
    EXPECT_EQ(work.use_count(), 1);
}

}  // namespace
}  // namespace velmora::blob
