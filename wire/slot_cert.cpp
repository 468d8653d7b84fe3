#include "wire/slot_cert.h"

#include <algorithm>

namespace velmora::wire {

ByteArray<137> slot_cert_message(const SlotCert& c) {
    ByteArray<137> m{};
    m[0] = 1;
    std::copy(c.identity_key.begin(), c.identity_key.end(), m.begin() + 1);
    std::copy(c.slot_key.begin(), c.slot_key.end(), m.begin() + 33);
    std::copy(c.agreement_key.begin(), c.agreement_key.end(), m.begin() + 65);
    std::copy(c.static_key.begin(), c.static_key.end(), m.begin() + 97);
    for (int i = 0; i < 8; ++i)
        m[129 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(c.epoch >> (56 - 8 * i));
    return m;
}

}  // namespace velmora::wire
