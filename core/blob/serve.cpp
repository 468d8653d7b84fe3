#include "core/blob/serve.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "base/log.h"
#include "core/blob/rows.h"
#include "core/env/timeout.h"
#include "core/net/frames/frame_io.h"

namespace velmora::blob {
namespace {

std::unexpected<BlobError> unavailable() {
    return blob_fail(berr::Unavailable{});
}
std::unexpected<BlobError> frame_error(wire::FrameError e) {
    return blob_fail(berr::Frame{std::move(e)});
}

const std::shared_ptr<spdlog::logger>& serve_log() {
    static const auto log = logger("blob");
    return log;
}

asio::awaitable<ServeResult> write_frame_now(FrameContext ctx, wire::BulkFrame frame,
                                             env::EnvHandle env) {
    if (wire::peer_predates(frame, ctx.rev)) {
        co_return frame_error(wire::FrameError{wire::FrameErrorKind::PeerPredates, {}});
    }
    auto bytes = wire::write_frame(wire::StreamKind::Bulk, frame, ctx.rev, ctx.pad);
    if (!bytes) co_return frame_error(bytes.error());
    if (!ctx.pacer) {
        auto w = co_await net::frames::frame_stream_write(ctx.send, std::move(*bytes));
        if (!w) co_return frame_error(w.error());
        co_return ServeResult{};
    }
    for (std::size_t at = 0; at < bytes->size(); at += kPaceChunkBytes) {
        const std::size_t n = std::min(kPaceChunkBytes, bytes->size() - at);
        const Instant now = env->env_monotonic_now();
        const Instant start = ctx.pacer->reserve(n, now);
        if (start > now) co_await env->env_sleep_until(start);
        Bytes chunk(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                    bytes->begin() + static_cast<std::ptrdiff_t>(at + n));
        auto w = co_await net::frames::frame_stream_write(ctx.send, std::move(chunk));
        if (!w) co_return frame_error(w.error());
    }
    co_return ServeResult{};
}

bool wanted(const BlobServeJob& job) {
    return job.wanted && job.wanted->load();
}

// (Frames are built into named locals before each co_await: g++ 12 destroys a temporary built
// inside a co_await expression twice.)
asio::awaitable<ServeResult> serve_on_stream(const BlobServeJob& job, const ServeLink& link,
                                             FrameContext ctx,
                                             std::shared_ptr<std::optional<uint32_t>> damaged) {
    const ByteArray<32> id(job.blob);
    if (!wanted(job)) co_return unavailable();
    bool send_absent = job.answer_absent;
    if (!send_absent && job.want_index) {
        wire::BulkFrame frame = wire::BlobIndex{id, job.index};
        ServeResult r = co_await send_blob_frame(ctx, std::move(frame), link.env);
        if (!r) co_return r;
    }
    for (uint64_t f = job.first; !send_absent && f < uint64_t{job.first} + job.count; ++f) {
        const auto seg = static_cast<uint32_t>(f);
        if (!segment_bit(job.present, seg)) {
            send_absent = true;
            break;
        }
        if (!wanted(job)) co_return unavailable();
        const std::size_t expected = segment_plain_len(job.size, seg) + kTagBytes;
        auto sealed = link.store->read_stored_segment(job.blob, seg, expected);
        if (!sealed && sealed.error().kind() != vault::VaultErrorKind::Corrupt) {
            co_return blob_fail(berr::Vault{sealed.error()});
        }
        if (!sealed || sealed->size() != expected ||
            !segment_matches_index(job.index, seg, *sealed)) {
            *damaged = seg;
            send_absent = true;
            break;
        }
        wire::BulkFrame frame = wire::BlobSegment{id, seg, std::move(*sealed)};
        ServeResult r = co_await send_blob_frame(ctx, std::move(frame), link.env);
        if (!r) co_return r;
    }
    if (send_absent) {
        wire::BulkFrame frame = wire::BlobNone{id};
        ServeResult r = co_await send_blob_frame(ctx, std::move(frame), link.env);
        if (!r) co_return r;
    }
    auto fin = co_await ctx.send->finish();
    if (!fin) co_return unavailable();
    co_return ServeResult{};
}

asio::awaitable<ServeResult> serve_opened(const BlobServeJob& job, const ServeLink& link,
                                          FrameContext ctx,
                                          std::shared_ptr<std::optional<uint32_t>> damaged) {
    wire::StreamHeader header{wire::StreamKind::Bulk, job.request_id};
    auto write = net::frames::write_stream_header(ctx.send, header);
    auto h = co_await env::env_timeout(link.env, kServeFrameDeadline, std::move(write));
    if (!h) {
        serve_log()->debug("blob serve stalled");
        co_return unavailable();
    }
    if (!*h) co_return frame_error(h->error());
    ServeResult r = co_await serve_on_stream(job, link, ctx, std::move(damaged));
    co_return r;
}

asio::awaitable<ServeResult> serve_body(BlobServeJob job, ServeLink link,
                                        std::shared_ptr<std::optional<uint32_t>> damaged) {
    using namespace asio::experimental::awaitable_operators;
    auto env = link.env;
    auto opened =
        co_await env::env_timeout(env, kServeOpenDeadline, link.connection->open_stream());
    if (!opened || !*opened) co_return unavailable();
    FrameContext ctx{(*opened)->send, link.connection->wire_rev(), link.pad, job.pacer};

    const Instant budget_end = saturating_add(env->env_monotonic_now(), job.budget);
    auto r = co_await (serve_opened(job, link, ctx, std::move(damaged)) ||
                       env->env_sleep_until(budget_end));
    if (r.index() == 1) {
        serve_log()->debug("blob serve ran past its budget");
        co_return unavailable();
    }
    co_return std::get<0>(std::move(r));
}

}  // namespace

asio::awaitable<ServeResult> send_blob_frame(FrameContext ctx, wire::BulkFrame frame,
                                             env::EnvHandle env) {
    auto r = co_await env::env_timeout(env, kServeFrameDeadline,
                                       write_frame_now(ctx, std::move(frame), env));
    if (!r) {
        serve_log()->debug("blob serve stalled");
        co_return unavailable();
    }
    co_return std::move(*r);
}

asio::awaitable<ServeOutcome> serve_blob(BlobServeJob job, ServeLink link) {
    using namespace asio::experimental::awaitable_operators;
    auto damaged = std::make_shared<std::optional<uint32_t>>();
    if (!link.closed) {
        ServeResult alone = co_await serve_body(std::move(job), link, damaged);
        co_return ServeOutcome{false, std::move(alone), *damaged};
    }
    auto closed = link.closed;
    auto r = co_await (serve_body(std::move(job), std::move(link), damaged) || closed());
    if (r.index() == 1) co_return ServeOutcome{true, unavailable(), *damaged};
    co_return ServeOutcome{false, std::get<0>(std::move(r)), *damaged};
}

}  // namespace velmora::blob
