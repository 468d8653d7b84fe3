// One Group frame carrying a 1 KiB live message: building its bytes (encode, padding, length
// prefix) and reading them back (prefix, decode, padding check), against a memcpy of the same
// frame bytes. `x_memcpy` is the frame round trip's time over the copy's, measured in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "wire/frame.h"
#include "wire/group_frames.h"

namespace {

using namespace velmora;
using namespace velmora::wire;

GroupEnvelope sample() {
    wire::LiveMessage m;
    m.message.resize(1'024);
    for (std::size_t i = 0; i < m.message.size(); ++i) m.message[i] = static_cast<uint8_t>(i * 31);
    return GroupEnvelope{123'456, {1, 2, 3, 4, 5, 6, 7, 8}, m};
}

bool round_trip(const GroupEnvelope& e) {
    auto bytes = write_frame(StreamKind::Group, e, 35, true);
    if (!bytes) return false;
    const std::size_t w = length_prefix_rest((*bytes)[0]) + 1;
    const uint64_t len = parse_length_prefix(ByteView(bytes->data(), w));
    auto body = decode_frame_body<GroupEnvelope>(ByteView(bytes->data() + w, len));
    benchmark::DoNotOptimize(body);
    return body && body->value;
}

double memcpy_seconds(std::size_t n, int rounds) {
    Bytes src(n, 0x5A), dst(n);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        benchmark::DoNotOptimize(src.data());
        std::memcpy(dst.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void BM_GroupFrameRoundTrip(benchmark::State& state) {
    const GroupEnvelope e = sample();
    const std::size_t frame = write_frame(StreamKind::Group, e, 35, true)->size();
    const double baseline = memcpy_seconds(frame, 200'000);
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!round_trip(e)) state.SkipWithError("round trip failed");
        ++n;
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(n * static_cast<int64_t>(frame));
    state.counters["frame_bytes"] = static_cast<double>(frame);
    if (n > 0 && baseline > 0)
        state.counters["x_memcpy"] = (took / static_cast<double>(n)) / baseline;
}
BENCHMARK(BM_GroupFrameRoundTrip);

void BM_GroupFrameMemcpyBaseline(benchmark::State& state) {
    const std::size_t frame = write_frame(StreamKind::Group, sample(), 35, true)->size();
    Bytes src(frame, 0x5A), dst(frame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(src.data());
        std::memcpy(dst.data(), src.data(), frame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame));
}
BENCHMARK(BM_GroupFrameMemcpyBaseline);

}  // namespace
