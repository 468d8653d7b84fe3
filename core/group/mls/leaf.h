// Rules on member leaves.
#pragma once

#include "base/bytes.h"

namespace velmora::group {

// A channel key-agreement key must not be a small-order point: X25519 of a fixed scalar (32
// bytes of 0x09) with the key must not be all zeros. Keys other than 32 bytes are refused too.
bool is_usable_x25519_key(ByteView key);

}  // namespace velmora::group
