// Serving between two in-memory peers on the test clock.
#include "core/blob/serve.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <filesystem>

#include "core/blob/rows.h"
#include "core/net/frames/frame_io.h"
#include "core/vault/test_support.h"
#include "testing/memory_stream.h"
#include "testing/test_env.h"

namespace velmora::blob {
namespace {

using net::frames::End;

Secret<32> key_of(uint8_t n) {
    ByteArray<32> k{};
    k.fill(n);
    return Secret<32>(k);
}

struct Sealed {
    BlobRef ref;
    Bytes index;
    std::vector<Bytes> segments;
};

Sealed seal(uint64_t size) {
    Bytes plain(size);
    for (uint64_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(i * 13);
    auto s = BlobSealer::start(key_of(3), size);
    Sealed out;
    for (uint32_t i = 0; i < segment_count(size); ++i) {
        Bytes seg;
        s->seal_segment(
            ByteView(plain).subspan(uint64_t{i} * kSegmentPlainBytes, segment_plain_len(size, i)),
            seg);
        out.segments.push_back(std::move(seg));
    }
    auto [ref, index] = std::move(*s).finish();
    ref.key.fill(3);
    out.ref = ref;
    out.index = std::move(index);
    return out;
}

struct Received {
    std::optional<wire::StreamHeader> header;
    std::vector<wire::BulkFrame> frames;
    bool ended = false;
};

struct ServeTest : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor());
    vault::test::TempFolder dir;
    std::shared_ptr<BlobStore> store;
    Sealed blob = seal(kSegmentPlainBytes * 2 + 100);  // three segments

    void SetUp() override {
        std::filesystem::create_directories(dir.path / "blobs");
        Bytes root(32, 7);
        store = std::make_shared<BlobStore>(dir.path / "blobs", vault::derive_index_keys(root));
        for (uint32_t i = 0; i < blob.segments.size(); ++i) {
            ASSERT_TRUE(store->file_blob_segment(blob.ref.id, i, blob.segments[i]));
        }
        ASSERT_TRUE(store->sync_written_files());
    }

    BlobServeJob job(uint32_t first, uint32_t count, bool want_index = false) {
        BlobServeJob j;
        j.index = blob.index;
        j.present = Bytes{0x07};
        j.budget = Duration::from_secs(600);
        j.wanted = std::make_shared<std::atomic<bool>>(true);
        j.request_id.fill(0x5E);
        j.size = blob.ref.size;
        j.blob = blob.ref.id;
        j.first = first;
        j.count = count;
        j.want_index = want_index;
        return j;
    }

    static asio::awaitable<void> receive(std::shared_ptr<net::frames::PeerConnection> conn,
                                         std::shared_ptr<testing::TestEnv> env,
                                         std::shared_ptr<Received> out) {
        auto pair = co_await conn->accept_stream();
        if (!pair) co_return;
        auto h = co_await net::frames::read_stream_header(
            pair->recv, env, saturating_add(env->env_monotonic_now(), Duration::from_secs(1000)));
        if (!h || h->index() != 0) co_return;
        out->header = std::get<0>(*h);
        for (;;) {
            auto f = co_await net::frames::read_frame<wire::BulkFrame>(pair->recv);
            if (!f) co_return;
            if (f->index() == 1) {
                out->ended = true;
                co_return;
            }
            out->frames.push_back(std::get<0>(std::move(*f)));
        }
    }

    // Serves the job to a peer at `rev` and collects what the peer reads.
    std::pair<std::optional<ServeOutcome>, std::shared_ptr<Received>> serve(
        BlobServeJob j, wire::WireRev rev = 35, std::function<void()> midway = nullptr,
        std::function<asio::awaitable<void>()> closed = nullptr) {
        auto [a, b] = testing::make_memory_connection(rev);
        auto got = std::make_shared<Received>();
        asio::co_spawn(io, receive(b, env, got), asio::detached);
        auto result = std::make_shared<std::optional<ServeOutcome>>();
        ServeLink link{a, true, env, store, std::move(closed)};
        asio::co_spawn(io, serve_blob(std::move(j), std::move(link)),
                       [result](std::exception_ptr e, ServeOutcome o) {
                           if (e) std::rethrow_exception(e);
                           *result = std::move(o);
                       });
        testing::drain(io);
        if (midway) midway();
        for (int i = 0; i < 200 && !*result; ++i) {
            env->advance(Duration::from_millis(100));
            testing::drain(io);
        }
        return {*result, got};
    }
};

TEST_F(ServeTest, CountZeroSendsHeaderAndFinish) {
    auto [out, got] = serve(job(0, 0));
    ASSERT_TRUE(out && out->result);
    ASSERT_TRUE(got->header);
    EXPECT_EQ(got->header->kind, wire::StreamKind::Bulk);
    EXPECT_EQ(got->header->subject, job(0, 0).request_id);
    EXPECT_TRUE(got->frames.empty());
    EXPECT_TRUE(got->ended);
}

TEST_F(ServeTest, IndexAndEverySegmentAsStored) {
    auto [out, got] = serve(job(0, 3, true));
    ASSERT_TRUE(out && out->result);
    ASSERT_EQ(got->frames.size(), 4u);
    EXPECT_EQ(std::get<wire::BlobIndex>(got->frames[0].v).index, blob.index);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& seg = std::get<wire::BlobSegment>(got->frames[i + 1].v);
        EXPECT_EQ(seg.segment, i);
        EXPECT_EQ(seg.data, blob.segments[i]);
        EXPECT_TRUE(open_verified_segment(blob.ref, blob.index, i, seg.data));
    }
    EXPECT_TRUE(got->ended);
}

TEST_F(ServeTest, UnservableSegmentsEndWithOneAbsentFrame) {
    auto first_missing = job(0, 3);
    first_missing.present = Bytes{0x06};
    auto [out, got] = serve(first_missing);
    ASSERT_TRUE(out && out->result);
    ASSERT_EQ(got->frames.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<wire::BlobNone>(got->frames[0].v));
    EXPECT_TRUE(got->ended);
    EXPECT_FALSE(out->damaged_segment);  // not held is not damaged

    // The last segment one byte short on disk, and segment 1 with a digest mismatch.
    std::filesystem::resize_file(store->file_path(blob.ref.id),
                                 2 * kSegmentSlotBytes + blob.segments[2].size() - 1);
    auto [out2, got2] = serve(job(0, 3));
    ASSERT_TRUE(out2 && out2->result);
    ASSERT_EQ(got2->frames.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<wire::BlobSegment>(got2->frames[1].v));
    EXPECT_TRUE(std::holds_alternative<wire::BlobNone>(got2->frames[2].v));
    EXPECT_EQ(out2->damaged_segment, std::optional<uint32_t>(2));

    Bytes bad = blob.segments[1];
    bad[9] ^= 1;
    ASSERT_TRUE(store->file_blob_segment(blob.ref.id, 1, bad));
    ASSERT_TRUE(store->close_all());
    auto [out3, got3] = serve(job(0, 3));
    ASSERT_TRUE(out3 && out3->result);
    ASSERT_EQ(got3->frames.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<wire::BlobNone>(got3->frames[1].v));
    EXPECT_EQ(out3->damaged_segment, std::optional<uint32_t>(1));
}

TEST_F(ServeTest, PeerAtRevisionZeroGetsNoFrame) {
    auto [out, got] = serve(job(0, 1), 0);
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->result);
    ASSERT_EQ(out->result.error().kind(), BlobErrorKind::Frame);
    EXPECT_EQ(std::get<berr::Frame>(out->result.error().value).error.kind,
              wire::FrameErrorKind::PeerPredates);
    EXPECT_TRUE(got->frames.empty());
}

TEST_F(ServeTest, PacedServeStopsWhenUnwantedOrOverBudgetOrClosed) {
    // Paced: a full segment frame takes about 4.8 s, so clearing the flag during the first lets it
    // finish and stops before the second.
    auto paced = job(0, 3);
    paced.pacer = std::make_shared<BlobPacer>();
    auto flag = paced.wanted;
    auto [out, got] = serve(paced, 35, [&] { flag->store(false); });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->result.error().kind(), BlobErrorKind::Unavailable);
    EXPECT_EQ(got->frames.size(), 1u);

    auto short_budget = job(0, 3);
    short_budget.pacer = std::make_shared<BlobPacer>();
    short_budget.budget = Duration::from_secs(2);
    auto [out2, got2] = serve(short_budget);
    ASSERT_TRUE(out2);
    EXPECT_FALSE(out2->cancelled);
    EXPECT_EQ(out2->result.error().kind(), BlobErrorKind::Unavailable);
    EXPECT_TRUE(got2->frames.empty());

    auto [closed_sig, closer] = net::frames::StopSignal::make();
    auto closing = job(0, 3);
    closing.pacer = std::make_shared<BlobPacer>();
    auto sig = closed_sig;
    std::optional<Sender<std::monostate>> close_now(std::move(closer));
    auto [out3, got3] = serve(
        closing, 35, [&] { close_now.reset(); }, [sig] { return sig->wait(); });
    ASSERT_TRUE(out3);
    EXPECT_TRUE(out3->cancelled);
    EXPECT_TRUE(got3->frames.empty());
}

}  // namespace
}  // namespace velmora::blob
