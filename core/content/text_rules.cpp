#include "core/content/text_rules.h"

#include "base/unicode.h"

namespace velmora::content {

namespace {

struct Range {
    char32_t lo, hi;
};

// Written out here, not taken from ICU, so that the rule cannot drift with a library update.
constexpr Range invisible[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200B},   {0x200E, 0x200F},
    {0x2028, 0x2029},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

constexpr Range not_one_line[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x200B, 0x200B}, {0x200E, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2060}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
};

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
    for (const auto& r : ranges)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

// Pieces between white space joined by single spaces.
std::string single_spaced(std::string_view text) {
    std::string out;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        char32_t c = unicode::next_char(text, pos);
        if (unicode::is_white_space(c)) {
            in_word = false;
            continue;
        }
        if (!in_word && !out.empty()) out.push_back(' ');
        in_word = true;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace

bool is_visible_char(char32_t c) noexcept {
    return !in(invisible, c);
}

std::string keep_visible_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        if (is_visible_char(unicode::next_char(text, pos)))
            out.append(text.substr(start, pos - start));
    }
    return out;
}

bool is_blank(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = unicode::next_char(text, pos);
        if (!unicode::is_white_space(c) && c != 0x200C && c != 0x200D) return false;
    }
    return true;
}

std::string one_line_form(std::string_view text) {
    std::string kept;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        if (!in(not_one_line, unicode::next_char(text, pos)))
            kept.append(text.substr(start, pos - start));
    }
    return std::string(unicode::trim_white_space(kept));
}

bool is_one_line(std::string_view text) {
    return one_line_form(text) == text;
}

bool text_fits(std::string_view text, std::size_t min, std::size_t max) {
    std::size_t n = unicode::char_count(text);
    return n >= min && n <= max && is_one_line(text);
}

std::optional<std::string> clean_short_text(std::string_view text) {
    std::string visible = keep_visible_chars(text);
    auto cut = unicode::take_chars(unicode::trim_white_space(visible), 100);
    if (is_blank(cut)) return std::nullopt;
    return std::string(cut);
}

std::optional<std::string> clean_text_64(std::string_view text) {
    auto first = clean_short_text(text);
    if (!first) return std::nullopt;
    return clean_short_text(unicode::cut_at_bytes(*first, 64));
}

std::optional<std::string> clean_bio_text(std::string_view text) {
    std::string joined = single_spaced(keep_visible_chars(single_spaced(text)));
    auto cut = unicode::trim_white_space(unicode::take_chars(joined, 190));
    if (cut.empty() || is_blank(cut)) return std::nullopt;
    return std::string(cut);
}

}  // namespace velmora::content
