// ML-KEM-768 against the classic half of a hybrid handshake: one X25519 shared-secret
// computation is the baseline; read each ML-KEM figure as a multiple of it.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "platform/crypto/mlkem.h"

namespace {

using namespace velmora;
using namespace velmora::crypto;

Secret<64> bench_seed() {
    Secret<64> seed;
    for (std::size_t i = 0; i < 64; ++i) seed[i] = static_cast<uint8_t>(3 * i + 11);
    return seed;
}

void BM_X25519SharedSecret(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
    unsigned char secret[crypto_scalarmult_SCALARBYTES];
    unsigned char peer_secret[crypto_scalarmult_SCALARBYTES];
    unsigned char peer[crypto_scalarmult_BYTES];
    unsigned char shared[crypto_scalarmult_BYTES];
    randombytes_buf(secret, sizeof secret);
    randombytes_buf(peer_secret, sizeof peer_secret);
    crypto_scalarmult_base(peer, peer_secret);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto_scalarmult(shared, secret, peer));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_X25519SharedSecret);

void BM_MlKem768KeyGen(benchmark::State& state) {
    const auto seed = bench_seed();
    for (auto _ : state) {
        auto kp = mlkem768_keygen(seed);
        benchmark::DoNotOptimize(kp.encaps_key.data());
    }
}
BENCHMARK(BM_MlKem768KeyGen);

void BM_MlKem768Encaps(benchmark::State& state) {
    const auto kp = mlkem768_keygen(bench_seed());
    Secret<32> m;
    m[0] = 1;
    for (auto _ : state) {
        auto enc = mlkem768_encaps(kp.encaps_key, m);
        benchmark::DoNotOptimize(enc->ciphertext.data());
    }
}
BENCHMARK(BM_MlKem768Encaps);

void BM_MlKem768Decaps(benchmark::State& state) {
    const auto kp = mlkem768_keygen(bench_seed());
    Secret<32> m;
    m[0] = 1;
    const auto enc = mlkem768_encaps(kp.encaps_key, m);
    for (auto _ : state) {
        auto k = mlkem768_decaps(view(kp.decaps_key), enc->ciphertext);
        benchmark::DoNotOptimize(k->data());
    }
}
BENCHMARK(BM_MlKem768Decaps);

}  // namespace
