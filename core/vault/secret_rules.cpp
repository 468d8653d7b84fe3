#include "core/vault/secret_rules.h"

#include <algorithm>

#include "base/unicode.h"

namespace velmora::vault {

bool secret_strong_enough(std::string_view secret, bool bound) {
    const std::size_t n = unicode::char_count(secret);
    if (bound) return n >= 4;
    if (n >= 8) return true;
    if (n < 6) return false;
    return std::all_of(secret.begin(), secret.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace velmora::vault
