// Fuzz target of the frame stream reader: the first byte picks the stream kind (low three bits)
// and the size of the pieces the bytes arrive in (the rest, 1 to 32 bytes); the remaining input is
// everything the peer sent on the stream before finishing it. Frames are read until the end or
// the first error; a frame's stated length must never make the reader allocate for it up front.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/net/frames/frame_io.h"
#include "testing/memory_stream.h"
#include "wire/bulk_frames.h"
#include "wire/dm_frames.h"
#include "wire/group_frames.h"
#include "wire/invite_frames.h"
#include "wire/port_frames.h"
#include "wire/smoke_frames.h"

namespace {

using namespace velmora;
using namespace velmora::net::frames;

template <class T>
asio::awaitable<void> read_all(std::shared_ptr<RecvHalf> recv) {
    auto st = std::make_shared<FrameReadState>();
    for (;;) {
        auto r = co_await read_frame<T>(recv, st);
        if (!r || std::holds_alternative<End>(*r)) co_return;
    }
}

template <class T>
void run(std::size_t chunk, ByteView bytes) {
    asio::io_context io;
    auto s = testing::make_memory_stream();
    s.a_to_b->set_chunk(chunk);
    auto send = s.a.send;
    Bytes data(bytes.begin(), bytes.end());
    asio::co_spawn(
        io,
        [send, data = std::move(data)]() mutable -> asio::awaitable<void> {
            (void)co_await frame_stream_write(send, std::move(data));
            (void)co_await send->finish();
        },
        asio::detached);
    asio::co_spawn(io, read_all<T>(s.b.recv), asio::detached);
    for (;;) {
        io.restart();
        if (io.poll() == 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView bytes(data + 1, size - 1);
    const std::size_t chunk = 1 + (data[0] >> 3);
    using namespace velmora::wire;
    switch (data[0] & 7) {
        case 0:
            run<InviteFrame>(chunk, bytes);
            break;
        case 1:
            run<GroupEnvelope>(chunk, bytes);
            break;
        case 2:
            run<DmFrame>(chunk, bytes);
            break;
        case 3:
            run<BulkFrame>(chunk, bytes);
            break;
        case 4:
            run<SmokeFrame>(chunk, bytes);
            break;
        case 5:
            run<PortFrame>(chunk, bytes);
            break;
        case 6:
            run<TunnelFrame>(chunk, bytes);
            break;
        case 7:
            run<ScreenFrame>(chunk, bytes);
            break;
    }
    return 0;
}
