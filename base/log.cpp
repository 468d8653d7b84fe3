#include "base/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace velmora {
namespace {

struct LogState {
    std::mutex mu;
    LogFilter filter;
    bool installed = false;
    spdlog::sink_ptr sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: loggers may be used at exit
    return *s;
}

std::optional<spdlog::level::level_enum> level_word(std::string_view w) {
    using L = spdlog::level::level_enum;
    static constexpr std::pair<std::string_view, L> words[] = {
        {"trace", L::trace},  {"debug", L::debug}, {"info", L::info},         {"warn", L::warn},
        {"warning", L::warn}, {"error", L::err},   {"critical", L::critical}, {"off", L::off},
    };
    for (auto [name, level] : words)
        if (name == w) return level;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

void ensure_installed_locked(LogState& s) {
    if (s.installed) return;
    s.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    s.sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v (%s:%#)");
    if (const char* env = std::getenv(kLogFilterVariable)) {
        if (auto f = parse_log_filter(env)) s.filter = *f;
    }
    s.installed = true;
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view module) const {
    // The longest matching entry wins, so "net.quic=trace,net=warn" works in any order.
    std::size_t best = 0;
    auto level = default_level;
    for (const auto& [name, lvl] : modules) {
        bool match = module == name || (module.size() > name.size() && module.starts_with(name) &&
                                        module[name.size()] == '.');
        if (match && name.size() >= best) {
            best = name.size();
            level = lvl;
        }
    }
    return level;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter f;
    text = trim(text);
    if (text.empty()) return std::nullopt;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            auto l = level_word(item);
            if (!l) return std::nullopt;
            f.default_level = *l;
            continue;
        }
        auto name = trim(item.substr(0, eq));
        auto l = level_word(trim(item.substr(eq + 1)));
        if (name.empty() || !l) return std::nullopt;
        f.modules.emplace_back(std::string(name), *l);
    }
    return f;
}

void install_logging(std::optional<std::string_view> filter) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    ensure_installed_locked(s);
    if (filter) {
        if (auto f = parse_log_filter(*filter)) s.filter = *f;
    }
    for (auto& [name, l] : s.loggers) l->set_level(s.filter.level_for(name));
}

std::shared_ptr<spdlog::logger> logger(std::string_view module) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    ensure_installed_locked(s);
    if (auto it = s.loggers.find(module); it != s.loggers.end()) return it->second;
    auto l = std::make_shared<spdlog::logger>(std::string(module), s.sink);
    l->set_level(s.filter.level_for(module));
    l->flush_on(spdlog::level::err);
    s.loggers.emplace(std::string(module), l);
    return l;
}

}  // namespace velmora
