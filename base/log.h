// Logging: one named logger per module, levels chosen by a filter such as "debug" or
// "vault=debug,warn" (the last bare level is the default for every other module).
// Include only from .cpp files: spdlog is a heavy header.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

inline constexpr const char* kLogFilterVariable = "VELMORA_LOG";

struct LogFilter {
    spdlog::level::level_enum default_level = spdlog::level::warn;
    // Module name (or a dotted prefix such as "net" for "net.quic") and its level.
    std::vector<std::pair<std::string, spdlog::level::level_enum>> modules;

    spdlog::level::level_enum level_for(std::string_view module) const;
};

// nullopt when the text is not a valid filter (an unknown level word, an empty module name).
std::optional<LogFilter> parse_log_filter(std::string_view text);

// Installs the process-wide log set-up: standard error as the sink, levels from `filter` or, when
// it is absent or invalid, from VELMORA_LOG, else warnings and errors only. Safe to call again;
// existing module loggers take the new levels.
void install_logging(std::optional<std::string_view> filter = std::nullopt);

// The logger of a module, made on first use with the installed filter's level for it.
std::shared_ptr<spdlog::logger> logger(std::string_view module);

}  // namespace velmora
