#include "platform/noise/pattern.h"

#include <array>
#include <charconv>

namespace velmora::noise {
namespace {

// One row per pattern: name, initiator pre-message, responder pre-message, then the messages,
// alternating from the initiator. Tokens are separated by spaces.
struct PatternRow {
    std::string_view name;
    std::string_view initiator_pre;
    std::string_view responder_pre;
    std::array<std::string_view, 4> messages;
};

constexpr PatternRow kPatterns[] = {
    // One-way.
    {"N", "", "s", {"e es"}},
    {"K", "s", "s", {"e es ss"}},
    {"X", "", "s", {"e es s ss"}},
    // Interactive, fundamental.
    {"NN", "", "", {"e", "e ee"}},
    {"NK", "", "s", {"e es", "e ee"}},
    {"NX", "", "", {"e", "e ee s es"}},
    {"KN", "s", "", {"e", "e ee se"}},
    {"KK", "s", "s", {"e es ss", "e ee se"}},
    {"KX", "s", "", {"e", "e ee se s es"}},
    {"XN", "", "", {"e", "e ee", "s se"}},
    {"XK", "", "s", {"e es", "e ee", "s se"}},
    {"XX", "", "", {"e", "e ee s es", "s se"}},
    {"IN", "", "", {"e s", "e ee se"}},
    {"IK", "", "s", {"e es s ss", "e ee se"}},
    {"IX", "", "", {"e s", "e ee se s es"}},
    // Interactive, deferred.
    {"NK1", "", "s", {"e", "e ee es"}},
    {"NX1", "", "", {"e", "e ee s", "es"}},
    {"X1N", "", "", {"e", "e ee", "s", "se"}},
    {"X1K", "", "s", {"e es", "e ee", "s", "se"}},
    {"XK1", "", "s", {"e", "e ee es", "s se"}},
    {"X1K1", "", "s", {"e", "e ee es", "s", "se"}},
    {"X1X", "", "", {"e", "e ee s es", "s", "se"}},
    {"XX1", "", "", {"e", "e ee s", "es s se"}},
    {"X1X1", "", "", {"e", "e ee s", "es s", "se"}},
    {"K1N", "s", "", {"e", "e ee", "se"}},
    {"K1K", "s", "s", {"e es", "e ee", "se"}},
    {"KK1", "s", "s", {"e", "e ee se es"}},
    {"K1K1", "s", "s", {"e", "e ee es", "se"}},
    {"K1X", "s", "", {"e", "e ee s es", "se"}},
    {"KX1", "s", "", {"e", "e ee se s", "es"}},
    {"K1X1", "s", "", {"e", "e ee s", "se es"}},
    {"I1N", "", "", {"e s", "e ee", "se"}},
    {"I1K", "", "s", {"e es s", "e ee", "se"}},
    {"IK1", "", "s", {"e s", "e ee se es"}},
    {"I1K1", "", "s", {"e s", "e ee es", "se"}},
    {"I1X", "", "", {"e s", "e ee s es", "se"}},
    {"IX1", "", "", {"e s", "e ee se s", "es"}},
    {"I1X1", "", "", {"e s", "e ee s", "se es"}},
};

std::vector<Token> parse_tokens(std::string_view text) {
    std::vector<Token> out;
    while (!text.empty()) {
        std::size_t end = text.find(' ');
        std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (word == "e")
            out.push_back(Token::E);
        else if (word == "s")
            out.push_back(Token::S);
        else if (word == "ee")
            out.push_back(Token::EE);
        else if (word == "es")
            out.push_back(Token::ES);
        else if (word == "se")
            out.push_back(Token::SE);
        else if (word == "ss")
            out.push_back(Token::SS);
    }
    return out;
}

const PatternRow* find_row(std::string_view name) {
    for (const auto& row : kPatterns)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace

std::vector<std::string_view> known_patterns() {
    std::vector<std::string_view> out;
    for (const auto& row : kPatterns) out.push_back(row.name);
    return out;
}

NoiseResult<HandshakePattern> find_pattern(std::string_view name) {
    std::size_t psk_at = name.find("psk");
    const PatternRow* row = find_row(name.substr(0, psk_at));
    if (row == nullptr) return std::unexpected(NoiseError::UnsupportedProtocol);

    HandshakePattern p;
    p.name = std::string(name);
    p.initiator_pre = parse_tokens(row->initiator_pre);
    p.responder_pre = parse_tokens(row->responder_pre);
    for (auto m : row->messages)
        if (!m.empty()) p.messages.push_back(parse_tokens(m));
    p.one_way = p.messages.size() == 1;
    if (psk_at == std::string_view::npos) return p;

    // Modifiers: "psk0+psk2". psk0 goes before the first message's tokens, pskN after the
    // tokens of message N. Each position at most once.
    std::string_view mods = name.substr(psk_at);
    std::vector<bool> used(p.messages.size() + 1, false);
    while (true) {
        std::size_t plus = mods.find('+');
        std::string_view mod = mods.substr(0, plus);
        if (mod.size() < 4 || mod.substr(0, 3) != "psk")
            return std::unexpected(NoiseError::UnsupportedProtocol);
        std::string_view digits = mod.substr(3);
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc{} || end != digits.data() + digits.size() || digits.size() > 1 ||
            n > p.messages.size() || used[n])
            return std::unexpected(NoiseError::UnsupportedProtocol);
        used[n] = true;
        if (n == 0)
            p.messages[0].insert(p.messages[0].begin(), Token::Psk);
        else
            p.messages[n - 1].push_back(Token::Psk);
        if (plus == std::string_view::npos) break;
        mods = mods.substr(plus + 1);
    }
    p.has_psk = true;
    return p;
}

NoiseResult<HandshakePattern> parse_protocol_name(std::string_view protocol_name) {
    constexpr std::string_view prefix = "Noise_";
    constexpr std::string_view suffix = "_25519_ChaChaPoly_BLAKE2s";
    if (protocol_name.size() <= prefix.size() + suffix.size() ||
        !protocol_name.starts_with(prefix) || !protocol_name.ends_with(suffix))
        return std::unexpected(NoiseError::UnsupportedProtocol);
    return find_pattern(
        protocol_name.substr(prefix.size(), protocol_name.size() - prefix.size() - suffix.size()));
}

}  // namespace velmora::noise
