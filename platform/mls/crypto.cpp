#include "platform/mls/crypto.h"

#include <array>

#include "base/try.h"

namespace velmora::mls {

namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

constexpr std::array<SuiteInfo, 7> kSuites = {{
    {CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519,
     {kHpkeKemX25519, kHpkeKdfSha256, 1},
     HashType::Sha256,
     AeadType::Aes128Gcm,
     SignatureScheme::Ed25519,
     32,
     16,
     12},
    {CipherSuite::Mls128DhkemP256Aes128GcmSha256P256,
     {kHpkeKemP256, kHpkeKdfSha256, 1},
     HashType::Sha256,
     AeadType::Aes128Gcm,
     SignatureScheme::EcdsaSecp256r1Sha256,
     32,
     16,
     12},
    {CipherSuite::Mls128DhkemX25519ChaCha20Poly1305Sha256Ed25519,
     {kHpkeKemX25519, kHpkeKdfSha256, 3},
     HashType::Sha256,
     AeadType::ChaCha20Poly1305,
     SignatureScheme::Ed25519,
     32,
     32,
     12},
    {CipherSuite::Mls256DhkemX448Aes256GcmSha512Ed448,
     {kHpkeKemX448, kHpkeKdfSha512, 2},
     HashType::Sha512,
     AeadType::Aes256Gcm,
     SignatureScheme::Ed448,
     64,
     32,
     12},
    {CipherSuite::Mls256DhkemP521Aes256GcmSha512P521,
     {kHpkeKemP521, kHpkeKdfSha512, 2},
     HashType::Sha512,
     AeadType::Aes256Gcm,
     SignatureScheme::EcdsaSecp521r1Sha512,
     64,
     32,
     12},
    {CipherSuite::Mls256DhkemX448ChaCha20Poly1305Sha512Ed448,
     {kHpkeKemX448, kHpkeKdfSha512, 3},
     HashType::Sha512,
     AeadType::ChaCha20Poly1305,
     SignatureScheme::Ed448,
     64,
     32,
     12},
    {CipherSuite::Mls256DhkemP384Aes256GcmSha384P384,
     {kHpkeKemP384, kHpkeKdfSha384, 2},
     HashType::Sha384,
     AeadType::Aes256Gcm,
     SignatureScheme::EcdsaSecp384r1Sha384,
     48,
     32,
     12},
}};

// opaque label<V> = "MLS 1.0 " + label
void write_label(TlsWriter& w, std::string_view label) {
    w.varint(kLabelPrefix.size() + label.size());
    w.raw(as_bytes(kLabelPrefix));
    w.raw(as_bytes(label));
}

Error crypto_error(CryptoError e) {
    return Error::crypto(e);
}

}  // namespace

const SuiteInfo& suite_info(CipherSuite suite) {
    auto i = static_cast<std::size_t>(suite);
    // A CipherSuite outside 1..7 only exists through a cast; answer suite 1 rather than read
    // outside the table.
    return (i >= 1 && i <= kSuites.size()) ? kSuites[i - 1] : kSuites[0];
}

Result<SecretBytes> expand_with_label(CryptoProvider& p, CipherSuite suite, ByteView secret,
                                      std::string_view label, ByteView context,
                                      std::size_t length) {
    if (length > 0xFFFF) return std::unexpected(crypto_error(CryptoError::KdfLabelTooLarge));
    TlsWriter w;
    w.u16(static_cast<uint16_t>(length));
    write_label(w, label);
    w.opaque(context);
    if (!w.ok()) return std::unexpected(crypto_error(CryptoError::KdfSerializationError));
    auto out = p.hkdf_expand(suite_info(suite).hash, secret, w.bytes(), length);
    if (!out) return std::unexpected(crypto_error(out.error()));
    return std::move(*out);
}

Result<SecretBytes> derive_secret(CryptoProvider& p, CipherSuite suite, ByteView secret,
                                  std::string_view label) {
    return expand_with_label(p, suite, secret, label, {}, suite_info(suite).hash_length);
}

Result<SecretBytes> derive_tree_secret(CryptoProvider& p, CipherSuite suite, ByteView secret,
                                       std::string_view label, uint32_t generation,
                                       std::size_t length) {
    const uint8_t context[4] = {
        static_cast<uint8_t>(generation >> 24), static_cast<uint8_t>(generation >> 16),
        static_cast<uint8_t>(generation >> 8), static_cast<uint8_t>(generation)};
    return expand_with_label(p, suite, secret, label, context, length);
}

Result<Bytes> ref_hash(CryptoProvider& p, CipherSuite suite, std::string_view label,
                       ByteView value) {
    TlsWriter w;
    w.opaque(as_bytes(label));
    w.opaque(value);
    if (!w.ok()) return std::unexpected(crypto_error(CryptoError::TlsSerializationError));
    return p.hash(suite_info(suite).hash, w.bytes());
}

Result<Bytes> sign_content(std::string_view label, ByteView content) {
    TlsWriter w;
    write_label(w, label);
    w.opaque(content);
    if (!w.ok()) return std::unexpected(crypto_error(CryptoError::TlsSerializationError));
    return w.take();
}

Result<Bytes> sign_with_label(const Signer& signer, std::string_view label, ByteView content) {
    VELMORA_TRY(tbs, sign_content(label, content));
    return signer.sign(*tbs);
}

Result<void> verify_with_label(CryptoProvider& p, SignatureScheme scheme, ByteView public_key,
                               std::string_view label, ByteView content, ByteView signature) {
    VELMORA_TRY(tbs, sign_content(label, content));
    auto ok = p.verify_signature(scheme, *tbs, public_key, signature);
    if (!ok) return std::unexpected(crypto_error(ok.error()));
    return {};
}

namespace {

Result<Bytes> encrypt_context(std::string_view label, ByteView context) {
    TlsWriter w;
    write_label(w, label);
    w.opaque(context);
    if (!w.ok()) return std::unexpected(crypto_error(CryptoError::TlsSerializationError));
    return w.take();
}

}  // namespace

Result<HpkeCiphertext> encrypt_with_label(CryptoProvider& p, CipherSuite suite, ByteView public_key,
                                          std::string_view label, ByteView context,
                                          ByteView plaintext) {
    VELMORA_TRY(info, encrypt_context(label, context));
    auto out = p.hpke_seal(suite_info(suite).hpke, public_key, *info, {}, plaintext);
    if (!out) return std::unexpected(crypto_error(out.error()));
    return std::move(*out);
}

Result<SecretBytes> decrypt_with_label(CryptoProvider& p, CipherSuite suite, ByteView private_key,
                                       std::string_view label, ByteView context,
                                       const HpkeCiphertext& ciphertext) {
    VELMORA_TRY(info, encrypt_context(label, context));
    auto out = p.hpke_open(suite_info(suite).hpke, ciphertext, private_key, *info, {});
    if (!out) return std::unexpected(crypto_error(out.error()));
    return std::move(*out);
}

}  // namespace velmora::mls
