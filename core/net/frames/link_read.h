// The link read step: one frame of an inbound peer stream, by the stream's kind, raced against the
// link's stop signal; and the link task that hands every frame to the node.
#pragma once

// A standard header first: Asio reads the library configuration (aligned allocation) once.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <variant>

#include "core/net/frames/frame_io.h"
#include "core/net/frames/stream.h"
#include "wire/bulk_frames.h"
#include "wire/dm_frames.h"
#include "wire/group_frames.h"
#include "wire/invite_frames.h"
#include "wire/smoke_frames.h"

namespace velmora::net::frames {

// A Release stream carries one record of at most this many bytes up to its end.
inline constexpr std::size_t kReleaseMax = 4'096;

// The bytes of one release record that its decoder accepted.
struct ReleaseFrame {
    Bytes record;
    friend bool operator==(const ReleaseFrame&, const ReleaseFrame&) = default;
};
// Checks one whole release record; true when it decodes.
using ReleaseDecoder = std::function<bool(ByteView)>;

using StreamFrame = std::variant<wire::GroupEnvelope, wire::DmFrame, wire::InviteFrame,
                                 wire::BulkFrame, ReleaseFrame, wire::SmokeFrame>;

struct LinkEnd {
    friend bool operator==(LinkEnd, LinkEnd) = default;
};
struct LinkStopped {
    friend bool operator==(LinkStopped, LinkStopped) = default;
};
using LinkReadOutcome = std::variant<StreamFrame, LinkEnd, LinkStopped>;

struct LinkReadState {
    std::shared_ptr<RecvHalf> recv;
    wire::StreamKind kind = wire::StreamKind::Group;
    StopHandle stop;
    ReleaseDecoder decode_release;
};

// One step: Stopped when the stop signal fired first (the receive half is then stopped with code
// 0), a frame, or End (the stream finished, its kind is not read here, or reading failed).
asio::awaitable<LinkReadOutcome> link_read_step(std::shared_ptr<LinkReadState> state);

// Runs steps until End or Stopped, handing each frame to `deliver` in a heap block of its own.
using FrameSink = std::function<void(std::unique_ptr<StreamFrame>)>;
asio::awaitable<LinkReadOutcome> run_link_stream(std::shared_ptr<LinkReadState> state,
                                                 FrameSink deliver);

}  // namespace velmora::net::frames
