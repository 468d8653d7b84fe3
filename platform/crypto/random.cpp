#include "platform/crypto/random.h"

#include <sodium.h>

#include "base/fatal.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::crypto {

void ensure_sodium() {
    static const bool ready = [] {
        // 1 means "already initialised", which is fine; only -1 is a failure.
        if (sodium_init() < 0) fatal("libsodium failed to initialise");
        return true;
    }();
    (void)ready;
}

void system_random(MutByteView out) {
    ensure_sodium();
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

}  // namespace velmora::crypto
