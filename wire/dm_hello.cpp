#include "wire/dm_hello.h"

#include <sodium.h>

#include <algorithm>

#include "base/log.h"
#include "wire/signed.h"

namespace velmora::wire {

std::expected<uint64_t, DmError> dm_hello_check(const DmHello& hello, const ContactBinding& held) {
    auto log = logger("dm");
    bool nothing = held.state == 2;
    bool changed = !nothing && !(hello.record == held.held);
    uint64_t f = nothing ? 0 : held.held_epoch;
    if (!hello.slot_cert) {
        if (nothing || !changed) return f;
        log->debug("dm hello refused: a changed static without a slot cert held_epoch={}", f);
        return std::unexpected(DmError::IdentityBinding);
    }
    const SlotCert& c = *hello.slot_cert;
    uint64_t r = c.epoch;
    bool stale = false;
    if (!nothing && changed) {
        bool restates = f != 0 && f == r && held.state == 1 && held.vouched_static == c.static_key;
        stale = !restates && f >= r;
    }
    auto msg = slot_cert_message(c);
    bool ok =
        c.identity_key == hello.identity_key && c.static_key == hello.record.static_key &&
        verify_domain_signature(c.identity_key, SignDomain::SlotCert, msg, c.identity_signature) &&
        verify_domain_signature(c.slot_key, SignDomain::SlotPossession, msg,
                                c.possession_signature);
    uint64_t bound = f > UINT64_MAX - 1024 ? UINT64_MAX : f + 1024;
    if (ok && r <= bound && !stale) return std::max(r, f);
    log->debug(
        "dm hello refused: its slot cert does not vouch for a static above the epoch held "
        "cert_epoch={} held_epoch={} stale={}",
        r, f, stale);
    return std::unexpected(DmError::IdentityBinding);
}

bool DmX25519::dm_x25519_set(ByteView private_key) {
    if (private_key.size() != 32) return false;
    private_ = Secret<32>(private_key);
    crypto_scalarmult_curve25519_base(public_.data(), private_.data());
    return true;
}

bool DmX25519::dm_x25519_dh(ByteView peer, MutByteView out) const {
    if (peer.size() < 32 || out.size() < 32) return false;
    Secret<32> shared;
    // libsodium clamps a copy of the scalar and refuses an all-zero result.
    bool ok = crypto_scalarmult_curve25519(shared.data(), private_.data(), peer.data()) == 0;
    if (ok) std::copy_n(shared.data(), 32, out.begin());
    return ok;  // `shared` is wiped when it goes
}

noise::KeyPair DmX25519::generate(RandomSource& rng) {
    noise::KeyPair kp;
    rng.fill(kp.secret.mut());
    kp.public_key = public_key(kp.secret);
    return kp;
}

noise::PublicKey DmX25519::public_key(const noise::PrivateKey& secret) {
    noise::PublicKey pk{};
    crypto_scalarmult_curve25519_base(pk.data(), secret.data());
    return pk;
}

noise::NoiseResult<Secret<32>> DmX25519::dh(const noise::PrivateKey& secret,
                                            const noise::PublicKey& peer) {
    Secret<32> shared;
    if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer.data()) != 0)
        return std::unexpected(noise::NoiseError::DhFailed);
    return shared;
}

}  // namespace velmora::wire
