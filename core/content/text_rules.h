// Rules for short texts: the visible-character rule, the one-line form and the normalisers of
// names, labels, bios and device names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::content {

// False for the invisible and control characters that names never keep (controls, soft hyphen,
// format characters other than the zero-width joiners, line and paragraph separators, tags).
bool is_visible_char(char32_t c) noexcept;
std::string keep_visible_chars(std::string_view text);

// Empty, or only white space and the zero-width (non-)joiners.
bool is_blank(std::string_view text) noexcept;

// The text without controls, line breaks, direction marks and overrides, and without white
// space at either end.
std::string one_line_form(std::string_view text);
bool is_one_line(std::string_view text);
// Between `min` and `max` characters (inclusive) and on one line.
bool text_fits(std::string_view text, std::size_t min, std::size_t max);

// Names and labels: visible characters, trimmed, at most 100 characters; nothing when blank.
std::optional<std::string> clean_short_text(std::string_view text);
// Device names: as clean_short_text, at most 64 bytes.
std::optional<std::string> clean_text_64(std::string_view text);
// Bios: single-spaced, visible characters, at most 190 characters; nothing when blank.
std::optional<std::string> clean_bio_text(std::string_view text);

}  // namespace velmora::content
