// The system's cryptography provider for the group-messaging library, over libsodium, OpenSSL
// libcrypto and the platform HPKE. Its random source is a seeded ChaCha20 generator that may be
// absent (a provider without one still hashes, derives, decrypts, verifies and opens), and every
// HPKE seal runs on a keystream seeded from that generator.
//
// Algorithms: hash types 4/5/6 (SHA-256/384/512); AEADs 1/2/3 (AES-128-GCM, AES-256-GCM,
// ChaCha20-Poly1305); signature verification for Ed25519 (0x0807) and DER ECDSA over P-256
// (0x0403) and P-384 (0x0503); HPKE in mode Base over DHKEM(X25519, HKDF-SHA256).
#pragma once

#include <memory>

#include "base/secret.h"
#include "mls_crypto/rng.h"
#include "platform/crypto/ed25519.h"
#include "platform/mls/crypto.h"

namespace velmora::mls_crypto {

class Provider final : public mls::CryptoProvider {
  public:
    Provider() = default;  // no generator
    explicit Provider(const Secret<32>& seed) : rng_(seed) {}

    Bytes hash(mls::HashType type, ByteView data) override;
    SecretBytes hkdf_extract(mls::HashType type, ByteView salt, ByteView ikm) override;
    mls::CryptoValue<SecretBytes> hkdf_expand(mls::HashType type, ByteView prk, ByteView info,
                                              std::size_t length) override;
    mls::CryptoValue<Bytes> aead_encrypt(mls::AeadType aead, ByteView key, ByteView plaintext,
                                         ByteView nonce, ByteView aad) override;
    mls::CryptoValue<SecretBytes> aead_decrypt(mls::AeadType aead, ByteView key,
                                               ByteView ciphertext, ByteView nonce,
                                               ByteView aad) override;
    mls::CryptoResult verify_signature(mls::SignatureScheme scheme, ByteView data,
                                       ByteView public_key, ByteView signature) override;
    mls::CryptoValue<mls::HpkeCiphertext> hpke_seal(const mls::HpkeConfig& config,
                                                    ByteView public_key, ByteView info,
                                                    ByteView aad, ByteView plaintext) override;
    mls::CryptoValue<SecretBytes> hpke_open(const mls::HpkeConfig& config,
                                            const mls::HpkeCiphertext& input, ByteView private_key,
                                            ByteView info, ByteView aad) override;
    mls::CryptoValue<SecretBytes> hpke_setup_receiver_and_export(
        const mls::HpkeConfig& config, ByteView kem_output, ByteView private_key, ByteView info,
        ByteView exporter_context, std::size_t length) override;
    mls::CryptoValue<mls::HpkeKeyPair> derive_hpke_keypair(const mls::HpkeConfig& config,
                                                           ByteView ikm) override;
    std::expected<SecretBytes, mls::RandError> random_vec(std::size_t length) override;
    std::expected<void, mls::RandError> random_fill(MutByteView out) override;

    ProviderRng& rng() { return rng_; }

  private:
    ProviderRng rng_;
};

// An Ed25519 signing key (scheme 0x0807).
class Ed25519Signer final : public mls::Signer {
  public:
    explicit Ed25519Signer(const Secret<32>& seed) : key_(crypto::ed25519_from_seed(seed)) {}
    mls::SignatureScheme scheme() const override { return mls::SignatureScheme::Ed25519; }
    ByteView public_key() const override { return key_.public_key; }
    Bytes sign(ByteView message) const override;

  private:
    crypto::Ed25519KeyPair key_;
};

}  // namespace velmora::mls_crypto
