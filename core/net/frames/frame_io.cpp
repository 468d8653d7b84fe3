#include "core/net/frames/frame_io.h"

#include "base/log.h"

namespace velmora::net::frames {

std::pair<std::shared_ptr<StopSignal>, Sender<std::monostate>> StopSignal::make() {
    auto [tx, rx] = make_channel<std::monostate>(1);
    return {std::make_shared<StopSignal>(std::move(rx)), std::move(tx)};
}

bool StopSignal::fired() {
    if (fired_) return true;
    auto r = rx_.try_receive();
    if (r || r.error() == ChannelError::Closed) fired_ = true;
    return fired_;
}

asio::awaitable<void> StopSignal::wait() {
    while (!fired()) {
        auto r = co_await rx_.async_wait_ready(asio::use_awaitable);
        if (!r && r.error() == ChannelError::Cancelled)
            co_return;  // the race was decided elsewhere
    }
}

asio::awaitable<FrameResult<Bytes>> frame_stream_read(std::shared_ptr<RecvHalf> recv,
                                                      std::size_t n) {
    Bytes out;
    while (out.size() < n) {
        auto got = co_await recv->read_some(n - out.size());
        if (!got) co_return std::unexpected(FrameError::read(std::move(got.error().text)));
        if (got->empty()) break;
        if (out.empty()) {
            out = std::move(*got);
        } else {
            out.insert(out.end(), got->begin(), got->end());
        }
    }
    co_return out;
}

asio::awaitable<FrameResult<void>> frame_stream_write(std::shared_ptr<SendHalf> send, Bytes bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        Bytes rest(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
        auto n = co_await send->write_some(std::move(rest));
        if (!n) co_return std::unexpected(FrameError::write(std::move(n.error().text)));
        if (*n == 0) co_return std::unexpected(FrameError::write("stream closed"));
        done += *n;
    }
    co_return FrameResult<void>{};
}

asio::awaitable<FrameResult<void>> write_stream_header(std::shared_ptr<SendHalf> send,
                                                       wire::StreamHeader header) {
    auto bytes = wire::encode_stream_header(header);
    if (!bytes) co_return std::unexpected(bytes.error());
    co_return co_await frame_stream_write(std::move(send), Bytes(bytes->begin(), bytes->end()));
}

asio::awaitable<FrameResult<std::variant<wire::StreamHeader, TimedOut>>> read_stream_header(
    std::shared_ptr<RecvHalf> recv, env::EnvHandle env, Instant deadline) {
    using namespace asio::experimental::awaitable_operators;
    using Out = std::variant<wire::StreamHeader, TimedOut>;
    auto r = co_await (frame_stream_read(recv, wire::kStreamHeaderLen) ||
                       env->env_sleep_until(deadline));
    if (r.index() == 1) co_return Out{TimedOut{}};
    auto& bytes = std::get<0>(r);
    if (!bytes) co_return std::unexpected(bytes.error());
    auto h = wire::parse_stream_header(*bytes);
    if (!h) co_return std::unexpected(h.error());
    co_return Out{*h};
}

asio::awaitable<FrameResult<std::variant<wire::StreamHeader, TimedOut>>> accept_stream_header(
    std::shared_ptr<RecvHalf> recv, env::EnvHandle env) {
    const Instant deadline = saturating_add(env->env_monotonic_now(), kHeaderDeadline);
    co_return co_await read_stream_header(std::move(recv), std::move(env), deadline);
}

asio::awaitable<FrameResult<std::variant<std::monostate, Stopped>>> send_bytes_or_stop(
    std::shared_ptr<SendHalf> send, Bytes bytes, StopHandle stop) {
    using namespace asio::experimental::awaitable_operators;
    using Out = std::variant<std::monostate, Stopped>;
    if (stop->fired()) co_return Out{Stopped{}};
    auto r = co_await (stop->wait() || frame_stream_write(std::move(send), std::move(bytes)));
    if (r.index() == 0) co_return Out{Stopped{}};
    auto& w = std::get<1>(r);
    if (!w) co_return std::unexpected(w.error());
    co_return Out{std::monostate{}};
}

void log_frame_skipped(StreamKind k) {
    static const auto log = logger("wire");
    log->debug("skipped a frame from a newer revision kind={}", wire::to_text(k));
}

}  // namespace velmora::net::frames
