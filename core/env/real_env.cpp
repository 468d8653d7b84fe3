#include "core/env/real_env.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/fatal.h"
#include "core/env/clock.h"
#include "core/env/endpoints.h"
#include "core/env/runtime.h"

namespace velmora::env {

namespace {
std::atomic<uint64_t> g_timer_fires{0};
}  // namespace

uint64_t timer_fires() {
    return g_timer_fires.load(std::memory_order_relaxed);
}
void count_timer_fire() {
    g_timer_fires.fetch_add(1, std::memory_order_relaxed);
}

bool os_entropy(MutByteView out, std::string& error) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == out.size()) return true;
    // The older generator, over the same buffer.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "end of /dev/urandom";
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Env time (since `epoch`) of a steady-clock reading; 0 before the epoch.
Instant since(SteadyClock::time_point epoch, SteadyClock::time_point t) {
    if (t <= epoch) return {};
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
    return Instant::from_nanos(static_cast<uint64_t>(ns));
}

// epoch + t as a steady-clock instant; t must be within reach (effective deadlines are at most
// 30 years ahead of now).
SteadyClock::time_point instant_of(SteadyClock::time_point epoch, Instant t) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    auto max_secs = static_cast<uint64_t>(
        std::chrono::duration_cast<seconds>(SteadyClock::time_point::max() - epoch).count());
    if (t.s >= max_secs) fatal("Env deadline is out of range");
    return epoch + seconds(static_cast<int64_t>(t.s)) + nanoseconds(t.ns);
}

class RealEnv;

class RealQuicRuntime final : public QuicRuntime {
  public:
    RealQuicRuntime(asio::any_io_executor exec, SteadyClock::time_point epoch)
        : exec_(std::move(exec)), epoch_(epoch) {}
    Instant quic_runtime_now() override { return since(epoch_, SteadyClock::now()); }
    void quic_runtime_spawn(asio::awaitable<void> task) override {
        asio::co_spawn(exec_, std::move(task), asio::detached);
    }

  private:
    asio::any_io_executor exec_;
    SteadyClock::time_point epoch_;
};

class RealEnv final : public Env, public std::enable_shared_from_this<RealEnv> {
  public:
    RealEnv(asio::any_io_executor exec, SteadyClock::time_point epoch, EnvRng rng)
        : exec_(std::move(exec)),
          epoch_(epoch),
          rng_(std::move(rng)),
          pool_(std::make_unique<asio::thread_pool>(4)),
          provider_(std::make_shared<const TlsSuites>(TlsSuites::standard())),
          tls_(make_tls_client_config(*provider_)) {}

    ~RealEnv() override {
        pool_->stop();
        if (pool_->get_executor().running_in_this_thread()) {
            // The last handle went inside a blocking job: a pool thread cannot join itself.
            std::thread([p = std::move(pool_)] { p->join(); }).detach();
        } else {
            pool_->join();
        }
    }

    Instant env_monotonic_now() override { return since(epoch_, SteadyClock::now()); }

    uint64_t env_unix_time() override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return unix_secs_of(ts.tv_sec, ts.tv_nsec);
    }
    uint64_t env_unix_millis() override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return unix_millis_of(ts.tv_sec, ts.tv_nsec);
    }
    int32_t env_utc_offset() override { return utc_offset_at(std::time(nullptr)); }
    Duration env_uptime() override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        uint64_t ms =
            static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
        return uptime_of_millis(ms);
    }
    Duration env_timer_granularity() override { return kTimerGranularity; }

    EnvRng env_rng() override { return rng_; }

    void env_spawn(asio::awaitable<void> task) override {
        asio::co_spawn(exec_, std::move(task), asio::detached);
    }
    void env_spawn_blocking(BlockingJob job) override {
        asio::post(*pool_, [j = std::move(job)]() mutable { j(); });
    }

    asio::awaitable<void> env_sleep_until(Instant deadline) override {
        asio::steady_timer timer(exec_);
        // Armed at most 30 years ahead; an early wake (the clamp, or the runtime) re-arms.
        for (;;) {
            Instant now = env_monotonic_now();
            if (now >= deadline) break;
            timer.expires_at(instant_of(epoch_, effective_deadline(deadline, now)));
            co_await timer.async_wait(asio::use_awaitable);
        }
        count_timer_fire();
    }

    IoResult<std::shared_ptr<EnvUdp>> env_bind_udp(SocketAddr local) override {
        return bind_udp(exec_, families_, local, [self = weak_from_this()]() -> Instant {
            auto s = self.lock();
            return s ? s->env_monotonic_now() : Instant{};
        });
    }
    std::shared_ptr<QuicRuntime> env_quic_runtime() override {
        return std::make_shared<RealQuicRuntime>(exec_, epoch_);
    }
    std::vector<IpAddr> env_local_interfaces() override { return local_interfaces(); }
    std::vector<Ipv4Prefix> env_local_interfaces_all() override { return local_interfaces_all(); }
    std::shared_ptr<const TlsSuites> env_crypto_provider() override { return provider_; }
    bool env_fixed_flag() override { return true; }
    void env_noop() override {}
    IoResult<std::shared_ptr<LanBeaconSocket>> env_bind_beacon() override {
        return bind_beacon(exec_, BeaconConfig{});
    }
    asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> env_connect_stream(
        SocketAddr to) override {
        return connect_stream(exec_, tls_, to);
    }
    asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> env_open_loopback(
        uint16_t port) override {
        return open_loopback(exec_, port);
    }
    IoResult<std::unique_ptr<LoopbackListener>> env_bind_loopback(uint16_t port) override {
        return bind_loopback(exec_, port);
    }
    IoResult<std::shared_ptr<TunnelAdapter>> env_open_tunnel(std::string adapter_name) override {
        return open_tunnel(tunnel_, std::move(adapter_name));
    }
    asio::awaitable<IoResult<void>> env_ready_ok() override { co_return IoResult<void>{}; }
    IoResult<void> env_tunnel_service(std::vector<TunnelName> names) override {
        return tunnel_service_set_names(tunnel_, std::move(names));
    }

  private:
    asio::any_io_executor exec_;
    SteadyClock::time_point epoch_;
    EnvRng rng_;
    std::unique_ptr<asio::thread_pool> pool_;
    std::shared_ptr<const TlsSuites> provider_;
    std::shared_ptr<TlsClientConfig> tls_;
    UdpFamilies families_;
    TunnelServiceState tunnel_;
};

}  // namespace

EnvHandle new_real_env(asio::any_io_executor exec) {
    if (!exec) fatal("RealEnv requires an asynchronous runtime: no executor was given");
    Secret<32> seed;
    std::string error;
    if (!os_entropy(seed.mut(), error)) fatal("RealEnv OS entropy failed: " + error);
    auto epoch = SteadyClock::now();
    EnvRng rng = EnvRng::new_env_rng(seed);
    seed.wipe();
    return std::make_shared<RealEnv>(std::move(exec), epoch, std::move(rng));
}

}  // namespace velmora::env
