#include "wire/short_key.h"

#include <vector>

#include "base/unicode.h"
#include "wire/pgp_words.h"
#include "wire/spoken_code.h"

namespace velmora::wire {

SecretString short_key_text(const ShortKey& key) {
    // Longest form: five digits and six words of at most 11 letters with their dashes.
    std::array<char, 96> work{};
    std::size_t n = 0;
    auto put = [&](std::string_view s) {
        for (char c : s)
            if (n < work.size()) work[n++] = c;
    };
    std::array<char, 8> digits{};
    std::size_t d = 0;
    uint32_t v = key.number;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (d > 0) put(std::string_view(&digits[--d], 1));
    for (std::size_t i = 0; i < 6; ++i) {
        put("-");
        put(word_list_at(i)[key.words[i]]);
    }
    SecretString out(std::string_view(work.data(), n));
    secure_wipe(work.data(), work.size());
    return out;
}

namespace {

// Pieces of the text split at white space and "-", ASCII letters lowered, empty pieces dropped.
std::vector<SecretString> split_key_words(std::string_view text) {
    std::vector<SecretString> pieces;
    SecretString cur;
    auto flush = [&] {
        if (!cur.empty()) pieces.push_back(std::move(cur));
        cur = SecretString();
    };
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t at = pos;
        char32_t c = unicode::next_char(text, pos);
        if (c == U'-' || unicode::is_white_space(c)) {
            flush();
            continue;
        }
        for (std::size_t i = at; i < pos; ++i)
            cur.push_back((text[i] >= 'A' && text[i] <= 'Z')
                              ? static_cast<char>(text[i] - 'A' + 'a')
                              : text[i]);
    }
    flush();
    return pieces;
}

}  // namespace

WireResult<ShortKey> short_key_words(std::string_view text) {
    auto refuse = [] { return wire_fail(WireErrorKind::BadLength); };
    auto pieces = split_key_words(text);
    if (pieces.empty()) return refuse();
    std::size_t pos = 0;
    auto number = read_code_number(pieces[0].view(), pos);
    if (!number) return refuse();
    std::vector<std::string_view> words;
    if (pos < pieces[0].size()) words.push_back(pieces[0].view().substr(pos));
    for (std::size_t i = 1; i < pieces.size(); ++i) words.push_back(pieces[i].view());

    ShortKey key;
    key.number = *number;
    if (words.size() == 6) {
        for (std::size_t i = 0; i < 6; ++i) {
            auto idx = word_index(word_list_at(i), words[i]);
            if (!idx) return refuse();
            key.words[i] = *idx;
        }
        return key;
    }
    SecretString run;
    for (auto w : words) run.append(w);
    if (!match_word_run(run.view(), key.words)) return refuse();
    return key;
}

}  // namespace velmora::wire
