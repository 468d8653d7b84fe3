#include "core/net/frames/writer.h"

#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "core/net/frames/frame_io.h"

namespace velmora::net::frames {

wire::BulkFrame downgrade_bulk(wire::BulkFrame f, wire::WireRev peer) {
    if (peer >= 24 || !f.holds<wire::CaughtUpTail>()) return f;
    return wire::CaughtUp{f.as<wire::CaughtUpTail>().epoch};
}

asio::awaitable<wire::FrameResult<void>> send_outbound(std::shared_ptr<SendHalf> send,
                                                       OutboundFrame item,
                                                       OutboundStreamSettings s) {
    if (auto* g = std::get_if<wire::GroupEnvelope>(&item)) {
        wire::GroupEnvelope e = wire::downgrade_envelope(std::move(*g), s.peer);
        co_return co_await send_frame(std::move(send), std::move(e), s.peer, s.pad);
    }
    if (auto* b = std::get_if<wire::BulkFrame>(&item)) {
        wire::BulkFrame f = downgrade_bulk(std::move(*b), s.peer);
        co_return co_await send_frame(std::move(send), std::move(f), s.peer, s.pad);
    }
    if (auto* d = std::get_if<wire::DmFrame>(&item))
        co_return co_await send_frame(std::move(send), std::move(*d), s.peer, s.pad);
    if (auto* i = std::get_if<wire::InviteFrame>(&item))
        co_return co_await send_frame(std::move(send), std::move(*i), s.peer, s.pad);
    if (auto* m = std::get_if<wire::SmokeFrame>(&item))
        co_return co_await send_frame(std::move(send), std::move(*m), s.peer, s.pad);
    const auto& raw = std::get<RawBytes>(item);
    Bytes bytes = raw.bytes ? *raw.bytes : Bytes{};
    co_return co_await frame_stream_write(std::move(send), std::move(bytes));
}

asio::awaitable<void> stream_writer_task(std::shared_ptr<SendHalf> send, OutboundReceiver queue,
                                         wire::StreamKind kind, OutboundStreamSettings settings,
                                         WriterFailed on_failure) {
    static const auto log = logger("wire");
    for (;;) {
        auto item = co_await queue.async_receive(asio::use_awaitable);
        if (!item) {
            (void)co_await send->finish();
            co_return;
        }
        auto sent = co_await send_outbound(send, std::move(*item), settings);
        if (sent) continue;
        if (sent.error() == wire::FrameErrorKind::PeerPredates) {
            log->debug("frame dropped: the peer predates it kind={} wire={}", wire::to_text(kind),
                       settings.peer);
            continue;
        }
        { OutboundReceiver released = std::move(queue); }
        if (on_failure) on_failure(std::move(sent.error()));
        co_return;
    }
}

}  // namespace velmora::net::frames
