#include "platform/noise/dh.h"

#include "base/fatal.h"
#include "platform/crypto/random.h"
#include "platform/crypto/x25519.h"

namespace velmora::noise {

void SystemRandom::fill(MutByteView out) {
    crypto::system_random(out);
}

void NoDrawRandom::fill(MutByteView) {
    fatal("NoDraw::fill_bytes");
}

KeyPair make_keypair(Dh& dh, PrivateKey secret) {
    KeyPair kp;
    kp.public_key = dh.public_key(secret);
    kp.secret = std::move(secret);
    return kp;
}

KeyPair X25519Dh::generate(RandomSource& rng) {
    PrivateKey secret;
    rng.fill(secret.mut());
    return make_keypair(*this, std::move(secret));
}

PublicKey X25519Dh::public_key(const PrivateKey& secret) {
    return crypto::x25519_public_key(secret);
}

NoiseResult<Secret<kDhSize>> X25519Dh::dh(const PrivateKey& secret, const PublicKey& peer) {
    auto shared = crypto::x25519(secret, peer);
    if (!shared) return std::unexpected(NoiseError::DhFailed);
    return std::move(*shared);
}

}  // namespace velmora::noise
