// The group's labels and rules, read back from their policy fields. The readers are strict and
// never fail: a malformed labels value reads as no labels, a malformed rule as no rule, so a
// member shows exactly what every other member shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/group/kernel/state.h"

namespace velmora::group {

inline constexpr std::size_t kMaxLabels = 12;
inline constexpr std::size_t kMaxLabelChars = 24;
inline constexpr std::size_t kMaxRuleChars = 200;
inline constexpr uint32_t kRuleSlots = 10;

// The cleaned text when it is not empty and holds at most `max_chars` characters.
std::optional<std::string> clean_text_within(std::string_view text, std::size_t max_chars);

std::vector<std::string> read_group_labels(const KernelState& state);
std::optional<std::string> read_group_rule(const KernelState& state, uint32_t slot);
std::vector<std::string> read_group_rules(const KernelState& state);

}  // namespace velmora::group
