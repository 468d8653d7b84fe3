// Stopping the process on a broken invariant. Never for bad input: that is an error value.
#pragma once

#include <source_location>
#include <string_view>

namespace velmora {

[[noreturn]] void fatal(std::string_view text,
                        std::source_location where = std::source_location::current());

}  // namespace velmora
