// A scripted physical UDP socket for tests of the layers above the environment's socket: it
// records every transmit, answers sends from a script (success by default), and hands out
// scripted receives (an aggregate, an error, or a thrown allocation failure) in order.
#pragma once

#include <asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <new>
#include <variant>
#include <vector>

#include "core/env/udp.h"

namespace velmora::testing {

class FakeUdp final : public env::EnvUdp {
  public:
    struct Aggregate {
        Bytes bytes;
        env::RecvMeta meta;  // len is taken from bytes when left 0 and bytes are not empty
        std::size_t count = 1;
    };
    struct Throw {};
    using Receive = std::variant<Aggregate, env::IoError, Throw>;

    explicit FakeUdp(SocketAddr local, std::size_t receive_segments = env::kUdpSegments)
        : local_(local), receive_segments_(receive_segments) {}

    // Queues an aggregate of `bytes` from `from` with the given stride (0: one datagram).
    void push_aggregate(SocketAddr from, Bytes bytes, std::size_t stride = 0,
                        std::optional<env::IpAddr> dst_ip = std::nullopt) {
        env::RecvMeta m;
        m.source = from;
        m.len = bytes.size();
        m.stride = stride ? stride : bytes.size();
        m.dst_ip = dst_ip;
        push(Aggregate{std::move(bytes), m});
    }
    void push(Receive r) {
        std::lock_guard lock(mu_);
        receives_.push_back(std::move(r));
    }
    // The next sends answer these results in order; later ones succeed.
    void script_sends(std::vector<env::IoResult<void>> results) {
        std::lock_guard lock(mu_);
        for (auto& r : results) send_results_.push_back(std::move(r));
    }
    std::vector<env::Transmit> sent() {
        std::lock_guard lock(mu_);
        return sent_;
    }
    std::size_t sends() {
        std::lock_guard lock(mu_);
        return sends_;
    }
    std::size_t physical_receives() {
        std::lock_guard lock(mu_);
        return receives_made_;
    }
    // Keep no copies of what is sent (benchmarks).
    bool record = true;

    asio::awaitable<env::IoResult<void>> udp_writable() override {
        co_return env::IoResult<void>{};
    }
    env::IoResult<void> udp_try_send(const env::Transmit& t) override {
        std::lock_guard lock(mu_);
        ++sends_;
        if (!send_results_.empty()) {
            auto r = std::move(send_results_.front());
            send_results_.pop_front();
            if (!r) return r;
        }
        if (record) sent_.push_back(t);
        return {};
    }
    asio::awaitable<env::IoResult<std::size_t>> udp_recv(std::shared_ptr<env::RecvSlot>) override {
        co_return env::io_fail(env::IoKind::Unsupported, "scripted socket polls only");
    }
    env::IoResult<std::size_t> udp_try_recv(Bytes& buffer, env::RecvMeta& meta) override;
    asio::awaitable<env::IoResult<void>> udp_readable() override {
        co_return env::IoResult<void>{};
    }
    env::IoResult<SocketAddr> udp_local_addr() override { return local_; }
    std::size_t udp_max_receive_segments() override { return receive_segments_; }
    bool udp_may_fragment() override { return false; }
    env::IoResult<void> udp_send_with_hops(const env::Transmit& t, uint8_t) override {
        return udp_try_send(t);
    }
    std::size_t udp_max_gso_segments() override { return env::kUdpSegments; }
    env::UdpCounts udp_counts() override { return {}; }

  private:
    std::mutex mu_;
    SocketAddr local_;
    std::size_t receive_segments_;
    std::deque<Receive> receives_;
    std::deque<env::IoResult<void>> send_results_;
    std::vector<env::Transmit> sent_;
    std::size_t sends_ = 0;
    std::size_t receives_made_ = 0;
};

}  // namespace velmora::testing
