// Whether a new vault secret is strong enough: a vault bound to this device takes a short PIN,
// an unbound one demands more, since its secret alone guards the key.
#pragma once

#include <string_view>

namespace velmora::vault {

// Characters are Unicode scalar values of the UTF-8 text. Bound: 4 or more. Unbound: 8 or
// more, or 6 or 7 ASCII digits.
bool secret_strong_enough(std::string_view secret, bool bound);

}  // namespace velmora::vault
