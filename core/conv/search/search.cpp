#include "core/conv/search/search.h"

#include <algorithm>

#include "base/unicode.h"

namespace velmora::search {

namespace {

struct Range {
    char32_t lo, hi;
};

// Combining marks of Thai, Lao, Myanmar and Khmer that belong to the word they sit in.
constexpr Range word_marks[] = {
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC},
    {0x0EC8, 0x0ECE}, {0x102B, 0x103E}, {0x1056, 0x1059}, {0x105E, 0x1060}, {0x1062, 0x1064},
    {0x1067, 0x106D}, {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F}, {0x109A, 0x109D},
    {0x17B4, 0x17D3}, {0x17DD, 0x17DD},
};

constexpr Range unspaced[] = {
    {0x0E00, 0x0EFF}, {0x1000, 0x109F}, {0x1100, 0x11FF},   {0x1780, 0x17FF}, {0x3005, 0x3007},
    {0x3021, 0x3029}, {0x3031, 0x3035}, {0x303B, 0x303C},   {0x3040, 0x30FF}, {0x3130, 0x318F},
    {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},   {0xA960, 0xA97F}, {0xAC00, 0xD7FF},
    {0xF900, 0xFAFF}, {0xFF66, 0xFFDC}, {0x20000, 0x323AF},
};

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
    for (const auto& r : ranges)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

bool is_space(std::string_view text, std::size_t pos) {
    std::size_t p = pos;
    return unicode::is_white_space(unicode::next_char(text, p));
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!unicode::is_white_space(unicode::next_char(text, next))) break;
        pos = next;
    }
    return pos;
}

// Pieces of the text between non-word characters.
std::vector<std::string_view> word_pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t here = pos;
        if (!is_word_char(unicode::next_char(text, pos))) {
            if (here > start) out.push_back(text.substr(start, here - start));
            start = pos;
        }
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

void push_capped(std::vector<std::string>& list, std::string value, std::size_t cap) {
    if (list.size() >= cap || std::find(list.begin(), list.end(), value) != list.end()) return;
    list.push_back(std::move(value));
}

// A plain run of the query: words, or pairs (and the whole run as a phrase) for unspaced scripts.
void add_run(SearchQuery& q, const WordRun& run) {
    std::string lower = unicode::to_lower(run.text);
    std::size_t chars = unicode::char_count(lower);
    if (!run.unspaced || chars < 2) {
        push_capped(q.words, std::move(lower), kMaxQueryWords);
        return;
    }
    for (auto& pair : char_pairs(lower, std::nullopt))
        push_capped(q.words, std::move(pair), kMaxQueryWords);
    if (chars >= 3) push_capped(q.phrases, std::move(lower), kMaxQueryPhrases);
}

}  // namespace

bool is_word_char(char32_t c) noexcept {
    return unicode::is_alphabetic(c) || unicode::is_numeric(c) || in(word_marks, c);
}

bool is_unspaced_char(char32_t c) noexcept {
    return in(unspaced, c);
}

std::vector<WordRun> word_runs(std::string_view text) {
    std::vector<WordRun> out;
    for (auto piece : word_pieces(text)) {
        std::size_t start = 0, pos = 0;
        std::optional<bool> current;
        while (pos < piece.size()) {
            std::size_t here = pos;
            bool u = is_unspaced_char(unicode::next_char(piece, pos));
            if (current && *current != u) {
                out.push_back({piece.substr(start, here - start), *current});
                start = here;
            }
            current = u;
        }
        if (current) out.push_back({piece.substr(start), *current});
    }
    return out;
}

std::string phrase_form(std::string_view text) {
    std::string out;
    for (auto piece : word_pieces(text)) {
        if (!out.empty()) out.push_back(' ');
        out += unicode::to_lower(piece);
    }
    return out;
}

std::vector<std::string> char_pairs(std::string_view run, std::optional<std::string> last) {
    std::vector<std::string> out;
    std::size_t prev = 0, pos = 0;
    if (!run.empty()) unicode::next_char(run, pos);
    while (pos < run.size()) {
        std::size_t next = pos;
        unicode::next_char(run, next);
        out.emplace_back(run.substr(prev, next - prev));
        prev = pos;
        pos = next;
    }
    if (last) out.push_back(std::move(*last));
    return out;
}

bool phrase_matches(std::span<const std::string> texts, std::string_view phrase) {
    bool anywhere = false;
    if (!phrase.empty()) {
        std::size_t p = 0;
        anywhere = is_unspaced_char(unicode::next_char(phrase, p));
    }
    for (const auto& text : texts) {
        std::size_t from = 0;
        while (from <= text.size()) {
            auto at = text.find(phrase, from);
            if (at == std::string::npos) break;
            if (anywhere || at == 0) return true;
            std::size_t before = at - 1;
            while (before > 0 && (static_cast<uint8_t>(text[before]) & 0xC0) == 0x80) --before;
            std::size_t p = before;
            char32_t c = unicode::next_char(text, p);
            if (c == U' ' || is_unspaced_char(c)) return true;
            std::size_t next = at;
            unicode::next_char(text, next);
            from = next;
        }
    }
    return false;
}

bool has_web_link(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("https://") != std::string::npos ||
           lower.find("http://") != std::string::npos;
}

SearchQuery parse_search_query(std::string_view text) {
    SearchQuery q;
    text = unicode::cut_at_bytes(text, kMaxQueryBytes);
    std::size_t pos = skip_spaces(text, 0);
    bool at_token_start = true;
    while (pos < text.size()) {
        bool negated = false;
        if (text[pos] == '-' && at_token_start) {
            if (pos + 1 >= text.size()) break;
            if (is_space(text, pos + 1)) {
                pos = skip_spaces(text, pos + 1);
                continue;
            }
            negated = true;
            ++pos;
        }
        std::string_view body;
        bool quoted = text[pos] == '"';
        if (quoted) {
            auto close = text.find('"', pos + 1);
            if (close == std::string_view::npos) {
                body = text.substr(pos + 1);
                pos = text.size();
            } else {
                body = text.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            }
        } else {
            std::size_t end = pos;
            while (end < text.size() && !is_space(text, end)) {
                std::size_t next = end;
                unicode::next_char(text, next);
                end = next;
            }
            body = text.substr(pos, end - pos);
            pos = end;
        }
        at_token_start = pos >= text.size() || is_space(text, pos);
        pos = skip_spaces(text, pos);

        std::string form = phrase_form(body);
        if (negated && quoted) {
            if (!form.empty()) push_capped(q.excluded_phrases, std::move(form), kMaxQueryPhrases);
        } else if (negated) {
            auto runs = word_runs(body);
            if (runs.empty()) continue;
            if (runs.size() >= 2 || (runs[0].unspaced && unicode::char_count(runs[0].text) >= 2)) {
                push_capped(q.excluded_phrases, std::move(form), kMaxQueryPhrases);
            } else {
                push_capped(q.excluded_words, unicode::to_lower(runs[0].text), kMaxQueryWords);
            }
        } else if (quoted) {
            if (form.empty()) continue;
            for (const auto& run : word_runs(body)) add_run(q, run);
            push_capped(q.phrases, std::move(form), kMaxQueryPhrases);
        } else {
            for (const auto& run : word_runs(body)) add_run(q, run);
        }
    }
    return q;
}

}  // namespace velmora::search
