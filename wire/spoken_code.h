// Spoken codes: a number and three PGP words (even, odd, even), read back from loose text.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::wire {

struct SpokenCode {
    uint16_t number = 0;
    std::array<uint8_t, 3> words{};
    friend bool operator==(const SpokenCode&, const SpokenCode&) = default;
};

// "42-aardvark-adroitness-acme"
std::string spoken_code_text(const SpokenCode& code);
// White space and "-" are dropped and ASCII letters lowered; the words may run together as
// long as they split in only one way. Nothing on any refusal.
std::optional<SpokenCode> invite_words(std::string_view text);

// The leading decimal number of `text` (leading zeros allowed), below 65536; advances `pos`.
std::optional<uint16_t> read_code_number(std::string_view text, std::size_t& pos);

}  // namespace velmora::wire
