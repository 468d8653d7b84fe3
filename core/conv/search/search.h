// Message search: the query a user types, the word runs and phrase forms cut from texts, and
// phrase matching. Words match as prefixes of a message's terms; quoted phrases must occur at a
// word start; scripts written without spaces are searched through overlapping character pairs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"

namespace velmora::search {

inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxQueryWords = 64;
inline constexpr std::size_t kMaxQueryPhrases = 16;

struct SearchQuery {
    std::vector<std::string> words;    // lower-cased words and character pairs
    std::vector<std::string> phrases;  // phrase forms
    std::vector<std::string> excluded_words;
    std::vector<std::string> excluded_phrases;
    friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

// The kinds a search can be narrowed by; the value is the bit number in a 16-bit kind mask.
enum class SearchHas : uint8_t {
    Link,
    Image,
    Video,
    Audio,
    File,
    Poll,
    Event,
    Checklist,
    Secret,
    Chart,
    ShipNote,
    Pinned,
    Saved,
};
constexpr uint16_t search_bit(SearchHas h) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(h));
}

bool is_word_char(char32_t c) noexcept;
bool is_unspaced_char(char32_t c) noexcept;

struct WordRun {
    std::string_view text;  // a slice of the input, not lower-cased
    bool unspaced = false;
    friend bool operator==(const WordRun&, const WordRun&) = default;
};

// The text split at every non-word character, each piece cut into maximal runs that agree on
// `is_unspaced_char`, in text order.
std::vector<WordRun> word_runs(std::string_view text);
// Lower-cased pieces joined by single spaces: "  Hello,  WORLD!! " gives "hello world".
std::string phrase_form(std::string_view text);
// Overlapping pairs of adjacent characters of a run, then `last` once when given.
std::vector<std::string> char_pairs(std::string_view run, std::optional<std::string> last);
// Whether `phrase` occurs at a word start in one of the texts (phrase forms).
bool phrase_matches(std::span<const std::string> texts, std::string_view phrase);
// "https://" or "http://" anywhere, ASCII case ignored.
bool has_web_link(std::string_view text);

// Never fails; a blank query gives four empty lists.
SearchQuery parse_search_query(std::string_view text);

}  // namespace velmora::search

template <>
struct velmora::json::EnumNames<velmora::search::SearchHas> {
    static constexpr std::array<std::string_view, 13> names{
        "link",      "image",  "video", "audio",    "file",   "poll", "event",
        "checklist", "secret", "chart", "shipNote", "pinned", "saved"};
};
