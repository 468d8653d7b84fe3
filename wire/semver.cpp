#include "wire/semver.h"

namespace velmora::wire {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}
bool numeric_part(std::string_view s) {
    return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

// Dot-separated non-empty identifiers; in a pre-release a numeric identifier has no leading zero.
bool identifiers(std::string_view s, bool pre_release) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!is_ident_char(c)) return false;
        if (pre_release && all_digits(id) && !numeric_part(id)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

bool is_semver(std::string_view text) {
    std::string_view core = text;
    std::string_view pre, build;
    bool has_pre = false, has_build = false;
    if (auto plus = core.find('+'); plus != core.npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != core.npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    if (has_pre && !identifiers(pre, true)) return false;
    if (has_build && !identifiers(build, false)) return false;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = core.find('.', start);
        std::string_view n = core.substr(start, dot == core.npos ? core.npos : dot - start);
        if (!numeric_part(n)) return false;
        ++parts;
        if (dot == core.npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

}  // namespace velmora::wire
