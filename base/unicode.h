// UTF-8 text helpers and the Unicode properties the system relies on (ICU, root locale).
//
// Texts are UTF-8 in std::string / std::string_view. Where a text could hold malformed bytes,
// each malformed byte reads as U+FFFD, so no helper ever fails or loops on bad input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at `pos` and advances `pos` past it (by one byte for a malformed
// sequence). `pos` must be below text.size().
char32_t next_char(std::string_view text, std::size_t& pos) noexcept;
// Whether the text is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool valid_utf8(std::string_view text) noexcept;
void append_utf8(std::string& out, char32_t c);
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view chars);

// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text) noexcept;
// The first `n` characters (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t n) noexcept;
// The largest length <= max_bytes that does not split a character.
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
inline std::string_view cut_at_bytes(std::string_view text, std::size_t max_bytes) noexcept {
    return text.substr(0, floor_char_boundary(text, max_bytes));
}

// Full lower-casing in the root locale: a character may become several, capital sigma becomes
// final sigma at the end of a word, and dotted capital I becomes i with a combining dot.
std::string to_lower(std::string_view text);

bool is_white_space(char32_t c) noexcept;  // the White_Space property
bool is_alphabetic(char32_t c) noexcept;   // the Alphabetic property
bool is_numeric(char32_t c) noexcept;      // general category Nd, Nl or No

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) noexcept;
// The same, as an owned text; nothing when the trimmed text is empty.
std::optional<std::string> trim_unicode_space(std::string_view text);

// The text without the control characters U+0000..U+001F and U+007F..U+009F and the invisible
// format characters U+200B, U+200E, U+200F, U+2028..U+202E, U+2060, U+2066..U+2069 and U+FEFF,
// then trimmed of White_Space at both ends. Never fails.
std::string clean_text(std::string_view text);

}  // namespace velmora::unicode
