// Sealing and opening a 64 MiB blob (every segment sealed, hashed into the index, checked against
// it and opened) against raw XChaCha20-Poly1305 sealing and opening the same bytes as one message.
// `x_raw` is the blob round trip's time over the raw round trip's, measured in one run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/blob/blob.h"
#include "platform/crypto/aead.h"

namespace {

using namespace velmora;

constexpr std::size_t kSize = std::size_t{64} << 20;

Secret<32> bench_key() {
    ByteArray<32> k{};
    k.fill(0x42);
    return Secret<32>(k);
}

// The sealed blob goes back to back into one buffer, as into its file, and opens into another.
bool blob_round_trip(const Bytes& data, const Secret<32>& key, Bytes& sealed, Bytes& plain) {
    auto sealer = blob::BlobSealer::start(key, data.size());
    const uint32_t n = blob::segment_count(data.size());
    for (uint32_t i = 0; i < n; ++i) {
        const std::size_t len = blob::segment_plain_len(data.size(), i);
        const ByteView part(data.data() + std::size_t{i} * blob::kSegmentPlainBytes, len);
        sealer->seal_segment_into(
            part, MutByteView(sealed.data() + std::size_t{i} * blob::kSegmentSealedBytes,
                              len + blob::kTagBytes));
    }
    const auto done = std::move(*sealer).finish();
    for (uint32_t i = 0; i < n; ++i) {
        const std::size_t len = blob::segment_plain_len(data.size(), i);
        const ByteView seg(sealed.data() + std::size_t{i} * blob::kSegmentSealedBytes,
                           len + blob::kTagBytes);
        if (!blob::segment_matches_index(done.second, i, seg)) return false;
        if (!blob::open_blob_segment_into(
                done.first, i, seg,
                MutByteView(plain.data() + std::size_t{i} * blob::kSegmentPlainBytes, len)))
            return false;
    }
    benchmark::DoNotOptimize(plain.data());
    return true;
}

bool raw_round_trip(const Bytes& data, const Secret<32>& key, Bytes& sealed, Bytes& plain) {
    const ByteArray<24> nonce{};
    if (!crypto::aead_seal_into(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, {}, data,
                                sealed))
        return false;
    if (!crypto::aead_open_into(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, {}, sealed,
                                plain))
        return false;
    benchmark::DoNotOptimize(plain.data());
    return true;
}

void BM_Blob64MiBSealOpen(benchmark::State& state) {
    Bytes data(kSize);
    for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 131);
    const auto key = bench_key();
    Bytes sealed(kSize + 16), plain(kSize);
    Bytes blob_sealed(std::size_t{blob::segment_count(kSize)} * blob::kSegmentSealedBytes),
        blob_plain(kSize);
    double blob_s = 0, raw_s = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!blob_round_trip(data, key, blob_sealed, blob_plain))
            state.SkipWithError("blob round trip failed");
        const auto t1 = std::chrono::steady_clock::now();
        if (!raw_round_trip(data, key, sealed, plain)) state.SkipWithError("raw round trip failed");
        const auto t2 = std::chrono::steady_clock::now();
        blob_s += std::chrono::duration<double>(t1 - t0).count();
        raw_s += std::chrono::duration<double>(t2 - t1).count();
        ++rounds;
    }
    state.SetBytesProcessed(rounds * static_cast<int64_t>(kSize));
    if (rounds > 0) {
        state.counters["blob_ms"] = 1000 * blob_s / static_cast<double>(rounds);
        state.counters["raw_ms"] = 1000 * raw_s / static_cast<double>(rounds);
        if (raw_s > 0) state.counters["x_raw"] = blob_s / raw_s;
    }
}
BENCHMARK(BM_Blob64MiBSealOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
