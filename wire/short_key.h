// Short keys: a number and six PGP words (even, odd, even, odd, even, odd) that a person carries
// from one of their devices to another.
#pragma once
#include <array>
#include <cstdint>

#include "base/secret.h"
#include "wire/wire_error.h"

namespace velmora::wire {

struct ShortKey {
    uint16_t number = 0;
    std::array<uint8_t, 6> words{};
    friend bool operator==(const ShortKey&, const ShortKey&) = default;
};

// "7-aardvark-adroitness-acme-aggregate-adult-alkali", in a wiping buffer.
SecretString short_key_text(const ShortKey& key);
// BadLength on any refusal.
WireResult<ShortKey> short_key_words(std::string_view text);

}  // namespace velmora::wire
