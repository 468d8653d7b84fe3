#include "testing/test_env.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>

#include "core/env/clock.h"
#include "core/env/runtime.h"
#include "core/env/udp_io.h"

namespace velmora::testing {

using namespace velmora::env;

Instant TestClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

uint64_t TestClock::unix_millis() const {
    std::lock_guard lock(mu_);
    int64_t ms = static_cast<int64_t>(unix_millis_at_start_) + wall_shift_ms_ +
                 static_cast<int64_t>(now_.s * 1000 + now_.ns / 1'000'000);
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void TestClock::set_unix_millis(uint64_t ms) {
    std::lock_guard lock(mu_);
    int64_t mono_ms = static_cast<int64_t>(now_.s * 1000 + now_.ns / 1'000'000);
    wall_shift_ms_ =
        static_cast<int64_t>(ms) - static_cast<int64_t>(unix_millis_at_start_) - mono_ms;
}

void TestClock::advance(Duration d) {
    std::vector<Fire> due;
    {
        std::lock_guard lock(mu_);
        now_ = saturating_add(now_, d);
        auto end = timers_.upper_bound(now_);
        for (auto it = timers_.begin(); it != end; ++it)
            due.push_back(std::move(it->second.second));
        timers_.erase(timers_.begin(), end);
    }
    for (auto& f : due) f();
}

void TestClock::rewind(Duration d) {
    std::lock_guard lock(mu_);
    now_ = saturating_sub(now_, d);
}

std::size_t TestClock::pending_timers() const {
    std::lock_guard lock(mu_);
    return timers_.size();
}

std::optional<Instant> TestClock::next_deadline() const {
    std::lock_guard lock(mu_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
}

uint64_t TestClock::arm(Instant at, Fire fire) {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    timers_.emplace(at, std::make_pair(id, std::move(fire)));
    return id;
}

void TestClock::disarm(uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            timers_.erase(it);
            return;
        }
    }
}

std::size_t drain(asio::io_context& io) {
    std::size_t total = 0;
    for (;;) {
        io.restart();
        std::size_t n = io.poll();
        if (n == 0) break;
        total += n;
    }
    io.restart();
    return total;
}

Secret<32> test_seed(uint64_t seed) {
    Secret<32> s;
    for (int i = 0; i < 8; ++i) s[i] = static_cast<uint8_t>(seed >> (8 * i));
    return s;
}

// ---- the in-memory network ----

struct Datagram {
    Bytes bytes;
    SocketAddr from;
    std::size_t stride = 0;
};

class MemUdp;

class TestNet {
  public:
    std::mutex mu;
    std::map<SocketAddr, std::weak_ptr<MemUdp>> udp;
    std::map<SocketAddr, Sender<std::unique_ptr<EnvStream>>> streams;
    uint16_t next_port = 40000;

    uint16_t free_port(const IpAddr& ip) {
        for (;;) {
            uint16_t p = next_port++;
            if (next_port == 0) next_port = 40000;
            auto a = socket_addr(ip, p);
            if (!udp.contains(a) && !streams.contains(a)) return p;
        }
    }
};

class MemUdp final : public EnvUdp {
  public:
    MemUdp(std::shared_ptr<TestNet> net, SocketAddr local) : net_(std::move(net)), local_(local) {
        auto [tx, rx] = make_channel<Datagram>(1024);
        tx_.emplace(std::move(tx));
        rx_.emplace(std::move(rx));
    }
    ~MemUdp() override {
        std::lock_guard lock(net_->mu);
        net_->udp.erase(local_);
    }

    asio::awaitable<IoResult<void>> udp_writable() override { co_return IoResult<void>{}; }

    IoResult<void> udp_try_send(const Transmit& t) override { return send(t); }
    IoResult<void> udp_send_with_hops(const Transmit& t, uint8_t) override { return send(t); }

    asio::awaitable<IoResult<std::size_t>> udp_recv(std::shared_ptr<RecvSlot> slot) override {
        if (slot->buffers.size() != 1 || slot->meta.size() != 1 ||
            slot->buffers[0].size() < kUdpRecvSlab)
            co_return io_fail(IoKind::InvalidInput, kUdpBadRecvArgs);
        auto d = co_await rx_->async_receive(asio::use_awaitable);
        if (!d) co_return io_fail(IoKind::Other, "in-memory socket closed");
        std::memcpy(slot->buffers[0].data(), d->bytes.data(), d->bytes.size());
        RecvMeta& m = slot->meta[0];
        m = RecvMeta{};
        m.source = d->from;
        m.len = d->bytes.size();
        m.stride = d->stride ? d->stride : d->bytes.size();
        m.dst_ip = ip_of(local_);
        counts_.bytes_in += m.len;
        counts_.datagrams_in += m.len == 0 ? 1 : segment_count(m.len, m.stride);
        co_return std::size_t{1};
    }

    IoResult<std::size_t> udp_try_recv(Bytes& buffer, RecvMeta& meta) override {
        if (buffer.size() < kUdpRecvSlab) return io_fail(IoKind::InvalidInput, kUdpBadRecvArgs);
        auto d = rx_->try_receive();
        if (!d) {
            if (d.error() == ChannelError::Closed)
                return io_fail(IoKind::Other, "in-memory socket closed");
            return os_fail(EAGAIN);
        }
        std::memcpy(buffer.data(), d->bytes.data(), d->bytes.size());
        meta = RecvMeta{};
        meta.source = d->from;
        meta.len = d->bytes.size();
        meta.stride = d->stride ? d->stride : d->bytes.size();
        meta.dst_ip = ip_of(local_);
        counts_.bytes_in += meta.len;
        counts_.datagrams_in += meta.len == 0 ? 1 : segment_count(meta.len, meta.stride);
        return std::size_t{1};
    }

    asio::awaitable<IoResult<void>> udp_readable() override {
        (void)co_await rx_->async_wait_ready(asio::use_awaitable);
        co_return IoResult<void>{};
    }

    IoResult<SocketAddr> udp_local_addr() override { return local_; }
    std::size_t udp_max_receive_segments() override { return kUdpSegments; }
    bool udp_may_fragment() override { return false; }
    std::size_t udp_max_gso_segments() override { return kUdpSegments; }
    UdpCounts udp_counts() override { return counts_; }

    void deliver(Datagram d) { (void)tx_->try_send(std::move(d)); }

  private:
    IoResult<void> send(const Transmit& t) {
        // The same checks as the real socket's, so that a test passes only what the system would.
        if (!transmit_is_valid(t, local_.is_v4()))
            return io_fail(IoKind::InvalidInput, kUdpInvalidTransmit);
        std::shared_ptr<MemUdp> peer;
        {
            std::lock_guard lock(net_->mu);
            auto it = net_->udp.find(t.destination);
            if (it != net_->udp.end()) peer = it->second.lock();
        }
        counts_.bytes_out += t.contents.size();
        counts_.datagrams_out += segment_count(t.contents.size(), t.segment_size);
        // Nobody at the address: the datagram is lost, as on a real network.
        if (peer) peer->deliver(Datagram{t.contents, local_, t.segment_size.value_or(0)});
        return {};
    }

    std::shared_ptr<TestNet> net_;
    SocketAddr local_;
    std::optional<Sender<Datagram>> tx_;
    std::optional<Receiver<Datagram>> rx_;
    UdpCounts counts_;
};

namespace {

class MemAcceptor final : public LoopbackAcceptor {
  public:
    explicit MemAcceptor(std::shared_ptr<Receiver<std::unique_ptr<EnvStream>>> rx)
        : rx_(std::move(rx)) {}
    asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> accept() override {
        auto s = co_await rx_->async_receive(asio::use_awaitable);
        if (!s) co_return io_fail(IoKind::Other, "listener closed");
        co_return std::move(*s);
    }

  private:
    std::shared_ptr<Receiver<std::unique_ptr<EnvStream>>> rx_;
};

class MemListener final : public LoopbackListener {
  public:
    MemListener(uint16_t port, std::shared_ptr<Receiver<std::unique_ptr<EnvStream>>> rx)
        : port_(port), rx_(std::move(rx)) {}
    uint16_t port() const override { return port_; }
    std::unique_ptr<LoopbackAcceptor> acceptor() override {
        return std::make_unique<MemAcceptor>(rx_);
    }

  private:
    uint16_t port_;
    std::shared_ptr<Receiver<std::unique_ptr<EnvStream>>> rx_;
};

class TestQuicRuntime final : public QuicRuntime {
  public:
    TestQuicRuntime(std::shared_ptr<TestClock> clock, asio::any_io_executor exec)
        : clock_(std::move(clock)), exec_(std::move(exec)) {}
    Instant quic_runtime_now() override { return clock_->now(); }
    void quic_runtime_spawn(asio::awaitable<void> task) override {
        asio::co_spawn(exec_, std::move(task), asio::detached);
    }

  private:
    std::shared_ptr<TestClock> clock_;
    asio::any_io_executor exec_;
};

}  // namespace

// ---- TestEnv ----

TestEnv::TestEnv(asio::any_io_executor exec, std::shared_ptr<TestClock> clock,
                 std::shared_ptr<TestNet> net, uint64_t seed)
    : exec_(std::move(exec)),
      clock_(std::move(clock)),
      net_(std::move(net)),
      rng_(EnvRng::new_env_rng(test_seed(seed))) {}

std::shared_ptr<TestEnv> TestEnv::make(asio::any_io_executor exec, uint64_t seed) {
    return make(std::move(exec), std::make_shared<TestClock>(), make_net(), seed);
}

std::shared_ptr<TestEnv> TestEnv::make(asio::any_io_executor exec, std::shared_ptr<TestClock> clock,
                                       std::shared_ptr<TestNet> net, uint64_t seed) {
    return std::make_shared<TestEnv>(std::move(exec), std::move(clock), std::move(net), seed);
}

std::shared_ptr<TestNet> TestEnv::make_net() {
    return std::make_shared<TestNet>();
}

Instant TestEnv::env_monotonic_now() {
    return clock_->now();
}
uint64_t TestEnv::env_unix_time() {
    return env_unix_millis() / 1000;
}
uint64_t TestEnv::env_unix_millis() {
    int64_t ms = static_cast<int64_t>(clock_->unix_millis()) + wall_offset_ms;
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}
Duration TestEnv::env_uptime() {
    // Whole milliseconds, like the system's tick counter.
    Instant t = saturating_add(uptime_at_start, clock_->now());
    return Duration::from_millis(t.s * 1000 + t.ns / 1'000'000);
}
Duration TestEnv::env_timer_granularity() {
    return kTimerGranularity;
}

void TestEnv::env_spawn(asio::awaitable<void> task) {
    asio::co_spawn(exec_, std::move(task), asio::detached);
}

void TestEnv::env_spawn_blocking(BlockingJob job) {
    asio::post(exec_, [j = std::move(job)]() mutable { j(); });
}

asio::awaitable<void> TestEnv::env_sleep_until(Instant deadline) {
    auto clock = clock_;
    asio::steady_timer wake(exec_, asio::steady_timer::time_point::max());
    // The same rule as the real timers: armed at most 30 years ahead, re-armed when that fires.
    while (clock->now() < deadline) {
        uint64_t id =
            clock->arm(effective_deadline(deadline, clock->now()), [&wake] { wake.cancel(); });
        struct Disarm {
            TestClock& c;
            uint64_t id;
            ~Disarm() { c.disarm(id); }
        } disarm{*clock, id};
        co_await wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none)
            throw std::system_error(asio::error::operation_aborted);
        wake.expires_at(asio::steady_timer::time_point::max());
    }
    count_timer_fire();
}

IoResult<std::shared_ptr<EnvUdp>> TestEnv::env_bind_udp(SocketAddr local) {
    std::lock_guard family_lock(udp_mu_);
    auto& family = udp_families_[local.is_v4() ? 0 : 1];
    if (!family.expired()) return io_fail(IoKind::AddrInUse, kUdpFamilyInUse);
    if (host) {
        auto bound = host->host_bind_udp(local);
        if (bound) family = *bound;
        return bound;
    }
    std::lock_guard lock(net_->mu);
    if (local.port == 0) local.port = net_->free_port(ip_of(local));
    auto it = net_->udp.find(local);
    if (it != net_->udp.end() && !it->second.expired())
        return io_fail(IoKind::AddrInUse, kUdpFamilyInUse);
    auto s = std::make_shared<MemUdp>(net_, local);
    net_->udp[local] = s;
    family = s;
    return std::shared_ptr<EnvUdp>(s);
}

std::shared_ptr<QuicRuntime> TestEnv::env_quic_runtime() {
    return std::make_shared<TestQuicRuntime>(clock_, exec_);
}

std::shared_ptr<const TlsSuites> TestEnv::env_crypto_provider() {
    return std::make_shared<const TlsSuites>(TlsSuites::standard());
}

IoResult<std::shared_ptr<LanBeaconSocket>> TestEnv::env_bind_beacon() {
    if (host) return host->host_bind_beacon();
    return io_fail(IoKind::Unsupported, "TestEnv has no LAN beacon socket");
}

Receiver<std::unique_ptr<EnvStream>> TestEnv::listen_stream(SocketAddr at) {
    auto [tx, rx] = make_channel<std::unique_ptr<EnvStream>>(64);
    std::lock_guard lock(net_->mu);
    net_->streams.insert_or_assign(at, std::move(tx));
    return std::move(rx);
}

asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> TestEnv::env_connect_stream(SocketAddr to) {
    if (host) co_return host->host_connect_stream(to);
    std::optional<Sender<std::unique_ptr<EnvStream>>> server;
    {
        std::lock_guard lock(net_->mu);
        auto it = net_->streams.find(to);
        if (it != net_->streams.end()) server.emplace(it->second);
    }
    if (!server) co_return os_fail(ECONNREFUSED);
    auto [mine, theirs] = make_memory_stream_pair();
    if (server->try_send(std::move(theirs)) != SendStatus::Sent) co_return os_fail(ECONNREFUSED);
    co_return std::move(mine);
}

asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> TestEnv::env_open_loopback(uint16_t port) {
    SocketAddr to = SocketAddr::v4({127, 0, 0, 1}, port);
    co_return co_await env_connect_stream(to);
}

IoResult<std::unique_ptr<LoopbackListener>> TestEnv::env_bind_loopback(uint16_t port) {
    SocketAddr at = SocketAddr::v4({127, 0, 0, 1}, port);
    {
        std::lock_guard lock(net_->mu);
        if (port == 0)
            at.port = net_->free_port(ip_of(at));
        else if (net_->streams.contains(at))
            return os_fail(EADDRINUSE);
    }
    auto rx = std::make_shared<Receiver<std::unique_ptr<EnvStream>>>(listen_stream(at));
    return std::unique_ptr<LoopbackListener>(std::make_unique<MemListener>(at.port, std::move(rx)));
}

IoResult<std::shared_ptr<TunnelAdapter>> TestEnv::env_open_tunnel(std::string name) {
    return open_tunnel(tunnel, std::move(name));
}

asio::awaitable<IoResult<void>> TestEnv::env_ready_ok() {
    co_return IoResult<void>{};
}

IoResult<void> TestEnv::env_tunnel_service(std::vector<TunnelName> names) {
    return tunnel_service_set_names(tunnel, std::move(names));
}

}  // namespace velmora::testing
