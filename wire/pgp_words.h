// The two PGP word lists in lower case (even: two-syllable words, odd: three-syllable words),
// and the reading of words written together without separators.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::wire {

extern const std::array<std::string_view, 256> kEvenWords;
extern const std::array<std::string_view, 256> kOddWords;

// The list for word position i: even positions take the even list.
inline const std::array<std::string_view, 256>& word_list_at(std::size_t i) {
    return i % 2 == 0 ? kEvenWords : kOddWords;
}

// The index of a word that equals `piece` in full, searching in index order.
std::optional<uint8_t> word_index(const std::array<std::string_view, 256>& list,
                                  std::string_view piece);

// Splits `run` into out.size() words (alternating even, odd, ...) in every way it can, stopping
// at a second complete parse; true and the bytes only when exactly one parse exists.
bool match_word_run(std::string_view run, std::span<uint8_t> out);
// The same over other lists (the PGP lists never split two ways; tests prove the refusal here).
bool match_word_run(std::string_view run, std::span<uint8_t> out,
                    std::span<const std::string_view> even, std::span<const std::string_view> odd);

}  // namespace velmora::wire
