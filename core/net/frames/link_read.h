// The link read step: one frame of an inbound peer stream, by the stream's kind, raced against the
// link's stop signal; and the link task that hands every frame to the node.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <variant>

#include "core/net/frames/frame_io.h"
#include "core/net/frames/stream.h"
#include "wire/bulk_frames.h"
#include "wire/dm_frames.h"
#include "wire/group_frames.h"
#include "wire/invite_frames.h"
#include "wire/release.h"
#include "wire/smoke_frames.h"

namespace velmora::net::frames {

// A Release stream carries one record of at most this many bytes up to its end.
inline constexpr std::size_t kReleaseMax = 4'096;

// A peer that opens a release stream and then stalls is cut off after this long.
inline constexpr Duration kReleaseDeadline = Duration::from_secs(10);

// One release record whose signatures checked out. Only verified records leave the link: a record
// that merely parses could carry any version and any download.
struct ReleaseFrame {
    wire::Release release;
    friend bool operator==(const ReleaseFrame& a, const ReleaseFrame& b) {
        return a.release.raw == b.release.raw;
    }
};
// Verifies one whole release record against the build's trust roots and release key.
using ReleaseVerifier = std::function<wire::WireResult<wire::Release>(Bytes)>;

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
    ReleaseVerifier verify_release{};  // Release streams only
    env::EnvHandle env{};              // Release streams only: the clock of their deadline
};

// One step: Stopped when the stop signal fired first (the receive half is then stopped with code
// 0), a frame, or End (the stream finished, its kind is not read here, or reading failed). A
// release stream that does not end within kReleaseDeadline, or whose record does not verify, ends
// as End.
asio::awaitable<LinkReadOutcome> link_read_step(std::shared_ptr<LinkReadState> state);

// Runs steps until End or Stopped, handing each frame to `deliver` in a heap block of its own.
using FrameSink = std::function<void(std::unique_ptr<StreamFrame>)>;
asio::awaitable<LinkReadOutcome> run_link_stream(std::shared_ptr<LinkReadState> state,
                                                 FrameSink deliver);

}  // namespace velmora::net::frames
