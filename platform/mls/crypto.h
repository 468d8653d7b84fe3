// The library's cryptography seam. The library does no cryptography of its own: every hash,
// derivation, AEAD, signature check, HPKE operation and random draw goes through a
// CryptoProvider that the system supplies, and every signature is made by a Signer. On top of
// the provider sit the labelled operations every later layer uses (ExpandWithLabel,
// DeriveSecret, DeriveTreeSecret, RefHash, Sign/VerifyWithLabel, Encrypt/DecryptWithLabel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/error.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

enum class HashType : uint8_t { Sha256 = 4, Sha384 = 5, Sha512 = 6 };
enum class AeadType : uint16_t { Aes128Gcm = 1, Aes256Gcm = 2, ChaCha20Poly1305 = 3 };
enum class SignatureScheme : uint16_t {
    EcdsaSecp256r1Sha256 = 0x0403,
    EcdsaSecp384r1Sha384 = 0x0503,
    EcdsaSecp521r1Sha512 = 0x0603,
    Ed25519 = 0x0807,
    Ed448 = 0x0808,
};

inline constexpr uint16_t kHpkeKemP256 = 0x0010;
inline constexpr uint16_t kHpkeKemP384 = 0x0011;
inline constexpr uint16_t kHpkeKemP521 = 0x0012;
inline constexpr uint16_t kHpkeKemX25519 = 0x0020;
inline constexpr uint16_t kHpkeKemX448 = 0x0021;
inline constexpr uint16_t kHpkeKdfSha256 = 0x0001;
inline constexpr uint16_t kHpkeKdfSha384 = 0x0002;
inline constexpr uint16_t kHpkeKdfSha512 = 0x0003;

struct HpkeConfig {
    uint16_t kem = kHpkeKemX25519;
    uint16_t kdf = kHpkeKdfSha256;
    uint16_t aead = 1;
    friend bool operator==(const HpkeConfig&, const HpkeConfig&) = default;
};

// What a cipher suite stands for.
struct SuiteInfo {
    CipherSuite suite;
    HpkeConfig hpke;
    HashType hash;
    AeadType aead;
    SignatureScheme signature;
    std::size_t hash_length;        // Nh
    std::size_t aead_key_length;    // Nk
    std::size_t aead_nonce_length;  // Nn
};

// Suites 1..7 (a CipherSuite only holds these once decoded).
const SuiteInfo& suite_info(CipherSuite suite);

struct HpkeKeyPair {
    SecretBytes private_key;
    Bytes public_key;
};

using CryptoResult = std::expected<void, CryptoError>;
template <class T>
using CryptoValue = std::expected<T, CryptoError>;

class CryptoProvider {
  public:
    virtual ~CryptoProvider() = default;

    // 32, 48 or 64 bytes.
    virtual Bytes hash(HashType type, ByteView data) = 0;
    virtual SecretBytes hkdf_extract(HashType type, ByteView salt, ByteView ikm) = 0;
    virtual CryptoValue<SecretBytes> hkdf_expand(HashType type, ByteView prk, ByteView info,
                                                 std::size_t length) = 0;
    // The nonce is always 12 bytes; the caller guarantees it.
    virtual CryptoValue<Bytes> aead_encrypt(AeadType aead, ByteView key, ByteView plaintext,
                                            ByteView nonce, ByteView aad) = 0;
    virtual CryptoValue<SecretBytes> aead_decrypt(AeadType aead, ByteView key, ByteView ciphertext,
                                                  ByteView nonce, ByteView aad) = 0;
    virtual CryptoResult verify_signature(SignatureScheme scheme, ByteView data,
                                          ByteView public_key, ByteView signature) = 0;
    // HPKE in mode Base.
    virtual CryptoValue<HpkeCiphertext> hpke_seal(const HpkeConfig& config, ByteView public_key,
                                                  ByteView info, ByteView aad,
                                                  ByteView plaintext) = 0;
    virtual CryptoValue<SecretBytes> hpke_open(const HpkeConfig& config,
                                               const HpkeCiphertext& input, ByteView private_key,
                                               ByteView info, ByteView aad) = 0;
    virtual CryptoValue<SecretBytes> hpke_setup_receiver_and_export(
        const HpkeConfig& config, ByteView kem_output, ByteView private_key, ByteView info,
        ByteView exporter_context, std::size_t length) = 0;
    virtual CryptoValue<HpkeKeyPair> derive_hpke_keypair(const HpkeConfig& config,
                                                         ByteView ikm) = 0;
    // Random draws, all from one stream in call order.
    virtual std::expected<SecretBytes, RandError> random_vec(std::size_t length) = 0;
    virtual std::expected<void, RandError> random_fill(MutByteView out) = 0;
};

// A signing key. Signing cannot fail: a Signer holds a usable key by construction.
class Signer {
  public:
    virtual ~Signer() = default;
    virtual SignatureScheme scheme() const = 0;
    virtual ByteView public_key() const = 0;
    virtual Bytes sign(ByteView message) const = 0;
};

// ---- labelled operations ------------------------------------------------------------------

// KDF.Expand(secret, KDFLabel{length, "MLS 1.0 " + label, context}, length).
Result<SecretBytes> expand_with_label(CryptoProvider& p, CipherSuite suite, ByteView secret,
                                      std::string_view label, ByteView context, std::size_t length);
// ExpandWithLabel(secret, label, "", Nh).
Result<SecretBytes> derive_secret(CryptoProvider& p, CipherSuite suite, ByteView secret,
                                  std::string_view label);
// ExpandWithLabel(secret, label, uint32 generation, length).
Result<SecretBytes> derive_tree_secret(CryptoProvider& p, CipherSuite suite, ByteView secret,
                                       std::string_view label, uint32_t generation,
                                       std::size_t length);
// Hash(RefHashInput{label, value}); the label is used as given (no prefix).
Result<Bytes> ref_hash(CryptoProvider& p, CipherSuite suite, std::string_view label,
                       ByteView value);

// The SignContent{"MLS 1.0 " + label, content} bytes that are signed.
Result<Bytes> sign_content(std::string_view label, ByteView content);
Result<Bytes> sign_with_label(const Signer& signer, std::string_view label, ByteView content);
Result<void> verify_with_label(CryptoProvider& p, SignatureScheme scheme, ByteView public_key,
                               std::string_view label, ByteView content, ByteView signature);

// HPKE SealBase with info = EncryptContext{"MLS 1.0 " + label, context} and empty aad.
Result<HpkeCiphertext> encrypt_with_label(CryptoProvider& p, CipherSuite suite, ByteView public_key,
                                          std::string_view label, ByteView context,
                                          ByteView plaintext);
Result<SecretBytes> decrypt_with_label(CryptoProvider& p, CipherSuite suite, ByteView private_key,
                                       std::string_view label, ByteView context,
                                       const HpkeCiphertext& ciphertext);

}  // namespace velmora::mls
