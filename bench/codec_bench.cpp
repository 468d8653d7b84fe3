// The compact encoding of a 30-field record against a plain copy of the same number of bytes.
// Each codec benchmark also reports `x_memcpy`: its time per record over the time of a memcpy of
// the record's encoded bytes, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/codec.h"

namespace {

using namespace velmora;

enum class Kind : uint8_t { Text, Image, File, Voice };
VELMORA_ENUM(Kind, Voice);

struct Colour {
    uint16_t hue = 0;
    uint8_t tone = 0;
    VELMORA_RECORD(Colour, hue, tone);
};
struct Reply {
    Id32 to{};
    std::string text;
    VELMORA_RECORD(Reply, to, text);
};

struct Row {
    Id32 id{};
    Id32 group{};
    Id16 device{};
    uint64_t created = 0;
    uint64_t edited = 0;
    uint32_t seq = 0;
    uint32_t epoch = 0;
    uint16_t flags = 0;
    uint16_t port = 0;
    uint8_t version = 0;
    uint8_t tone = 0;
    int64_t delta = 0;
    int64_t skew = 0;
    bool pinned = false;
    bool muted = false;
    double score = 0;
    std::string title;
    std::string body;
    Bytes blob;
    std::optional<uint64_t> expires;
    std::optional<Id32> reply_to;
    std::optional<std::string> note;
    std::vector<Id32> readers;
    std::vector<std::string> tags;
    std::vector<uint64_t> marks;
    std::map<uint32_t, std::string> names;
    Kind kind = Kind::Text;
    std::variant<std::monostate, std::string, Reply> content;
    SocketAddr origin;
    Colour colour;
    VELMORA_RECORD(Row, id, group, device, created, edited, seq, epoch, flags, port, version, tone,
                   delta, skew, pinned, muted, score, title, body, blob, expires, reply_to, note,
                   readers, tags, marks, names, kind, content, origin, colour);
};

Row sample_row() {
    Row r;
    r.id.fill(1);
    r.group.fill(2);
    r.device.fill(3);
    r.created = 1'700'000'000'123;
    r.edited = 1'700'000'050'000;
    r.seq = 48'213;
    r.epoch = 17;
    r.flags = 0x0105;
    r.port = 443;
    r.version = 3;
    r.tone = 2;
    r.delta = -1500;
    r.skew = 42;
    r.pinned = true;
    r.score = 0.75;
    r.title = "Weekly planning";
    r.body = "Let us move the review to Thursday afternoon, after the release notes are out.";
    r.blob = Bytes(48, 0xAB);
    r.expires = 1'700'086'400'000;
    Id32 reply{};
    reply.fill(9);
    r.reply_to = reply;
    r.note = "draft";
    Id32 a{}, b{};
    a.fill(4);
    b.fill(5);
    r.readers = {a, b};
    r.tags = {"work", "plan"};
    r.marks = {3, 300, 70'000};
    r.names = {{1, "Ada"}, {2, "Bo"}};
    r.kind = Kind::File;
    r.content = Reply{reply, "ok"};
    r.origin = SocketAddr::v4({192, 0, 2, 7}, 9000);
    r.colour = Colour{210, 1};
    return r;
}

// One copy of the record's bytes into a ready buffer: the baseline every ratio is taken against.
struct MemcpyOnce {
    Bytes src, dst;
    explicit MemcpyOnce(std::size_t n) : src(n, 0x5A), dst(n) {}
    void operator()() {
        benchmark::DoNotOptimize(src.data());
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
};

template <class F>
double ns_per_call(F& body, int64_t rounds) {
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; ++i) body();
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(rounds);
}

// Runs body once per iteration and reports bytes per second, and x_memcpy: the time per call
// over that of MemcpyOnce of the same length, timed the same way in the same run.
template <class F>
void run_timed(benchmark::State& state, std::size_t bytes, F&& body) {
    MemcpyOnce copy(bytes);
    const double baseline = ns_per_call(copy, 1'000'000);
    int64_t n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        body();
        ++n;
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(n * static_cast<int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
    if (n > 0) state.counters["x_memcpy"] = (took.count() / static_cast<double>(n)) / baseline;
}

void BM_CodecEncode(benchmark::State& state) {
    const Row row = sample_row();
    run_timed(state, encoded_size(row), [&] {
        Bytes out = encode(row);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_CodecEncode);

void BM_CodecEncodeIntoFixed(benchmark::State& state) {
    const Row row = sample_row();
    Bytes buf(encoded_size(row));
    run_timed(state, buf.size(), [&] {
        auto n = encode_into(buf, row);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_CodecEncodeIntoFixed);

void BM_CodecEncodedSize(benchmark::State& state) {
    const Row row = sample_row();
    run_timed(state, encoded_size(row), [&] {
        benchmark::DoNotOptimize(row);
        benchmark::DoNotOptimize(encoded_size(row));
    });
}
BENCHMARK(BM_CodecEncodedSize);

void BM_CodecDecode(benchmark::State& state) {
    const Bytes in = encode(sample_row());
    run_timed(state, in.size(), [&] {
        auto row = decode_exact<Row>(in);
        benchmark::DoNotOptimize(row);
    });
}
BENCHMARK(BM_CodecDecode);

// The baselines: the same number of bytes copied into a ready buffer and into a new one.
void BM_CodecMemcpyBaseline(benchmark::State& state) {
    MemcpyOnce copy(encoded_size(sample_row()));
    run_timed(state, copy.src.size(), copy);
}
BENCHMARK(BM_CodecMemcpyBaseline);

void BM_CodecCopyToNewBufferBaseline(benchmark::State& state) {
    const Bytes src = encode(sample_row());
    run_timed(state, src.size(), [&] {
        Bytes copy(src.begin(), src.end());
        benchmark::DoNotOptimize(copy.data());
    });
}
BENCHMARK(BM_CodecCopyToNewBufferBaseline);

}  // namespace
