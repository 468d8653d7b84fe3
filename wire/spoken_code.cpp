#include "wire/spoken_code.h"

#include "base/unicode.h"
#include "wire/pgp_words.h"

namespace velmora::wire {

std::string spoken_code_text(const SpokenCode& code) {
    std::string out = std::to_string(code.number);
    for (std::size_t i = 0; i < 3; ++i) {
        out += '-';
        out += word_list_at(i)[code.words[i]];
    }
    return out;
}

std::optional<uint16_t> read_code_number(std::string_view text, std::size_t& pos) {
    std::size_t start = pos;
    uint64_t n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        n = n * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (n > UINT32_MAX) return std::nullopt;
        ++pos;
    }
    if (pos == start || n >= 65536) return std::nullopt;
    return static_cast<uint16_t>(n);
}

std::optional<SpokenCode> invite_words(std::string_view text) {
    std::string norm;
    norm.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t at = pos;
        char32_t c = unicode::next_char(text, pos);
        if (c == U'-' || unicode::is_white_space(c)) continue;
        for (std::size_t i = at; i < pos; ++i)
            norm += (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] - 'A' + 'a')
                                                       : text[i];
    }
    std::size_t pos = 0;
    auto number = read_code_number(norm, pos);
    if (!number) return std::nullopt;
    SpokenCode code;
    code.number = *number;
    if (!match_word_run(std::string_view(norm).substr(pos), code.words)) return std::nullopt;
    return code;
}

}  // namespace velmora::wire
