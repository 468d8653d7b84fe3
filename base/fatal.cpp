#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"

namespace velmora {

void fatal(std::string_view text, std::source_location where) {
    // Written to standard error first: the log may be the thing that is broken.
    std::fprintf(stderr, "fatal: %.*s (%s:%u)\n", static_cast<int>(text.size()), text.data(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    try {
        auto l = logger("fatal");
        l->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()),
                                  where.function_name()},
               spdlog::level::critical, "{}", text);
        l->flush();
    } catch (...) {
    }
    std::abort();
}

}  // namespace velmora
