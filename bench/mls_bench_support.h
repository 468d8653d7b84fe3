// What the MLS benchmarks share: deterministic per-member seeds and suite-1 basic capabilities.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/secret.h"
#include "platform/mls/structs.h"

namespace velmora::mls::bench {

// The member number in the first four bytes and a per-use salt in the fifth.
inline Secret<32> seed(uint32_t i, uint8_t salt) {
    std::array<uint8_t, 32> a{};
    for (std::size_t k = 0; k < 4; ++k) a[k] = static_cast<uint8_t>(i >> (8 * k));
    a[4] = salt;
    return Secret<32>(a);
}

inline Capabilities caps() {
    Capabilities c;
    c.cipher_suites = {1};
    c.credentials = {kCredentialTypeBasic};
    return c;
}

}  // namespace velmora::mls::bench
