// Semantic Versioning 2.0.0 texts, as release records and client credentials carry them.
#pragma once
#include <string_view>

namespace velmora::wire {

// Three dot-separated numbers without leading zeros, then an optional pre-release ("-" and
// dot-separated identifiers; numeric ones without leading zeros) and an optional build part
// ("+" and dot-separated identifiers). No prefix such as "v".
bool is_semver(std::string_view text);

}  // namespace velmora::wire
