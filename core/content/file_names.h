// Received file names made safe to use on the receiving device, and the thumbnail check every
// attachment, preview and album shares.
#pragma once

#include <string>
#include <string_view>

#include "core/content/content.h"

namespace velmora::content {

// Without controls, zero-width, direction and separator characters (U+0000-001F, U+007F-009F,
// U+061C, U+200B-200F, U+2028-2029, U+202A-202E, U+2060-2064, U+2066-2069, U+FEFF).
std::string strip_invisible_chars(std::string_view text);
// Without the trailing run of White_Space characters and dots.
std::string_view trim_name_end(std::string_view text) noexcept;
// Superscript, subscript and fullwidth digits as ASCII digits.
std::string fold_digit_forms(std::string_view text);

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 as the stem (before the first dot, trailing dots and
// spaces dropped, digit forms folded), ignoring ASCII case.
bool is_reserved_device_name(std::string_view name);

// Never refuses: a name that is only unsafe is repaired.
std::string safe_file_name(std::string_view name);

// Size 1..320 each way, at most 24,576 bytes, and a PNG or JPEG header whose own size is w x h.
bool thumb_matches(const Thumb& thumb) noexcept;

inline constexpr std::size_t kMaxThumbBytes = 24576;
inline constexpr uint16_t kMaxThumbSide = 320;

}  // namespace velmora::content
