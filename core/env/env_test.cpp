#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/channel.h"
#include "core/env/clock.h"
#include "core/env/real_env.h"
#include "core/env/runtime.h"
#include "core/env/timeout.h"
#include "testing/test_env.h"

namespace velmora::env {
namespace {

using velmora::testing::drain;
using velmora::testing::TestEnv;

constexpr uint64_t kYear = 365 * 86'400;

TEST(Clock, WallClockEdges) {
    struct Case {
        int64_t sec, nsec;
        uint64_t secs, millis;
    } cases[] = {
        {0, 999'999'900, 0, 999},  // 1970-01-01 00:00:00.9999999
        {-1, 999'999'999, 0, 0},   // before 1970
        {-86'400, 0, 0, 0},
        {1'800'000'000, 123'456'789, 1'800'000'000, 1'800'000'000'123},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_secs_of(c.sec, c.nsec), c.secs) << c.sec;
        EXPECT_EQ(unix_millis_of(c.sec, c.nsec), c.millis) << c.sec;
    }
}

TEST(Clock, UtcOffsetFollowsTheZoneAndDaylightSaving) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // Central European time without needing the zone database: UTC+1, UTC+2 in summer.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(utc_offset_at(1'783'000'000), 7200);  // 2026-07-02, summer time
    EXPECT_EQ(utc_offset_at(1'768'000'000), 3600);  // 2026-01-09, standard time
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(utc_offset_at(1'783'000'000), -18000);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Clock, UptimeAndGranularity) {
    EXPECT_EQ(uptime_of_millis(1'234'567), (Duration{1234, 567'000'000}));
    EXPECT_EQ(kTimerGranularity, (Duration{0, 16'000'000}));
}

TEST(Time, SaturatingAndCheckedArithmetic) {
    EXPECT_EQ(saturating_add({5, 999'999'999}, Duration::from_millis(1)), (Instant{6, 999'999}));
    EXPECT_EQ(saturating_add(Instant::max(), {0, 1}), Instant::max());
    EXPECT_FALSE(checked_add({UINT64_MAX, 999'999'999}, {0, 1}).has_value());
    EXPECT_EQ(saturating_sub({1, 0}, {2, 0}), Duration{});
    EXPECT_EQ(saturating_sub({2, 100}, {1, 200}), (Duration{0, 999'999'900}));
}

TEST(Timer, EffectiveDeadlineIsClampedToThirtyYears) {
    Instant now{1000, 5};
    EXPECT_EQ(effective_deadline({2000, 0}, now), (Instant{2000, 0}));
    EXPECT_EQ(effective_deadline({1000 + 100 * kYear, 0}, now),
              (Instant{1000 + kTimerClampSecs, 5}));
    EXPECT_EQ(effective_deadline(Instant::max(), now), (Instant{1000 + kTimerClampSecs, 5}));
    EXPECT_EQ(kTimerClampSecs, 30 * kYear);
}

struct Flag {
    bool done = false;
};

asio::awaitable<void> sleep_then_mark(EnvHandle env, Instant deadline, std::shared_ptr<Flag> f) {
    co_await env->env_sleep_until(deadline);
    f->done = true;
}

TEST(Timer, NeverEarlyAndCountsOneFire) {
    asio::io_context io;
    auto env = TestEnv::make(io.get_executor());
    auto f = std::make_shared<Flag>();
    uint64_t fires = timer_fires();
    asio::co_spawn(io, sleep_then_mark(env, {10, 0}, f), asio::detached);
    drain(io);
    env->advance({9, 999'999'999});
    drain(io);
    EXPECT_FALSE(f->done);
    EXPECT_EQ(timer_fires(), fires);
    env->advance({0, 1});
    drain(io);
    EXPECT_TRUE(f->done);
    EXPECT_EQ(timer_fires(), fires + 1);
    EXPECT_EQ(env->clock().pending_timers(), 0u);

    // A deadline already passed completes at once, and counts.
    auto g = std::make_shared<Flag>();
    asio::co_spawn(io, sleep_then_mark(env, {1, 0}, g), asio::detached);
    drain(io);
    EXPECT_TRUE(g->done);
    EXPECT_EQ(timer_fires(), fires + 2);
}

TEST(Timer, AHundredYearDeadlineReArmsInsteadOfCompleting) {
    asio::io_context io;
    auto env = TestEnv::make(io.get_executor());
    auto f = std::make_shared<Flag>();
    asio::co_spawn(io, sleep_then_mark(env, {100 * kYear, 0}, f), asio::detached);
    drain(io);
    EXPECT_EQ(env->clock().next_deadline(), (Instant{kTimerClampSecs, 0}));
    env->advance({30 * kYear, 0});
    drain(io);
    EXPECT_FALSE(f->done);
    EXPECT_EQ(env->clock().next_deadline(), (Instant{60 * kYear, 0}));
    env->advance({70 * kYear, 0});
    drain(io);
    EXPECT_TRUE(f->done);
    // The largest deadline never stops the process: it only ever re-arms.
    auto g = std::make_shared<Flag>();
    asio::co_spawn(io, sleep_then_mark(env, Instant::max(), g), asio::detached);
    drain(io);
    env->advance({40 * kYear, 0});
    drain(io);
    EXPECT_FALSE(g->done);
    EXPECT_EQ(env->clock().pending_timers(), 1u);
}

asio::awaitable<int> never(std::shared_ptr<Receiver<int>> rx) {
    auto r = co_await rx->async_receive(asio::use_awaitable);
    co_return r ? *r : -1;
}

asio::awaitable<int> ready_now() {
    co_return 42;
}

struct Outcome {
    bool finished = false;
    std::optional<int> value;
};

asio::awaitable<void> run_timeout(EnvHandle env, Duration d, asio::awaitable<int> guarded,
                                  std::shared_ptr<Outcome> out) {
    out->value = co_await env_timeout(env, d, std::move(guarded));
    out->finished = true;
}

TEST(Timeout, CountsFromItsFirstRunAndTheGuardedValueWinsATie) {
    asio::io_context io;
    auto env = TestEnv::make(io.get_executor());
    auto [tx, rx0] = make_channel<int>(1);
    auto rx = std::make_shared<Receiver<int>>(std::move(rx0));

    // Made now, first run 10 seconds later: it still waits its whole 5 seconds.
    auto out = std::make_shared<Outcome>();
    auto wrapper = run_timeout(env, {5, 0}, never(rx), out);
    env->advance({10, 0});
    asio::co_spawn(io, std::move(wrapper), asio::detached);
    drain(io);
    env->advance({4, 999'999'999});
    drain(io);
    EXPECT_FALSE(out->finished);
    env->advance({0, 1});
    drain(io);
    EXPECT_TRUE(out->finished);
    EXPECT_FALSE(out->value.has_value());

    // Duration 0 with a value ready at once: the value.
    auto zero = std::make_shared<Outcome>();
    asio::co_spawn(io, run_timeout(env, {}, ready_now(), zero), asio::detached);
    drain(io);
    EXPECT_TRUE(zero->finished);
    EXPECT_EQ(zero->value, 42);
}

TEST(Timeout, AValueBeforeTheDeadlineReleasesTheSleepWithoutAFire) {
    asio::io_context io;
    auto env = TestEnv::make(io.get_executor());
    auto [tx, rx0] = make_channel<int>(1);
    auto rx = std::make_shared<Receiver<int>>(std::move(rx0));
    uint64_t fires = timer_fires();
    auto out = std::make_shared<Outcome>();
    asio::co_spawn(io, run_timeout(env, {60, 0}, never(rx), out), asio::detached);
    drain(io);
    EXPECT_EQ(env->clock().pending_timers(), 1u);
    ASSERT_EQ(tx.try_send(7), SendStatus::Sent);
    drain(io);
    EXPECT_TRUE(out->finished);
    EXPECT_EQ(out->value, 7);
    EXPECT_EQ(env->clock().pending_timers(), 0u);
    EXPECT_EQ(timer_fires(), fires);
}

TEST(TestEnvClocks, WallClockFollowsTheMonotonicClockAndCanJump) {
    asio::io_context io;
    auto env = TestEnv::make(io.get_executor());
    uint64_t start = env->env_unix_millis();
    env->advance({2, 500'000'000});
    EXPECT_EQ(env->env_unix_millis(), start + 2500);
    EXPECT_EQ(env->env_unix_time(), (start + 2500) / 1000);
    env->clock().set_unix_millis(1000);
    EXPECT_EQ(env->env_unix_time(), 1u);
    EXPECT_EQ(env->env_monotonic_now(), (Instant{2, 500'000'000}));
    EXPECT_EQ(env->env_uptime(), (Duration{3602, 500'000'000}));
}

TEST(RealEnv, ClocksFlagsAndOneRandomStream) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    EXPECT_TRUE(env->env_fixed_flag());
    env->env_noop();
    EXPECT_EQ(env->env_timer_granularity(), (Duration{0, 16'000'000}));
    Instant a = env->env_monotonic_now();
    Instant b = env->env_monotonic_now();
    EXPECT_LE(a, b);
    EXPECT_GT(env->env_unix_time(), 1'700'000'000u);
    EXPECT_GT(env->env_uptime(), Duration{});
    auto r1 = env->env_rng();
    auto r2 = env->env_rng();
    auto x = random_bytes32(r1);
    auto y = random_bytes32(r2);
    EXPECT_NE(x, y);
    EXPECT_EQ(r1.consumed(), 64u);
    auto rt = env->env_quic_runtime();
    int fd = ::dup(0);
    auto refused = rt->quic_runtime_wrap_socket(fd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoKind::Unsupported);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
}

asio::awaitable<void> real_sleep_and_block(EnvHandle env, std::shared_ptr<Outcome> out) {
    Instant deadline = saturating_add(env->env_monotonic_now(), Duration::from_millis(2));
    co_await env->env_sleep_until(deadline);
    bool on_time = env->env_monotonic_now() >= deadline;
    auto ready = co_await env->env_ready_ok();
    auto tid = std::this_thread::get_id();
    int v = co_await env_blocking(env, [tid] { return std::this_thread::get_id() != tid ? 5 : 0; });
    out->value = on_time && ready.has_value() ? v : -1;
    out->finished = true;
}

TEST(RealEnv, SleepsNeverEarlyAndBlockingJobsAnswerOnTheCallersThread) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    auto out = std::make_shared<Outcome>();
    asio::co_spawn(io, real_sleep_and_block(env, out), asio::detached);
    io.run();
    EXPECT_TRUE(out->finished);
    EXPECT_EQ(out->value, 5);  // the job ran on a pool thread
}

asio::awaitable<void> far_sleep_under_timeout(EnvHandle env, std::shared_ptr<Outcome> out) {
    bool completed =
        co_await env_timeout(env, Duration::from_millis(1), env->env_sleep_until(Instant::max()));
    out->value = completed ? 1 : 0;
    out->finished = true;
}

TEST(RealEnv, TheLargestDeadlineNeitherStopsTheProcessNorCompletes) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    auto out = std::make_shared<Outcome>();
    uint64_t fires = timer_fires();
    asio::co_spawn(io, far_sleep_under_timeout(env, out), asio::detached);
    io.run();
    EXPECT_TRUE(out->finished);
    EXPECT_EQ(out->value, 0);             // the 1 ms timeout won
    EXPECT_EQ(timer_fires(), fires + 1);  // only the timeout's sleep completed
}

TEST(RealEnvDeathTest, NoRuntimeIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(new_real_env(asio::any_io_executor{}), "RealEnv requires an asynchronous runtime");
}

}  // namespace
}  // namespace velmora::env
