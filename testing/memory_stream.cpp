#include "testing/memory_stream.h"

#include <algorithm>
#include <asio/use_awaitable.hpp>

namespace velmora::testing {

using namespace net::frames;

MemoryPipe::MemoryPipe() : bell_(make_channel<std::monostate>(1)) {}

void MemoryPipe::ring() {
    (void)bell_.first.try_send(std::monostate{});
}

void MemoryPipe::fail_reads(std::string text) {
    read_error_ = std::move(text);
    ring();
}

namespace {

class MemorySend final : public SendHalf {
  public:
    explicit MemorySend(std::shared_ptr<MemoryPipe> p) : p_(std::move(p)) {}
    ~MemorySend() override {
        p_->finished_ = true;  // a released end reads as the end of the stream
        p_->ring();
    }

    asio::awaitable<StreamResult<std::size_t>> write_some(Bytes data) override {
        if (p_->write_error_) co_return std::unexpected(StreamError{*p_->write_error_});
        if (p_->stop_code_)
            co_return std::unexpected(
                StreamError{"stopped by the peer with code " + std::to_string(*p_->stop_code_)});
        if (p_->finished_) co_return std::unexpected(StreamError{"stream closed"});
        p_->buf_.insert(p_->buf_.end(), data.begin(), data.end());
        p_->ring();
        co_return data.size();
    }

    asio::awaitable<StreamResult<void>> finish() override {
        if (p_->write_error_) co_return std::unexpected(StreamError{*p_->write_error_});
        p_->finished_ = true;
        p_->ring();
        co_return StreamResult<void>{};
    }

  private:
    std::shared_ptr<MemoryPipe> p_;
};

class MemoryRecv final : public RecvHalf {
  public:
    explicit MemoryRecv(std::shared_ptr<MemoryPipe> p) : p_(std::move(p)) {}

    asio::awaitable<StreamResult<Bytes>> read_some(std::size_t max) override {
        p_->largest_read_ = std::max(p_->largest_read_, max);
        for (;;) {
            if (p_->read_error_) co_return std::unexpected(StreamError{*p_->read_error_});
            if (!p_->buf_.empty()) {
                const std::size_t n = std::min({max, p_->chunk_, p_->buf_.size()});
                Bytes out(p_->buf_.begin(), p_->buf_.begin() + static_cast<std::ptrdiff_t>(n));
                p_->buf_.erase(p_->buf_.begin(), p_->buf_.begin() + static_cast<std::ptrdiff_t>(n));
                co_return out;
            }
            if (p_->finished_) co_return Bytes{};
            auto rung = co_await p_->bell_.second.async_receive(asio::use_awaitable);
            if (!rung && rung.error() == ChannelError::Cancelled)
                co_return std::unexpected(StreamError{"read cancelled"});
        }
    }

    void stop(uint64_t code) override {
        p_->stop_code_ = code;
        p_->buf_.clear();
    }

  private:
    std::shared_ptr<MemoryPipe> p_;
};

class MemoryConnection final : public PeerConnection {
  public:
    MemoryConnection(wire::WireRev rev, Sender<StreamPair> to_peer, Receiver<StreamPair> incoming)
        : rev_(rev), to_peer_(std::move(to_peer)), incoming_(std::move(incoming)) {}

    asio::awaitable<StreamResult<StreamPair>> open_stream() override {
        MemoryStream s = make_memory_stream();
        if (to_peer_.try_send(std::move(s.b)) != SendStatus::Sent)
            co_return std::unexpected(StreamError{"connection lost"});
        co_return std::move(s.a);
    }

    asio::awaitable<StreamResult<StreamPair>> accept_stream() override {
        auto r = co_await incoming_.async_receive(asio::use_awaitable);
        if (!r) co_return std::unexpected(StreamError{"connection lost"});
        co_return std::move(*r);
    }

    wire::WireRev wire_rev() const override { return rev_; }

  private:
    wire::WireRev rev_;
    Sender<StreamPair> to_peer_;
    Receiver<StreamPair> incoming_;
};

}  // namespace

MemoryStream make_memory_stream() {
    auto ab = std::make_shared<MemoryPipe>();
    auto ba = std::make_shared<MemoryPipe>();
    MemoryStream s;
    s.a = StreamPair{std::make_shared<MemorySend>(ab), std::make_shared<MemoryRecv>(ba)};
    s.b = StreamPair{std::make_shared<MemorySend>(ba), std::make_shared<MemoryRecv>(ab)};
    s.a_to_b = ab;
    s.b_to_a = ba;
    return s;
}

std::pair<std::shared_ptr<PeerConnection>, std::shared_ptr<PeerConnection>> make_memory_connection(
    wire::WireRev rev) {
    auto [to_b, b_in] = make_channel<StreamPair>(64);
    auto [to_a, a_in] = make_channel<StreamPair>(64);
    auto a = std::make_shared<MemoryConnection>(rev, std::move(to_b), std::move(a_in));
    auto b = std::make_shared<MemoryConnection>(rev, std::move(to_a), std::move(b_in));
    return {a, b};
}

}  // namespace velmora::testing
