// Base58 with the Bitcoin alphabet. Identifiers travel as Base58 text that must decode to
// exactly their width.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace velmora {

std::string base58_encode(ByteView v);
// A character outside the alphabet (including white space) gives nullopt.
std::optional<Bytes> base58_decode(std::string_view text);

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
