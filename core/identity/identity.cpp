#include "core/identity/identity.h"

#include <array>

#include "base/fatal.h"
#include "platform/crypto/bip39.h"
#include "platform/crypto/blake3.h"

namespace velmora::identity {

GhostKeys derive_ghost_keys(const Secret<32>& seed) {
    GhostKeys k;
    k.seed = seed.clone();
    k.root = crypto::blake3_derive_key(kGhostRootLabel, seed.view());
    k.ed25519 = crypto::blake3_derive_key(kGhostEd25519Label, k.root.view());
    k.x25519 = crypto::blake3_derive_key(kGhostX25519Label, k.root.view());
    return k;
}

SecretString recovery_phrase(const Secret<32>& seed) {
    auto words = crypto::bip39_encode(seed.view());
    if (!words) fatal("32 bytes is valid BIP39 entropy");
    return SecretString(as_text(view(*words)));
}

NewIdentity new_identity_seed(RandomSource& random) {
    Secret<32> seed;
    random.fill(seed.mut());
    NewIdentity out{derive_ghost_keys(seed), recovery_phrase(seed)};
    return out;
}

std::vector<std::string> revision_labels(uint16_t lowest, uint16_t highest) {
    std::vector<std::string> out;
    for (uint32_t n = highest; n >= lowest && lowest <= highest; --n) {
        out.push_back("velmora/" + std::to_string(n));
        if (n == 0) break;
    }
    return out;
}

}  // namespace velmora::identity
