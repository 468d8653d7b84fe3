// Base64 without padding, standard and URL-safe alphabets. Decoding is strict: padding, a
// character outside the alphabet, an impossible length or set bits past the last whole byte are
// refused, so every byte string has exactly one accepted text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace velmora {

std::string base64_encode(ByteView v);
std::string base64url_encode(ByteView v);
std::optional<Bytes> base64_decode(std::string_view text);
std::optional<Bytes> base64url_decode(std::string_view text);

}  // namespace velmora
