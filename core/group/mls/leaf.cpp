#include "core/group/mls/leaf.h"

#include <algorithm>

#include "platform/crypto/x25519.h"

namespace velmora::group {

bool is_usable_x25519_key(ByteView key) {
    if (key.size() != 32) return false;
    crypto::X25519Secret scalar;  // wiped when it goes, as is the product
    std::fill(scalar.data(), scalar.data() + scalar.size(), uint8_t{0x09});
    crypto::X25519Public peer{};
    std::copy(key.begin(), key.end(), peer.begin());
    return crypto::x25519(scalar, peer).has_value();
}

}  // namespace velmora::group
