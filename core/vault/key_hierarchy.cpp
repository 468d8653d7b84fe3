#include "core/vault/key_hierarchy.h"

#include "platform/crypto/aead.h"
#include "platform/crypto/hkdf.h"

namespace velmora::vault {

VaultResult<Secret<32>> derive_kek(std::string_view label, const Secret<32>& stretched_key,
                                   const std::optional<Secret<32>>& device_secret) {
    Secret<64> ikm;
    std::copy_n(stretched_key.data(), 32, ikm.data());
    std::size_t n = 32;
    if (device_secret) {
        std::copy_n(device_secret->data(), 32, ikm.data() + 32);
        n = 64;
    }
    Secret<32> kek;
    const auto prk = crypto::hkdf_sha256_extract({}, ikm.view().first(n));
    if (!crypto::hkdf_sha256_expand_into(prk.view(), meta_key(label), kek.mut())) return corrupt();
    return kek;
}

VaultResult<VaultHeader> wrap_dek(const env::EnvRng& rng, const ByteArray<16>& salt,
                                  DeviceBinding binding, const Secret<32>& kek,
                                  const Secret<32>& data_key) {
    VaultHeader h;
    h.version = 1;
    h.salt = salt;
    h.binding = std::move(binding);
    h.nonce = random_bytes24(rng);
    h.wrapped_key.resize(32 + crypto::kAeadTagSize);
    if (!crypto::aead_seal_into(crypto::Aead::XChaCha20Poly1305, kek.view(), h.nonce,
                                meta_key(kDekAd), data_key.view(), h.wrapped_key)) {
        return corrupt();
    }
    return h;
}

VaultResult<std::optional<KeyMaterial>> open_dek(const VaultHeader& h, bool two_keys,
                                                 const Secret<32>& stretched_key,
                                                 const std::optional<Secret<32>>& device_secret) {
    auto kek = derive_kek(kKekLabel, stretched_key, device_secret);
    if (!kek) return std::unexpected(std::move(kek.error()));
    auto plain = crypto::aead_open(crypto::Aead::XChaCha20Poly1305, kek->view(), h.nonce,
                                   meta_key(two_keys ? kKeysV2Ad : kDekAd), h.wrapped_key);
    kek->wipe();
    if (!plain || plain->size() != (two_keys ? 64u : 32u)) return std::optional<KeyMaterial>();
    KeyMaterial key;
    std::copy_n(plain->data(), 32, key.data());
    std::copy_n(plain->data() + (two_keys ? 32 : 0), 32, key.data() + 32);
    return std::optional<KeyMaterial>(std::move(key));
}

}  // namespace velmora::vault
