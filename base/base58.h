// Base58 with the Bitcoin alphabet. Identifiers travel as Base58 text that must decode to
// exactly their width.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace velmora {

// Longest text base58_decode takes (at most 1000 bytes come out of it). The conversion is
// quadratic, so a hostile megabyte of text is refused at once instead of costing minutes.
inline constexpr std::size_t kBase58MaxText = 1000;

// Quadratic in the length too: meant for identifiers and keys, not for bulk data.
std::string base58_encode(ByteView v);
// A character outside the alphabet (including white space) or a text longer than kBase58MaxText
// gives nullopt.
std::optional<Bytes> base58_decode(std::string_view text);

// Decodes `text` into exactly `out.size()` bytes, left to right, stopping at the first fault
// with its text: a byte outside ASCII, a character outside the alphabet, a number that no longer
// fits into `out` (so the cost is bounded by the width, whatever the text's length), then a text
// that decoded to fewer bytes than `out` holds. These texts reach API callers unchanged.
std::optional<std::string> base58_decode_exact(std::string_view text, MutByteView out);

// Text of an identifier, and back; text that does not decode to exactly N bytes is refused.
template <std::size_t N, class Tag>
std::string to_base58(const StrongBytes<N, Tag>& id) {
    return base58_encode(id.view());
}
template <class Id>
std::optional<Id> id_from_base58(std::string_view text) {
    auto b = base58_decode(text);
    if (!b || b->size() != Id::width) return std::nullopt;
    return Id::from(*b);
}

}  // namespace velmora
