// Serving a granted blob request on a stream of its own: the stream header with the request id,
// the index when asked, then the sealed segments as stored, each checked against the index first;
// a segment that cannot be served ends the stream with one absent frame. Every frame has 60
// seconds, the whole serve its budget, and a shared pacer may spread the bytes over time.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>

#include "core/blob/error.h"
#include "core/blob/pacer.h"
#include "core/blob/segment_file.h"
#include "core/env/env.h"
#include "core/net/frames/stream.h"
#include "wire/bulk_frames.h"

namespace velmora::blob {

inline constexpr Duration kServeFrameDeadline = Duration::from_secs(60);
inline constexpr Duration kServeOpenDeadline = Duration::from_secs(60);

using WantedFlag = std::shared_ptr<std::atomic<bool>>;

struct BlobServeJob {
    Bytes index;
    Bytes present;
    Duration budget;
    WantedFlag wanted;
    Id32 peer;
    ByteArray<16> request_id{};
    uint64_t size = 0;
    std::shared_ptr<BlobPacer> pacer;
    Id32 blob;
    uint32_t first = 0;
    uint32_t count = 0;
    bool want_index = false;
    bool answer_absent = false;
};

// What a serve reaches the peer through.
struct ServeLink {
    std::shared_ptr<net::frames::PeerConnection> connection;
    bool pad = false;
    env::EnvHandle env;
    std::shared_ptr<const BlobStore> store;
    // Completes when the peer's connection closes; none: it never does.
    std::function<asio::awaitable<void>()> closed;
};

struct FrameContext {
    std::shared_ptr<net::frames::SendHalf> send;
    wire::WireRev rev = 0;
    bool pad = false;
    std::shared_ptr<BlobPacer> pacer;
};

using ServeResult = std::expected<void, BlobError>;
struct ServeOutcome {
    bool cancelled = false;  // the connection closed first
    ServeResult result;
    // A segment marked held that was missing, short or failed its digest: the node clears its
    // presence bit in its next write transaction, so the segment is fetched again.
    std::optional<uint32_t> damaged_segment;
};

asio::awaitable<ServeResult> send_blob_frame(FrameContext ctx, wire::BulkFrame frame,
                                             env::EnvHandle env);
asio::awaitable<ServeOutcome> serve_blob(BlobServeJob job, ServeLink link);

}  // namespace velmora::blob
