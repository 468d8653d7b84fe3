// env_timeout, the deadline wrapper of the core, and env_blocking, a job on the blocking pool
// whose result resumes the awaiting coroutine on its own executor.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/env/env.h"

namespace velmora::env {

// The guarded operation's value, or nullopt ("timed out") once `d` has passed. The deadline is
// the monotonic time when the wrapper first runs plus `d` (saturating: a huge duration is a
// deadline that never comes, not a stop). The guarded operation starts first and wins a tie; it
// must be cancellable (every Asio operation is), since it is cancelled at the deadline.
template <class T>
asio::awaitable<std::optional<T>> env_timeout(EnvHandle env, Duration d,
                                              asio::awaitable<T> guarded) {
    using namespace asio::experimental::awaitable_operators;
    Instant deadline = saturating_add(env->env_monotonic_now(), d);
    auto r = co_await (std::move(guarded) || env->env_sleep_until(deadline));
    if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
    co_return std::nullopt;
}

// For a guarded operation without a value: true when it completed, false when it timed out.
inline asio::awaitable<bool> env_timeout(EnvHandle env, Duration d, asio::awaitable<void> guarded) {
    using namespace asio::experimental::awaitable_operators;
    Instant deadline = saturating_add(env->env_monotonic_now(), d);
    auto r = co_await (std::move(guarded) || env->env_sleep_until(deadline));
    co_return r.index() == 0;
}

// Runs fn() as a job of the environment's blocking pool and completes with its result on the
// awaiting coroutine's own executor. fn must not throw.
template <class Fn>
auto env_blocking(EnvHandle env, Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
    using R = std::invoke_result_t<Fn&>;
    static_assert(!std::is_void_v<R>, "return a value (for example bool) from a blocking job");
    // Not a coroutine itself: the initiation runs when the caller awaits the result.
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [env = std::move(env)](auto handler, Fn f) {
            auto ex = asio::get_associated_executor(handler);
            env->env_spawn_blocking([h = std::move(handler), f = std::move(f), ex]() mutable {
                R r = f();
                asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable {
                    std::move(h)(std::move(r));
                });
            });
        },
        asio::use_awaitable, std::move(fn));
}

}  // namespace velmora::env
