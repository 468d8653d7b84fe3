#include "core/content/checks.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace velmora::content {

namespace {

// Canonical unsigned LEB128 of at most 3 bytes, never past the end.
std::optional<uint32_t> read_leb(ByteView b, std::size_t& pos) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (pos >= b.size()) return std::nullopt;
        uint8_t byte = b[pos++];
        v |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            if (i > 0 && byte == 0) return std::nullopt;
            return v;
        }
    }
    return std::nullopt;
}

bool is_lower_ascii(char c) {
    return c >= 'a' && c <= 'z';
}

}  // namespace

bool ext_block_valid(ByteView block) noexcept {
    if (block.empty()) return true;
    if (block[0] != 0xEB || block.size() > kMaxExtBlockBytes) return false;
    std::size_t pos = 1;
    auto count = read_leb(block, pos);
    if (!count || *count == 0 || *count > kMaxExtEntries) return false;
    std::optional<uint32_t> previous;
    for (uint32_t i = 0; i < *count; ++i) {
        auto tag = read_leb(block, pos);
        if (!tag) return false;
        auto len = read_leb(block, pos);
        if (!len) return false;
        if (*tag > 0xFFFF || (previous && *tag <= *previous)) return false;
        if (block.size() - pos < *len) return false;
        pos += *len;
        previous = tag;
    }
    return pos == block.size();
}

bool agent_name_valid(std::string_view name) noexcept {
    if (name.empty() || name.size() > 32 || !is_lower_ascii(name[0])) return false;
    for (char c : name)
        if (!is_lower_ascii(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
    return true;
}

std::optional<std::string> check_agent_commands(std::span<const AgentCommandSpec> commands) {
    if (commands.size() > kMaxAgentCommands)
        return fmt::format("An agent offers at most {} commands.", kMaxAgentCommands);
    for (std::size_t c = 0; c < commands.size(); ++c) {
        const auto& cmd = commands[c];
        for (std::size_t e = 0; e < c; ++e)
            if (commands[e].name == cmd.name)
                return fmt::format("The command /{} is listed twice.", cmd.name);
        if (!agent_name_valid(cmd.name))
            return fmt::format("A command name is {}.", agent_name_syntax);
        if (!text_fits(cmd.summary, 1, 100))
            return fmt::format("The summary of /{} is 1 to {} characters on one line.", cmd.name,
                               100);
        if (cmd.args.size() > kMaxAgentArgs)
            return fmt::format("/{} takes at most {} arguments.", cmd.name, kMaxAgentArgs);
        for (std::size_t a = 0; a < cmd.args.size(); ++a) {
            const auto& arg = cmd.args[a];
            for (std::size_t e = 0; e < a; ++e)
                if (cmd.args[e].name == arg.name)
                    return fmt::format("/{} lists the argument {} twice.", cmd.name, arg.name);
            if (!agent_name_valid(arg.name))
                return fmt::format("An argument name of /{} is {}.", cmd.name, agent_name_syntax);
            if (!text_fits(arg.hint, 0, 100))
                return fmt::format("The hint of {} is up to {} characters on one line.", arg.name,
                                   100);
            if (const auto* choice = std::get_if<AgentArgChoice>(&arg.kind)) {
                const auto& list = choice->choices;
                if (list.size() < 2 || list.size() > 10)
                    return fmt::format("{} offers {} to {} choices.", arg.name, 2, 10);
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (!text_fits(list[i], 1, 50))
                        return fmt::format("A choice of {} is 1 to {} characters on one line.",
                                           arg.name, 50);
                    for (std::size_t e = 0; e < i; ++e)
                        if (list[e] == list[i])
                            return fmt::format("{} lists the choice {} twice.", arg.name, list[i]);
                }
            }
        }
    }
    return std::nullopt;
}

bool label_list_valid(std::span<const std::string> labels) {
    if (labels.size() > 12) return false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!text_fits(labels[i], 1, 24)) return false;
        for (std::size_t e = 0; e < i; ++e)
            if (labels[e] == labels[i]) return false;
    }
    return true;
}

std::optional<std::string> check_forum_post(std::string_view title, bool answers_a_message,
                                            std::span<const std::string> labels) {
    if (!text_fits(title, 1, 120))
        return fmt::format("A post title is 1 to {} characters on one line.", 120);
    if (answers_a_message) return std::string("A forum post answers no message.");
    if (labels.size() > 3) return fmt::format("A post carries at most {} labels.", 3);
    std::vector<std::string> lowered;
    for (const auto& label : labels) {
        auto low = unicode::to_lower(label);
        bool repeated = false;
        for (const auto& earlier : lowered) repeated = repeated || earlier == low;
        if (!text_fits(label, 1, 24) || repeated)
            return fmt::format("A label is 1 to {} characters on one line, and each one differs.",
                               24);
        lowered.push_back(std::move(low));
    }
    return std::nullopt;
}

std::optional<std::string> attachment_count_refusal(std::size_t count) {
    if (count > kMaxAttachments)
        return fmt::format("A message carries at most {} attachments.", kMaxAttachments);
    return std::nullopt;
}

std::optional<std::string> content_warning_refusal(const std::optional<std::string>& warning) {
    if (!warning) return std::nullopt;
    if (unicode::trim_white_space(*warning).empty() || unicode::char_count(*warning) > 100)
        return fmt::format("A content warning must be 1 to {} characters.", 100);
    return std::nullopt;
}

std::string clip_file_name(std::string name) {
    if (name.size() <= kMaxFileNameBytes) return name;
    std::string_view view = name;
    std::string_view ext;
    std::size_t keep = kMaxFileNameBytes;
    auto dot = view.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && view.size() - dot - 1 >= 1 &&
        view.size() - dot - 1 <= 15) {
        ext = view.substr(dot + 1);
        keep = kMaxFileNameBytes - 1 - ext.size();
    }
    std::string_view stem = unicode::cut_at_bytes(view, keep);
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
    std::string out(stem);
    if (!ext.empty()) {
        out.push_back('.');
        out.append(ext);
    }
    return out;
}

}  // namespace velmora::content
