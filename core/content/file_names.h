// Received file names made safe to use on the receiving device, and the thumbnail check every
// attachment, preview and album shares.
#pragma once

#include <string>
#include <string_view>

#include "core/content/content.h"

namespace velmora::content {

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 as the stem (before the first dot, trailing dots and
// spaces dropped), ignoring ASCII case.
bool is_reserved_device_name(std::string_view name) noexcept;

// Never refuses: a name that is only unsafe is repaired.
std::string safe_file_name(std::string_view name);

// Size 1..320 each way, at most 24,576 bytes, and a PNG or JPEG header whose own size is w x h.
bool thumb_matches(const Thumb& thumb) noexcept;

inline constexpr std::size_t max_thumb_bytes = 24576;
inline constexpr uint16_t max_thumb_side = 320;

}  // namespace velmora::content
