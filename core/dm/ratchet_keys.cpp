#include "core/dm/ratchet_keys.h"

#include <cstring>

#include "base/fatal.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/hkdf.h"

namespace velmora::dm {
namespace {

constexpr ByteArray<32> kZeroSalt{};

ByteView label_view(std::string_view label) {
    return ByteView(reinterpret_cast<const uint8_t*>(label.data()), label.size());
}

// HKDF into a fixed output; every length used here is within the hash's limit.
void hkdf_into(ByteView salt, ByteView ikm, std::string_view label, MutByteView out) {
    Secret<32> prk = crypto::hkdf_sha256_extract(salt, ikm);
    if (!crypto::hkdf_sha256_expand_into(prk.view(), label_view(label), out))
        fatal("fixed HKDF output length is valid");
}

}  // namespace

DmResult<HandshakeSecrets> split_handshake(const noise::HandshakeState& hs, const Secret<32>* pq) {
    if (!hs.is_finished() || hs.handshake_hash().size() != 32)
        return dm_fail(DmErrorKind::Handshake);
    auto keys = hs.split();
    if (!keys) return dm_fail(DmErrorKind::Handshake);
    // k1 and k2 are wiped with `keys` when it goes.
    return derive_handshake_secrets(hs.handshake_hash(), keys->k1, keys->k2, pq);
}

HandshakeSecrets derive_handshake_secrets(const ByteArray<32>& h, const Secret<32>& k1,
                                          const Secret<32>& k2, const Secret<32>* pq) {
    Secret<96> ikm;
    std::memcpy(ikm.data(), k1.data(), 32);
    std::memcpy(ikm.data() + 32, k2.data(), 32);
    std::size_t len = 64;
    if (pq) {
        std::memcpy(ikm.data() + 64, pq->data(), 32);
        len = 96;
    }
    ByteView material(ikm.data(), len);
    HandshakeSecrets out;
    out.hybrid = pq != nullptr;
    Secret<32> prk = crypto::hkdf_sha256_extract(h, material);
    auto expand = [&](std::string_view label, Secret<32>& dst) {
        if (!crypto::hkdf_sha256_expand_into(prk.view(), label_view(label), dst.mut()))
            fatal("fixed HKDF output length is valid");
    };
    expand(pq ? kLabelRootHybrid : kLabelRoot, out.root);
    expand(pq ? kLabelPairSecretHybrid : kLabelPairSecret, out.pair_secret);
    return out;
}

RatchetStart derive_ratchet_start(Secret<32>& root) {
    RatchetStart out;
    hkdf_into(kZeroSalt, root.view(), kLabelDhRoot, out.dh_root.mut());
    hkdf_into(kZeroSalt, root.view(), kLabelFirstChain, out.first_chain.mut());
    root.wipe();
    return out;
}

RootStep root_step(const Secret<32>& root_key, const Secret<32>& dh_output) {
    Secret<64> okm;
    hkdf_into(root_key.view(), dh_output.view(), kLabelRatchetRoot, okm.mut());
    RootStep out;
    std::memcpy(out.root_key.data(), okm.data(), 32);
    std::memcpy(out.chain_key.data(), okm.data() + 32, 32);
    return out;
}

ChainStep chain_step(const Secret<32>& chain_key) {
    static constexpr uint8_t kNext = 0x02;
    static constexpr uint8_t kMessage = 0x01;
    return ChainStep{crypto::hmac_sha256(chain_key.view(), ByteView(&kNext, 1)),
                     crypto::hmac_sha256(chain_key.view(), ByteView(&kMessage, 1))};
}

MessageKeys message_keys(const Secret<32>& message_key) {
    Secret<44> okm;
    hkdf_into(kZeroSalt, message_key.view(), kLabelMessage, okm.mut());
    MessageKeys out;
    std::memcpy(out.key.data(), okm.data(), 32);
    std::memcpy(out.nonce.data(), okm.data() + 32, 12);
    return out;
}

RatchetInventory ratchet_crypto_inventory() {
    return RatchetInventory{
        .primitives = {{
            {"message AEAD", "ChaCha20-Poly1305 (libsodium)"},
            {"ratchet key agreement", "X25519 (libsodium)"},
            {"key derivation", "HKDF SHA-256"},
            {"chain step", "HMAC SHA-256"},
        }},
        .labels = {{
            {"root from handshake", kLabelRoot},
            {"pair secret", kLabelPairSecret},
            {"root from hybrid handshake", kLabelRootHybrid},
            {"pair secret from hybrid handshake", kLabelPairSecretHybrid},
            {"first DH root", kLabelDhRoot},
            {"first chain", kLabelFirstChain},
            {"root step", kLabelRatchetRoot},
            {"message key", kLabelMessage},
        }},
    };
}

}  // namespace velmora::dm
