#include "core/env/stream.h"

#include <algorithm>
#include <asio/use_awaitable.hpp>
#include <deque>

#include "base/channel.h"

namespace velmora::env {

asio::awaitable<IoResult<void>> EnvStream::write_all(Bytes data) {
    std::size_t done = 0;
    while (done < data.size()) {
        Bytes rest(data.begin() + static_cast<std::ptrdiff_t>(done), data.end());
        auto n = co_await write_some(std::move(rest));
        if (!n) co_return std::unexpected(n.error());
        if (*n == 0) co_return io_fail(IoKind::BrokenPipe, "stream wrote nothing");
        done += *n;
    }
    co_return IoResult<void>{};
}

asio::awaitable<IoResult<Bytes>> EnvStream::read_exact(std::size_t n) {
    Bytes out;
    out.reserve(std::min<std::size_t>(n, 1 << 20));
    while (out.size() < n) {
        auto got = co_await read_some(n - out.size());
        if (!got) co_return std::unexpected(got.error());
        if (got->empty()) co_return io_fail(IoKind::UnexpectedEof, "stream ended early");
        append(out, *got);
    }
    co_return out;
}

namespace {

// One direction of an in-memory pair: chunks through a channel, with the reader keeping what a
// short read left over.
class MemoryStream final : public EnvStream {
  public:
    MemoryStream(Sender<Bytes> tx, Receiver<Bytes> rx) : tx_(std::move(tx)), rx_(std::move(rx)) {}

    asio::awaitable<IoResult<Bytes>> read_some(std::size_t max) override {
        if (max == 0) co_return Bytes{};
        if (leftover_.empty()) {
            auto r = co_await rx_.async_receive(asio::use_awaitable);
            if (!r) {
                if (r.error() == ChannelError::Cancelled)
                    co_return io_fail(IoKind::Other, "read cancelled");
                co_return Bytes{};  // the writer is gone: end of stream
            }
            leftover_ = std::move(*r);
        }
        std::size_t n = std::min(max, leftover_.size());
        Bytes out(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(n));
        leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(n));
        co_return out;
    }

    asio::awaitable<IoResult<std::size_t>> write_some(Bytes data) override {
        if (!tx_) co_return io_fail(IoKind::BrokenPipe, "stream was shut down");
        std::size_t n = data.size();
        if (n == 0) co_return std::size_t{0};
        auto r = co_await tx_->async_send(std::move(data), asio::use_awaitable);
        if (!r) co_return io_fail(IoKind::BrokenPipe, "the other end is gone");
        co_return n;
    }

    asio::awaitable<IoResult<std::size_t>> write_vectored(std::vector<Bytes> parts) override {
        Bytes all;
        for (auto& p : parts) append(all, p);
        co_return co_await write_some(std::move(all));
    }

    asio::awaitable<IoResult<void>> flush() override { co_return IoResult<void>{}; }

    asio::awaitable<IoResult<void>> shutdown() override {
        tx_.reset();
        co_return IoResult<void>{};
    }

  private:
    std::optional<Sender<Bytes>> tx_;
    Receiver<Bytes> rx_;
    Bytes leftover_;
};

}  // namespace

std::pair<std::unique_ptr<EnvStream>, std::unique_ptr<EnvStream>> make_memory_stream_pair() {
    auto [a_tx, b_rx] = make_channel<Bytes>(64);
    auto [b_tx, a_rx] = make_channel<Bytes>(64);
    return {std::make_unique<MemoryStream>(std::move(a_tx), std::move(a_rx)),
            std::make_unique<MemoryStream>(std::move(b_tx), std::move(b_rx))};
}

}  // namespace velmora::env
