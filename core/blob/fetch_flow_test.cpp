// A fetch across two holders between in-memory peers: planning on the fetching side, answering
// and serving on each holder, and the received segments recorded until the blob is complete.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <set>

#include "core/blob/answer.h"
#include "core/blob/fetch_plan.h"
#include "core/blob/rows.h"
#include "core/blob/serve.h"
#include "core/net/frames/frame_io.h"
#include "core/vault/test_support.h"
#include "testing/memory_stream.h"
#include "testing/test_env.h"

namespace velmora::blob {
namespace {

struct AnyChannel final : ChannelPolicy {
    bool channel_readable(uint32_t, uint16_t, const Id32&) const override { return true; }
};
struct AnyClaim final : ClaimCheck {
    vault::VaultResult<bool> claim_allows(const BlobRow&, const ClaimHolder&) const override {
        return true;
    }
};

struct Device {
    vault::test::TempFolder dir;
    vault::VaultHandlePtr v;
    std::shared_ptr<BlobStore> store;
    explicit Device(uint8_t salt) : v(vault::test::open_vault(dir.path, salt)) {
        std::filesystem::create_directories(dir.path / "blobs");
        store = std::make_shared<BlobStore>(dir.path / "blobs", v->index_keys);
    }
};

Id32 id_n(uint8_t n) {
    Id32 id{};
    id.fill(n);
    return id;
}

asio::awaitable<void> receive(std::shared_ptr<net::frames::PeerConnection> conn,
                              std::shared_ptr<std::vector<wire::BulkFrame>> out) {
    auto pair = co_await conn->accept_stream();
    if (!pair) co_return;
    auto h = co_await net::frames::frame_stream_read(pair->recv, wire::kStreamHeaderLen);
    if (!h) co_return;
    for (;;) {
        auto f = co_await net::frames::read_frame<wire::BulkFrame>(pair->recv);
        if (!f || f->index() == 1) co_return;
        out->push_back(std::get<0>(std::move(*f)));
    }
}

TEST(FetchFlow, MultiSegmentBlobFromTwoHolders) {
    asio::io_context io;
    auto env = testing::TestEnv::make(io.get_executor());
    const uint64_t size = kSegmentPlainBytes * 5 + 1234;  // six segments
    Bytes plain(size);
    for (uint64_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(i * 29 + (i >> 10));
    ByteArray<32> k{};
    k.fill(0x42);
    auto sealer = BlobSealer::start(Secret<32>(k), size);
    std::vector<Bytes> segments;
    for (uint32_t i = 0; i < segment_count(size); ++i) {
        Bytes seg;
        sealer->seal_segment(
            ByteView(plain).subspan(uint64_t{i} * kSegmentPlainBytes, segment_plain_len(size, i)),
            seg);
        segments.push_back(std::move(seg));
    }
    auto [ref, index] = std::move(*sealer).finish();
    ref.key = k;

    const Id32 me = id_n(1);
    Device fetcher(1);
    std::vector<std::unique_ptr<Device>> holders;
    for (uint8_t h = 0; h < 2; ++h) {
        holders.push_back(std::make_unique<Device>(static_cast<uint8_t>(10 + h)));
        auto& d = *holders.back();
        for (uint32_t i = 0; i < segments.size(); ++i) {
            ASSERT_TRUE(d.store->file_blob_segment(ref.id, i, segments[i]));
        }
        auto t = vault::vault_begin(*d.v);
        ASSERT_TRUE(
            claim_blob_reference(*t, ref, HolderPair{me, id_n(static_cast<uint8_t>(2 + h))}));
        ASSERT_TRUE(store_blob_row(*t, ref, index));
        ASSERT_TRUE(commit_blob_txn(*d.store, std::move(*t)));
    }

    TransferPlanState transfer;
    transfer.size = size;
    transfer.index_known = true;  // the message carried the reference; the index comes below
    LinkView links;
    for (uint8_t h = 0; h < 2; ++h) {
        transfer.sources.push_back({0, id_n(static_cast<uint8_t>(2 + h)), {}});
        links.full_links.insert(id_n(static_cast<uint8_t>(2 + h)));
    }
    {
        auto t = vault::vault_begin(*fetcher.v);
        ASSERT_TRUE(record_blob_index(*t, ref, index));
        ASSERT_TRUE(vault::vault_commit(std::move(*t)));
    }

    AnyChannel policy;
    AnyClaim claims;
    std::set<uint64_t> sources_used;
    for (int round = 0; round < 4 && !transfer.held; ++round) {
        const auto plan = plan_blob_requests(transfer, ref.id, env->env_monotonic_now(), links);
        for (const auto& action : plan) {
            const auto& req = std::get<SegmentRequest>(action);
            const uint64_t src = req.source.ghost[0] - 2u;
            sources_used.insert(src);
            Device& holder = *holders.at(src);
            RequestLink link{PairLink{me, req.source.ghost}, me, HolderPair{me, req.source.ghost}};
            auto answer = answer_blob_request(*holder.v, link, ByteArray<16>{9},
                                              BlobRequest{ref.id, req.first, req.count, false},
                                              Requester{0, me, {}}, policy, claims);
            ASSERT_TRUE(answer && std::holds_alternative<BlobServeJob>(*answer));
            auto [to_fetcher, from_holder] = testing::make_memory_connection(35);
            auto frames = std::make_shared<std::vector<wire::BulkFrame>>();
            asio::co_spawn(io, receive(from_holder, frames), asio::detached);
            auto outcome = std::make_shared<std::optional<ServeOutcome>>();
            asio::co_spawn(io,
                           serve_blob(std::get<BlobServeJob>(std::move(*answer)),
                                      ServeLink{to_fetcher, true, env, holder.store, nullptr}),
                           [outcome](std::exception_ptr e, ServeOutcome o) {
                               if (e) std::rethrow_exception(e);
                               *outcome = std::move(o);
                           });
            testing::drain(io);
            ASSERT_TRUE(*outcome && (*outcome)->result);
            ASSERT_EQ(frames->size(), req.count);

            auto t = vault::vault_begin(*fetcher.v);
            for (const auto& f : *frames) {
                const auto& seg = std::get<wire::BlobSegment>(f.v);
                ASSERT_TRUE(
                    record_received_segment(*t, *fetcher.store, ref.id, seg.segment, seg.data));
                set_segment_bit(transfer.received, seg.segment);
            }
            ASSERT_TRUE(commit_blob_txn(*fetcher.store, std::move(*t)));
        }
        auto t = vault::vault_begin(*fetcher.v);
        auto st = blob_status(*t, ref);
        ASSERT_TRUE(st);
        transfer.held = st->complete;
    }
    EXPECT_TRUE(transfer.held);
    EXPECT_EQ(sources_used.size(), 2u);
    auto whole = read_blob_range(*fetcher.store, ref, index, 0, UINT64_MAX);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, plain);
}

}  // namespace
}  // namespace velmora::blob
