// The one interface through which the core reads clocks, draws random bytes, sleeps, starts work
// and opens operating-system endpoints. RealEnv (real_env.h) runs on Asio; TestEnv
// (testing/test_env.h) runs on a manual clock.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "core/env/env_rng.h"
#include "core/env/io_error.h"
#include "core/env/net_addr.h"

namespace velmora::env {

class EnvUdp;
class LanBeaconSocket;
class EnvStream;
class LoopbackListener;
class TunnelAdapter;
struct QuicRuntime;
struct TlsSuites;

// One entry of the tunnel's table of peer names handed to the tunnel service.
struct TunnelName {
    std::string name;
    IpAddr address;
};

// (IPv4 address, on-link prefix length 1..30)
using Ipv4Prefix = std::pair<Ipv4Addr, uint8_t>;

using BlockingJob = std::move_only_function<void()>;

class Env {
  public:
    virtual ~Env() = default;

    // Clocks.
    virtual Instant env_monotonic_now() = 0;  // since the environment's epoch
    virtual uint64_t env_unix_time() = 0;     // 0 before 1970
    virtual uint64_t env_unix_millis() = 0;   // 0 before 1970
    virtual int32_t env_utc_offset() = 0;     // seconds east of UTC, daylight saving included
    virtual Duration env_uptime() = 0;        // since the system started, whole milliseconds
    virtual Duration env_timer_granularity() = 0;

    virtual EnvRng env_rng() = 0;

    // Work: a detached task on the environment's executor; a job on the blocking pool.
    virtual void env_spawn(asio::awaitable<void> task) = 0;
    virtual void env_spawn_blocking(BlockingJob job) = 0;
    // Completes when the monotonic clock has reached `deadline`, never earlier; counts one
    // timer fire (timer_fires) when it completes.
    virtual asio::awaitable<void> env_sleep_until(Instant deadline) = 0;

    // Endpoints.
    virtual IoResult<std::shared_ptr<EnvUdp>> env_bind_udp(SocketAddr local) = 0;
    virtual std::shared_ptr<QuicRuntime> env_quic_runtime() = 0;
    virtual std::vector<IpAddr> env_local_interfaces() = 0;
    virtual std::vector<Ipv4Prefix> env_local_interfaces_all() = 0;
    virtual std::shared_ptr<const TlsSuites> env_crypto_provider() = 0;
    // Always true: the node reads it once while opening a vault and keeps the answer in a flag
    // of the direct-message engine's tables, which the table loader leaves false.
    virtual bool env_fixed_flag() = 0;
    // Does nothing and answers nothing; it holds its place in the table of operations, which
    // every environment implements whole, and no caller of today's node depends on it.
    virtual void env_noop() = 0;
    virtual IoResult<std::shared_ptr<LanBeaconSocket>> env_bind_beacon() = 0;
    virtual asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> env_connect_stream(
        SocketAddr to) = 0;
    virtual asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> env_open_loopback(
        uint16_t port) = 0;
    virtual IoResult<std::unique_ptr<LoopbackListener>> env_bind_loopback(uint16_t port) = 0;
    virtual IoResult<std::shared_ptr<TunnelAdapter>> env_open_tunnel(std::string adapter_name) = 0;
    // Completes at once with success: for callers that await an operation where there is
    // nothing to wait for.
    virtual asio::awaitable<IoResult<void>> env_ready_ok() = 0;
    virtual IoResult<void> env_tunnel_service(std::vector<TunnelName> names) = 0;
};

using EnvHandle = std::shared_ptr<Env>;

// Completed environment sleeps in this process, never reset (reported as "timerFires").
uint64_t timer_fires();
void count_timer_fire();

}  // namespace velmora::env
