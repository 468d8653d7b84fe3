// The API JSON kit against the JSON library alone: reading a typical sendMessage line (parse and
// read over values; read over text) against the library's parse of the same text, and writing a
// 20-field view as text against building the equivalent ordered value and dumping it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "base/base58.h"
#include "core/api/json/value.h"

namespace velmora::api::json {
namespace {

struct RawText {
    std::string body;
    std::optional<std::string> reply_to;
    std::vector<Id32> mentions;
    std::optional<std::string> preview;
    VEL_API_RECORD(RawText, (body, "body"), (reply_to, "replyTo"), (mentions, "mentions"),
                   (preview, "preview"));
};
using RawBody = std::variant<RawText>;
VEL_API_EXTERNAL(RawBody, ("Text", Newtype));

struct SendMessage {
    wire::ConvRef conv;
    RawBody body;
    std::optional<uint32_t> expires_in_s;
    std::optional<bool> silent;
    VEL_API_RECORD(SendMessage, (conv, "conv"), (body, "body"), (expires_in_s, "expiresInS"),
                   (silent, "silent"));
};

std::string request_line() {
    std::string g = base58_encode(Bytes(32, 0x5a));
    std::string m = base58_encode(Bytes(32, 0x33));
    return R"({"conv":{"Channel":[")" + g +
           R"(",3]},"body":{"Text":{"body":"Meeting moved to Thursday at ten, same room as last week.","replyTo":null,"mentions":[")" +
           m + R"("],"preview":null}},"expiresInS":86400,"silent":false})";
}

void BM_LibraryParse(benchmark::State& state) {
    std::string line = request_line();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_LibraryParse);

void BM_ParseValueAndRead(benchmark::State& state) {
    std::string line = request_line();
    for (auto _ : state) {
        auto p = parse_value(line, Limits{});
        auto r = read_value<SendMessage>(*p);
        if (!r) state.SkipWithError(r.error().text.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_ParseValueAndRead);

void BM_ReadText(benchmark::State& state) {
    std::string line = request_line();
    for (auto _ : state) {
        auto r = read_text<SendMessage>(line, Limits{});
        if (!r) state.SkipWithError(r.error().text.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_ReadText);

struct View20 {
    Id32 id;
    Id32 author;
    wire::ConvRef conv;
    std::string text;
    uint64_t sent_at = 0;
    uint64_t received_at = 0;
    std::optional<uint64_t> edited_at;
    bool mine = false;
    bool pinned = false;
    bool saved = false;
    uint32_t reactions = 0;
    uint32_t replies = 0;
    std::optional<std::string> reply_to;
    std::vector<Id32> mentions;
    double score = 0;
    std::string author_name;
    std::optional<uint32_t> expires_in_s;
    bool silent = false;
    uint16_t width = 0;
    uint16_t height = 0;
    VEL_API_RECORD(View20, (id, "id"), (author, "author"), (conv, "conv"), (text, "text"),
                   (sent_at, "sentAt"), (received_at, "receivedAt"), (edited_at, "editedAt"),
                   (mine, "mine"), (pinned, "pinned"), (saved, "saved"), (reactions, "reactions"),
                   (replies, "replies"), (reply_to, "replyTo"), (mentions, "mentions"),
                   (score, "score"), (author_name, "authorName"), (expires_in_s, "expiresInS"),
                   (silent, "silent"), (width, "width"), (height, "height"));
};

View20 view() {
    View20 v;
    v.id.fill(1);
    v.author.fill(2);
    Id32 g;
    g.fill(3);
    v.conv = wire::ConvChannel{g, 7};
    v.text = "Meeting moved to Thursday at ten, same room as last week.";
    v.sent_at = 1765000000123;
    v.received_at = 1765000000456;
    v.mine = true;
    v.reactions = 4;
    v.mentions = {v.author};
    v.score = 0.75;
    v.author_name = "Ann";
    v.width = 640;
    v.height = 480;
    return v;
}

void BM_WriteText20(benchmark::State& state) {
    View20 v = view();
    std::string buf;
    for (auto _ : state) {
        buf.clear();
        write_text(v, buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_WriteText20);

void BM_LibraryOrderedDump20(benchmark::State& state) {
    View20 v = view();
    for (auto _ : state) {
        nlohmann::ordered_json o;
        o["id"] = to_base58(v.id);
        o["author"] = to_base58(v.author);
        const auto& c = std::get<wire::ConvChannel>(v.conv);
        o["conv"] = {{"Channel", {to_base58(c.group), c.channel}}};
        o["text"] = v.text;
        o["sentAt"] = v.sent_at;
        o["receivedAt"] = v.received_at;
        o["editedAt"] = nullptr;
        o["mine"] = v.mine;
        o["pinned"] = v.pinned;
        o["saved"] = v.saved;
        o["reactions"] = v.reactions;
        o["replies"] = v.replies;
        o["replyTo"] = nullptr;
        auto m = nlohmann::ordered_json::array();
        for (const auto& id : v.mentions) m.push_back(to_base58(id));
        o["mentions"] = std::move(m);
        o["score"] = v.score;
        o["authorName"] = v.author_name;
        o["expiresInS"] = nullptr;
        o["silent"] = v.silent;
        o["width"] = v.width;
        o["height"] = v.height;
        auto text = o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_LibraryOrderedDump20);

}  // namespace
}  // namespace velmora::api::json

#include "core/api/records/events.h"

namespace velmora::api {
namespace {

Event delivery_event() {
    Id32 g, m;
    g.fill(3);
    m.fill(4);
    return ev::MessageDelivery{wire::ConvChannel{g, 2}, m, DeliveryState::Delivered};
}

void BM_EventText(benchmark::State& state) {
    Event e = delivery_event();
    for (auto _ : state) {
        auto text = event_text(e);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EventText);

void BM_EventPrebuiltDump(benchmark::State& state) {
    nlohmann::json v = json::to_value(delivery_event());
    for (auto _ : state) {
        auto text = json::dump(v);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EventPrebuiltDump);

void BM_EventValue(benchmark::State& state) {
    Event e = delivery_event();
    for (auto _ : state) {
        auto v = json::to_value(e);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_EventValue);

void BM_EventValueByHand(benchmark::State& state) {
    Event e = delivery_event();
    for (auto _ : state) {
        const auto& d = std::get<ev::MessageDelivery>(e);
        const auto& c = std::get<wire::ConvChannel>(d.conv);
        nlohmann::json v = {{"type", "messageDelivery"},
                            {"conv", {{"Channel", {to_base58(c.group), c.channel}}}},
                            {"id", to_base58(d.id)},
                            {"delivery", "Delivered"}};
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_EventValueByHand);

void BM_EventRead(benchmark::State& state) {
    std::string text = event_text(delivery_event());
    for (auto _ : state) {
        auto e = json::read_text<Event>(text, json::Limits{});
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_EventRead);

void BM_EventLibraryParse(benchmark::State& state) {
    std::string text = event_text(delivery_event());
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(j);
    }
}
BENCHMARK(BM_EventLibraryParse);

}  // namespace
}  // namespace velmora::api
