// The Argon2id stretch of a vault secret. It needs 64 MiB and runs only on blocking threads; at
// most kMaxStretches run at once in the process, so a burst of unlock attempts cannot exhaust
// memory.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/secret.h"
#include "core/env/env.h"
#include "core/vault/error.h"
#include "platform/crypto/argon2.h"

namespace velmora::vault {

inline constexpr int kMaxStretches = 2;
inline constexpr std::string_view kStretchStopped = "Argon2 worker stopped";

// Blocks the calling thread (and waits for a free stretch slot). A secret of 2^32 bytes or
// more, or a refusal of the primitive, is `Corrupt`.
VaultResult<Secret<32>> stretch_passphrase_alt(ByteView secret, const ByteArray<16>& salt,
                                               const crypto::Argon2Params& params);
// Runs fn() as a job of the environment's blocking pool and resumes the awaiting coroutine on
// its own executor with the result; when the pool drops the job without running it (a pool
// shut down), the awaiting side gets stopped() instead of waiting forever.
template <class Fn, class Stopped>
auto blocking_or_stopped(env::EnvHandle env, Fn fn, Stopped stopped)
    -> asio::awaitable<std::invoke_result_t<Fn&>> {
    using R = std::invoke_result_t<Fn&>;
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [env = std::move(env)](auto handler, Fn f, Stopped s) {
            using H = decltype(handler);
            using Ex = decltype(asio::get_associated_executor(handler));
            Ex ex = asio::get_associated_executor(handler);
            struct Job {
                std::optional<H> h;
                Fn f;
                Stopped s;
                Ex exec;
                void answer(R r) {
                    asio::post(exec, [h = std::move(*h), r = std::move(r)]() mutable {
                        std::move(h)(std::move(r));
                    });
                    h.reset();
                }
                ~Job() {
                    if (h) answer(s());
                }
            };
            std::unique_ptr<Job> job(
                new Job{std::optional<H>(std::move(handler)), std::move(f), std::move(s), ex});
            env->env_spawn_blocking([j = std::move(job)]() mutable { j->answer(j->f()); });
        },
        asio::use_awaitable, std::move(fn), std::move(stopped));
}

VaultError stretch_stopped_error();

// The same stretch as a job of the environment's blocking pool.
asio::awaitable<VaultResult<Secret<32>>> run_key_stretch(env::EnvHandle env, SecretBytes secret,
                                                         ByteArray<16> salt,
                                                         crypto::Argon2Params params);

// The most stretches that ever ran at once in this process (tests of the bound).
int stretch_peak();
// Stretches started in this process so far.
uint64_t stretch_count();
void reset_stretch_peak();

}  // namespace velmora::vault
