// The outbound side of a peer link's stream: its bounded queue of frames and the task that drains
// it into the stream, withholding what the peer predates and downgrading what has an older form.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "core/net/frames/stream.h"
#include "wire/bulk_frames.h"
#include "wire/dm_frames.h"
#include "wire/frame.h"
#include "wire/group_frames.h"
#include "wire/invite_frames.h"
#include "wire/smoke_frames.h"

namespace velmora::net::frames {

// Ready-made bytes, written as they are: no encoding, no revision check, no padding.
struct RawBytes {
    std::shared_ptr<const Bytes> bytes;
};

// One item of an outbound queue; the link code queues only items of the stream's kind (Raw
// excepted).
using OutboundFrame = std::variant<wire::GroupEnvelope, wire::DmFrame, wire::InviteFrame,
                                   wire::BulkFrame, RawBytes, wire::SmokeFrame>;

using OutboundSender = Sender<OutboundFrame>;
using OutboundReceiver = Receiver<OutboundFrame>;
inline std::pair<OutboundSender, OutboundReceiver> make_outbound_queue(std::size_t capacity) {
    return make_channel<OutboundFrame>(capacity);
}

// Per outbound stream: the peer's revision and whether to pad.
struct OutboundStreamSettings {
    wire::WireRev peer = 0;
    bool pad = false;
};

// Told when a write failed with anything but PeerPredates; the peer-link code takes the link down.
using WriterFailed = std::move_only_function<void(wire::FrameError)>;

// What an older peer gets in place of a Bulk frame: CaughtUpTail becomes CaughtUp with the same
// epoch for peers at revision 23 or below.
wire::BulkFrame downgrade_bulk(wire::BulkFrame f, wire::WireRev peer);

// Writes one item on the stream (after its downgrade); PeerPredates leaves the stream untouched.
asio::awaitable<wire::FrameResult<void>> send_outbound(std::shared_ptr<SendHalf> send,
                                                       OutboundFrame item,
                                                       OutboundStreamSettings settings);

// Drains `queue` into `send` until the queue is closed and empty (then finishes the stream) or a
// write fails (then releases the queue, so later sends see the writer gone, and reports).
asio::awaitable<void> stream_writer_task(std::shared_ptr<SendHalf> send, OutboundReceiver queue,
                                         wire::StreamKind kind, OutboundStreamSettings settings,
                                         WriterFailed on_failure);

}  // namespace velmora::net::frames
