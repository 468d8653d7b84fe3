// The answer body of a forwarded call against the JSON library alone: `call_answer_body` of a
// 100 KiB result (a page of message-like objects) against dumping the same {"Ok": result} value,
// prebuilt, with the library.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/api/bridge/call_answer.h"

namespace velmora::api {
namespace {

// An array of message-like objects whose compact text is just over 100 KiB.
json::Json result_100k() {
    json::Json page = json::Json::array();
    for (uint64_t i = 0; page.dump().size() < 100 * 1024; ++i) {
        page.push_back({{"id", "5Hq3vXKpTnM2cRw8YbZ1eLd4fGs7jUa9" + std::to_string(i)},
                        {"author", "3mNbVcXz8LkJhGfDsA2qWeRtYuIoP6"},
                        {"sentAt", 1760000000000 + i},
                        {"text", "Meeting moved to Thursday at ten, same room as last week."},
                        {"edited", i % 3 == 0},
                        {"reactions", {{"+1", i % 5}, {"ok", 1}}},
                        {"replyTo", nullptr}});
    }
    return page;
}

void BM_CallAnswerBody(benchmark::State& state) {
    const CallOutcome outcome = CallOk{result_100k()};
    std::size_t size = 0;
    for (auto _ : state) {
        auto body = call_answer_body(outcome);
        size = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_CallAnswerBody);

void BM_LibraryDumpOk(benchmark::State& state) {
    const nlohmann::json wrapped = {{"Ok", result_100k()}};
    std::size_t size = 0;
    for (auto _ : state) {
        auto body = wrapped.dump();
        size = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_LibraryDumpOk);

}  // namespace
}  // namespace velmora::api
