// The deterministic environment every subsystem tests through: manual monotonic and wall clocks,
// the real EnvRng from a fixed seed, timers that fire when the test advances the clock, and an
// in-memory network of datagram sockets and byte streams. See testing/README.md.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/channel.h"
#include "core/env/env.h"
#include "core/env/stream.h"
#include "core/env/tunnel.h"
#include "core/env/udp.h"

namespace velmora::testing {

// One manual clock and timer queue; TestEnvs that share it see the same time.
class TestClock {
  public:
    explicit TestClock(uint64_t unix_millis_at_start = kDefaultUnixMillis)
        : unix_millis_at_start_(unix_millis_at_start) {}

    // 2027-01-15T08:00:00Z: after the clock floor of the relay client.
    static constexpr uint64_t kDefaultUnixMillis = 1'800'000'000'000;

    Instant now() const;
    uint64_t unix_millis() const;
    // Moves both clocks forward and fires every timer whose deadline has come, in deadline
    // order. Their coroutines resume when the io_context runs next (see drain()).
    void advance(Duration d);
    // Moves the monotonic clock back (no timer fires): for tests of components that must notice
    // a clock that ran backwards. Nothing else should ever call it.
    void rewind(Duration d);
    // Makes the wall clock jump (forward or back) without moving the monotonic clock.
    void set_unix_millis(uint64_t ms);
    std::size_t pending_timers() const;
    // The earliest armed deadline (the re-arm point of a far timer, not its requested one).
    std::optional<Instant> next_deadline() const;

    // Used by TestEnv's sleeps: a timer waits for `fire` to be called at its deadline.
    using Fire = std::function<void()>;
    uint64_t arm(Instant at, Fire fire);
    void disarm(uint64_t id);

  private:
    mutable std::mutex mu_;
    Instant now_{};
    uint64_t unix_millis_at_start_;
    int64_t wall_shift_ms_ = 0;
    uint64_t next_id_ = 1;
    std::multimap<Instant, std::pair<uint64_t, Fire>> timers_;
};

// Runs every ready handler of `io` until none is left (no waiting: timers of a TestEnv only fire
// through TestClock::advance).
std::size_t drain(asio::io_context& io);

// The in-memory network of TestEnvs: datagram sockets and stream listeners by address.
class TestNet;

// The network of a TestEnv that is a host of a simulated network (testing/sim_net.h): its
// datagram binds and stream connects go there instead of to the flat TestNet.
class TestNetworkHost {
  public:
    virtual ~TestNetworkHost() = default;
    virtual env::IoResult<std::shared_ptr<env::EnvUdp>> host_bind_udp(SocketAddr local) = 0;
    virtual env::IoResult<std::unique_ptr<env::EnvStream>> host_connect_stream(SocketAddr to) = 0;
    virtual env::IoResult<std::shared_ptr<env::LanBeaconSocket>> host_bind_beacon() = 0;
};

class TestEnv final : public env::Env, public std::enable_shared_from_this<TestEnv> {
  public:
    // A TestEnv on `exec` with its own clock and network.
    static std::shared_ptr<TestEnv> make(asio::any_io_executor exec, uint64_t seed = 0);
    // Several TestEnvs sharing one clock and one network (each node of a test world).
    static std::shared_ptr<TestEnv> make(asio::any_io_executor exec,
                                         std::shared_ptr<TestClock> clock,
                                         std::shared_ptr<TestNet> net, uint64_t seed);
    static std::shared_ptr<TestNet> make_net();

    TestClock& clock() { return *clock_; }
    std::shared_ptr<TestClock> shared_clock() { return clock_; }
    std::shared_ptr<TestNet> net() { return net_; }
    void advance(Duration d) { clock_->advance(d); }

    // Settings the real environment reads from the system.
    int32_t utc_offset = 0;
    Duration uptime_at_start{3600, 0};
    std::vector<env::IpAddr> local_addresses;
    std::vector<env::Ipv4Prefix> local_prefixes;
    // This node's address on the in-memory network (what a peer dials).
    env::IpAddr address = env::Ipv4Addr{{127, 0, 0, 1}};
    // The tunnel service as the test sets it up (tunnel.client = a fake client).
    env::TunnelServiceState tunnel;
    // This host's wall clock runs this far ahead of the shared one (negative: behind).
    int64_t wall_offset_ms = 0;
    // Set by SimNet::add_host: the simulated network this environment's endpoints live on.
    std::shared_ptr<TestNetworkHost> host;

    // A stream server at `at` on the network: connects by env_connect_stream (and, at 127.0.0.1,
    // env_open_loopback) arrive here as the server's end of an in-memory stream pair.
    Receiver<std::unique_ptr<env::EnvStream>> listen_stream(SocketAddr at);

    Instant env_monotonic_now() override;
    uint64_t env_unix_time() override;
    uint64_t env_unix_millis() override;
    int32_t env_utc_offset() override { return utc_offset; }
    Duration env_uptime() override;
    Duration env_timer_granularity() override;
    env::EnvRng env_rng() override { return rng_; }
    void env_spawn(asio::awaitable<void> task) override;
    // Runs the job on the test's executor, so that it stays deterministic.
    void env_spawn_blocking(env::BlockingJob job) override;
    asio::awaitable<void> env_sleep_until(Instant deadline) override;
    env::IoResult<std::shared_ptr<env::EnvUdp>> env_bind_udp(SocketAddr local) override;
    std::shared_ptr<env::QuicRuntime> env_quic_runtime() override;
    std::vector<env::IpAddr> env_local_interfaces() override { return local_addresses; }
    std::vector<env::Ipv4Prefix> env_local_interfaces_all() override { return local_prefixes; }
    std::shared_ptr<const env::TlsSuites> env_crypto_provider() override;
    bool env_fixed_flag() override { return true; }
    void env_noop() override {}
    env::IoResult<std::shared_ptr<env::LanBeaconSocket>> env_bind_beacon() override;
    asio::awaitable<env::IoResult<std::unique_ptr<env::EnvStream>>> env_connect_stream(
        SocketAddr to) override;
    asio::awaitable<env::IoResult<std::unique_ptr<env::EnvStream>>> env_open_loopback(
        uint16_t port) override;
    env::IoResult<std::unique_ptr<env::LoopbackListener>> env_bind_loopback(uint16_t port) override;
    env::IoResult<std::shared_ptr<env::TunnelAdapter>> env_open_tunnel(std::string name) override;
    asio::awaitable<env::IoResult<void>> env_ready_ok() override;
    env::IoResult<void> env_tunnel_service(std::vector<env::TunnelName> names) override;

    TestEnv(asio::any_io_executor exec, std::shared_ptr<TestClock> clock,
            std::shared_ptr<TestNet> net, uint64_t seed);

  private:
    asio::any_io_executor exec_;
    std::shared_ptr<TestClock> clock_;
    std::shared_ptr<TestNet> net_;
    env::EnvRng rng_;
    // One serving socket per address family, as the real environment allows.
    std::mutex udp_mu_;
    std::weak_ptr<env::EnvUdp> udp_families_[2];
};

// The seed a TestEnv's EnvRng is built from: the number little-endian in the first 8 bytes.
Secret<32> test_seed(uint64_t seed);

}  // namespace velmora::testing
