// Limits and checks of message content. Each check passes (nothing) or yields one sentence for
// people; checks of received data answer only yes or no. All are pure.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/api/json/kit.h"
#include "core/content/text_rules.h"

namespace velmora::content {

inline constexpr std::size_t kMaxExtBlockBytes = 4096;
inline constexpr std::size_t kMaxExtEntries = 16;
inline constexpr std::size_t kMaxAgentCommands = 16;
inline constexpr std::size_t kMaxAgentArgs = 8;
inline constexpr std::size_t kMaxAttachments = 24;
inline constexpr std::size_t kMaxFileNameBytes = 128;

// An extension block: 0xEB, an entry count 1..16, then entries of (tag, length, value) with
// strictly rising tags up to 0xFFFF; numbers are canonical LEB128 of at most 3 bytes. Zero bytes
// (no extension) are valid.
bool ext_block_valid(ByteView block) noexcept;

// ---- agent commands ----

struct AgentArgText {
    VEL_API_RECORD(AgentArgText);
    friend bool operator==(const AgentArgText&, const AgentArgText&) = default;
};
struct AgentArgNumber {
    VEL_API_RECORD(AgentArgNumber);
    friend bool operator==(const AgentArgNumber&, const AgentArgNumber&) = default;
};
struct AgentArgBool {
    VEL_API_RECORD(AgentArgBool);
    friend bool operator==(const AgentArgBool&, const AgentArgBool&) = default;
};
struct AgentArgMember {
    VEL_API_RECORD(AgentArgMember);
    friend bool operator==(const AgentArgMember&, const AgentArgMember&) = default;
};
struct AgentArgChoice {
    std::vector<std::string> choices;
    VEL_API_NEWTYPE(AgentArgChoice, choices);
    friend bool operator==(const AgentArgChoice&, const AgentArgChoice&) = default;
};
// The declared kind of an agent command's argument: "bool" or {"bool":null}, or
// {"choice":["a","b"]} with the allowed choices.
using AgentArgKind =
    std::variant<AgentArgText, AgentArgNumber, AgentArgBool, AgentArgMember, AgentArgChoice>;
VEL_API_EXTERNAL(AgentArgKind, ("text", Unit), ("number", Unit), ("bool", Unit), ("member", Unit),
                 ("choice", Newtype));

struct AgentArgSpec {
    std::string name;
    std::string hint;
    bool required = false;
    AgentArgKind kind;
    friend bool operator==(const AgentArgSpec&, const AgentArgSpec&) = default;
};

struct AgentCommandSpec {
    std::string name;
    std::string summary;
    std::vector<AgentArgSpec> args;
    friend bool operator==(const AgentCommandSpec&, const AgentCommandSpec&) = default;
};

inline constexpr std::string_view agent_name_syntax =
    "1 to 32 characters: a to z, 0 to 9, _ and -, starting with a letter";

bool agent_name_valid(std::string_view name) noexcept;
std::optional<std::string> check_agent_commands(std::span<const AgentCommandSpec> commands);

// ---- labels, forum posts, attachments, file names ----

// At most 12 labels of 1 to 24 characters on one line, no two byte-for-byte equal.
bool label_list_valid(std::span<const std::string> labels);

std::optional<std::string> check_forum_post(std::string_view title, bool answers_a_message,
                                            std::span<const std::string> labels);

// `Same(a, b)`: the two attachments refer to the same file; `SameOrigin(a, b)`: they carry
// the same origin.
std::optional<std::string> attachment_count_refusal(std::size_t count);
std::optional<std::string> content_warning_refusal(const std::optional<std::string>& warning);
inline constexpr std::string_view two_origins_refusal =
    "A message cannot attach the same file with two different origins.";

template <class Item, class SameFile, class SameOrigin>
std::optional<std::string> check_attachment_set(std::span<const Item> items,
                                                const std::optional<std::string>& warning,
                                                SameFile same_file, SameOrigin same_origin) {
    if (auto r = attachment_count_refusal(items.size())) return r;
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t k = i + 1; k < items.size(); ++k)
            if (same_file(items[i], items[k]) && !same_origin(items[i], items[k]))
                return std::string(two_origins_refusal);
    return content_warning_refusal(warning);
}

// Shortens a name to at most 128 bytes, keeping an extension of 1 to 15 bytes.
std::string clip_file_name(std::string name);

}  // namespace velmora::content
