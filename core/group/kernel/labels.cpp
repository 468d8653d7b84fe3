#include "core/group/kernel/labels.h"

#include <algorithm>

#include "base/unicode.h"
#include "core/group/kernel/rights.h"

namespace velmora::group {

namespace {

// The stored text must already be clean and within its limit.
bool stored_clean(std::string_view raw, std::size_t max_chars) {
    if (!unicode::valid_utf8(raw)) return false;
    auto cleaned = clean_text_within(raw, max_chars);
    return cleaned && *cleaned == raw;
}

}  // namespace

std::optional<std::string> clean_text_within(std::string_view text, std::size_t max_chars) {
    std::string cleaned = unicode::clean_text(text);
    if (cleaned.empty() || unicode::char_count(cleaned) > max_chars) return std::nullopt;
    return cleaned;
}

std::vector<std::string> read_group_labels(const KernelState& state) {
    auto it = state.group_fields.find(kGroupLabels);
    if (it == state.group_fields.end() || it->second.empty() || it->second[0] != 0x01) return {};
    const Bytes& v = it->second;
    std::vector<std::string> labels;
    for (std::size_t pos = 1; pos < v.size();) {
        const std::size_t n = v[pos++];
        if (v.size() - pos < n) return {};
        std::string raw(reinterpret_cast<const char*>(v.data() + pos), n);
        pos += n;
        if (!stored_clean(raw, kMaxLabelChars)) return {};
        if (std::find(labels.begin(), labels.end(), raw) != labels.end()) return {};
        if (labels.size() >= kMaxLabels) return {};
        labels.push_back(std::move(raw));
    }
    return labels;
}

std::optional<std::string> read_group_rule(const KernelState& state, uint32_t slot) {
    if (slot >= kRuleSlots) return std::nullopt;
    auto it = state.group_fields.find(kGroupRuleBase + slot);
    if (it == state.group_fields.end()) return std::nullopt;
    std::string raw(it->second.begin(), it->second.end());
    if (!stored_clean(raw, kMaxRuleChars)) return std::nullopt;
    return raw;
}

std::vector<std::string> read_group_rules(const KernelState& state) {
    std::vector<std::string> rules;
    for (uint32_t slot = 0; slot < kRuleSlots; ++slot)
        if (auto rule = read_group_rule(state, slot)) rules.push_back(std::move(*rule));
    return rules;
}

}  // namespace velmora::group
