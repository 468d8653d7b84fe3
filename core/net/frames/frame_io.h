// Frame streams: the header on a new stream, frames written with the revision check, frames read
// with the skip rule for newer revisions, and the waiting forms that race a read or a write
// against a stop signal and a deadline.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "base/channel.h"
#include "core/env/env.h"
#include "core/env/timeout.h"
#include "core/net/frames/stream.h"
#include "wire/frame.h"

namespace velmora::net::frames {

using wire::FrameError;
using wire::FrameErrorKind;
using wire::FrameResult;
using wire::StreamKind;
using wire::WireRev;

// Outcomes besides values and errors.
struct End {
    friend bool operator==(End, End) = default;
};
struct Stopped {
    friend bool operator==(Stopped, Stopped) = default;
};
struct TimedOut {
    friend bool operator==(TimedOut, TimedOut) = default;
};

// Frames are read in chunks of at most this, so an announced length costs memory only as fast as
// the peer delivers bytes.
inline constexpr std::size_t kReadChunk = 65'536;
// More newer-revision frames than this in one read call fail it.
inline constexpr std::size_t kMaxSkippedFrames = 64;
// The peer-link code's deadline for the header of an accepted stream.
inline constexpr Duration kHeaderDeadline = Duration::from_secs(5);

// The stop signal of a stream task: it fires when its sender sends or is released. Once fired it
// stays fired.
class StopSignal {
  public:
    // The signal and the sender that fires it.
    static std::pair<std::shared_ptr<StopSignal>, Sender<std::monostate>> make();
    bool fired();
    // Completes once the signal has fired.
    asio::awaitable<void> wait();

    explicit StopSignal(Receiver<std::monostate> rx) : rx_(std::move(rx)) {}

  private:
    Receiver<std::monostate> rx_;
    bool fired_ = false;
};
using StopHandle = std::shared_ptr<StopSignal>;

// Up to `n` bytes; fewer only when the stream ended. Read on a stream error.
asio::awaitable<FrameResult<Bytes>> frame_stream_read(std::shared_ptr<RecvHalf> recv,
                                                      std::size_t n);
// Every byte, with further writes after each partial one. Write on a stream error.
asio::awaitable<FrameResult<void>> frame_stream_write(std::shared_ptr<SendHalf> send, Bytes bytes);

asio::awaitable<FrameResult<void>> write_stream_header(std::shared_ptr<SendHalf> send,
                                                       wire::StreamHeader header);
// The header, or TimedOut when `deadline` (monotonic) passes first.
asio::awaitable<FrameResult<std::variant<wire::StreamHeader, TimedOut>>> read_stream_header(
    std::shared_ptr<RecvHalf> recv, env::EnvHandle env, Instant deadline);
// The header of an accepted stream within the peer-link code's 5 seconds.
asio::awaitable<FrameResult<std::variant<wire::StreamHeader, TimedOut>>> accept_stream_header(
    std::shared_ptr<RecvHalf> recv, env::EnvHandle env);

// Stopped (the bytes may be partly written), done, or Write.
asio::awaitable<FrameResult<std::variant<std::monostate, Stopped>>> send_bytes_or_stop(
    std::shared_ptr<SendHalf> send, Bytes bytes, StopHandle stop);

void log_frame_skipped(StreamKind k);

// What one read call holds while it waits; a caller may pass its own to look at it.
struct FrameReadState {
    Bytes body;
    std::size_t skipped = 0;
};

// The next value of kind T, or End at a clean end of the stream between frames.
template <wire::FrameEnum T>
asio::awaitable<FrameResult<std::variant<T, End>>> read_frame(
    std::shared_ptr<RecvHalf> recv, std::shared_ptr<FrameReadState> st = nullptr) {
    using Out = std::variant<T, End>;
    constexpr StreamKind kind = wire::FrameTraits<T>::kind;
    if (!st) st = std::make_shared<FrameReadState>();
    st->skipped = 0;
    for (;;) {
        st->body.clear();
        auto first = co_await frame_stream_read(recv, 1);
        if (!first) co_return std::unexpected(first.error());
        if (first->empty()) co_return Out{End{}};
        uint8_t prefix[8] = {(*first)[0]};
        const std::size_t rest = wire::length_prefix_rest(prefix[0]);
        if (rest != 0) {
            auto more = co_await frame_stream_read(recv, rest);
            if (!more) co_return std::unexpected(more.error());
            if (more->size() != rest) co_return wire::frame_fail(FrameErrorKind::Decode);
            std::copy(more->begin(), more->end(), prefix + 1);
        }
        const uint64_t len = wire::parse_length_prefix(ByteView(prefix, rest + 1));
        if (len > wire::max_frame_len(kind)) co_return wire::frame_fail(FrameErrorKind::TooLarge);
        st->body.reserve(std::min<std::size_t>(len, kReadChunk));
        while (st->body.size() < len) {
            const std::size_t want = std::min<std::size_t>(len - st->body.size(), kReadChunk);
            auto chunk = co_await frame_stream_read(recv, want);
            if (!chunk) co_return std::unexpected(chunk.error());
            if (chunk->size() != want) co_return wire::frame_fail(FrameErrorKind::Decode);
            st->body.insert(st->body.end(), chunk->begin(), chunk->end());
        }
        auto body = wire::decode_frame_body<T>(st->body);
        if (!body) co_return std::unexpected(body.error());
        if (body->value) co_return Out{std::move(*body->value)};
        if (++st->skipped > kMaxSkippedFrames) co_return wire::frame_fail(FrameErrorKind::Decode);
        log_frame_skipped(kind);
        Bytes().swap(st->body);
    }
}

// Refuses a value the peer predates (nothing written), else writes its frame.
template <wire::FrameEnum T>
asio::awaitable<FrameResult<void>> send_frame(std::shared_ptr<SendHalf> send, T value, WireRev peer,
                                              bool pad) {
    if (wire::peer_predates(value, peer)) co_return wire::frame_fail(FrameErrorKind::PeerPredates);
    auto bytes = wire::write_frame(wire::FrameTraits<T>::kind, value, peer, pad);
    if (!bytes) co_return std::unexpected(bytes.error());
    co_return co_await frame_stream_write(std::move(send), std::move(*bytes));
}

// read_frame bounded by `timeout` and raced against the stop signal, the signal first.
template <wire::FrameEnum T>
asio::awaitable<FrameResult<std::variant<T, End, Stopped, TimedOut>>> read_frame_timed(
    std::shared_ptr<RecvHalf> recv, env::EnvHandle env, Duration timeout, StopHandle stop) {
    using namespace asio::experimental::awaitable_operators;
    using Out = std::variant<T, End, Stopped, TimedOut>;
    if (stop->fired()) co_return Out{Stopped{}};
    auto r = co_await (stop->wait() || env::env_timeout(env, timeout, read_frame<T>(recv)));
    if (r.index() == 0 || stop->fired()) co_return Out{Stopped{}};
    auto& timed = std::get<1>(r);
    if (!timed) co_return Out{TimedOut{}};
    if (!*timed) co_return std::unexpected(timed->error());
    if (auto* v = std::get_if<T>(&**timed)) co_return Out{std::move(*v)};
    co_return Out{End{}};
}

}  // namespace velmora::net::frames
