// A whole vault unlock (lock, store open, header, throttle, device secret, stretch, key opening,
// handle assembly) against the bare Argon2id stretch with the same parameters, in one process:
// the ratio shows how much of an unlock is anything but the stretch.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/env/real_env.h"
#include "core/vault/create.h"
#include "core/vault/stretch.h"
#include "core/vault/unlock.h"
#include "platform/crypto/argon2.h"

namespace {

using namespace velmora;
using namespace velmora::vault;

SecretBytes secret() {
    constexpr std::string_view s = "correct horse battery";
    return SecretBytes(s.begin(), s.end());
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr, T v) { out.emplace(std::move(v)); });
    io.restart();
    io.run();
    return std::move(*out);
}

void BM_VaultUnlock(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "unlock-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return state.SkipWithError("mkdtemp");
    const std::filesystem::path root(tmpl);
    asio::io_context io;
    VaultAccess access{env::new_real_env(io.get_executor()), root / "device-key",
                       crypto::kVaultArgon2, nullptr};
    if (!run(io, create_vault(root / "v", secret(), access))) {
        return state.SkipWithError("create_vault");
    }
    for (auto _ : state) {
        auto v = run(io, open_vault(root / "v", secret(), access));
        if (!v) state.SkipWithError("open_vault");
        benchmark::DoNotOptimize(v);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_VaultUnlock)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_BareStretch(benchmark::State& state) {
    const ByteArray<16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto s = secret();
    for (auto _ : state) {
        auto k = crypto::argon2id(view(s), salt, crypto::kVaultArgon2);
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(BM_BareStretch)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
