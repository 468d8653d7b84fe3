#include "mls_crypto/provider.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <cstring>

#include "base/fatal.h"
#include "base/try.h"
#include "mls_crypto/hpke_config.h"
#include "mls_crypto/seeded_hpke.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/hpke.h"
#include "platform/crypto/openssl_ptr.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::mls_crypto {

using mls::CryptoError;

namespace {

const EVP_MD* digest_of(mls::HashType type) {
    switch (type) {
        case mls::HashType::Sha256:
            return EVP_sha256();
        case mls::HashType::Sha384:
            return EVP_sha384();
        case mls::HashType::Sha512:
            return EVP_sha512();
    }
    return nullptr;
}

std::size_t hash_length(mls::HashType type) {
    switch (type) {
        case mls::HashType::Sha256:
            return 32;
        case mls::HashType::Sha384:
            return 48;
        case mls::HashType::Sha512:
            return 64;
    }
    return 0;
}

// HMAC into a wiping buffer of the hash's length.
SecretBytes hmac(mls::HashType type, ByteView key, ByteView data) {
    SecretBytes out(hash_length(type));
    unsigned int n = 0;
    static const uint8_t kEmpty = 0;
    const EVP_MD* md = digest_of(type);
    if (!md ||
        !HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
              data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &n) ||
        n != out.size())
        fatal("HMAC over a supported hash failed");
    return out;
}

std::optional<crypto::Aead> aead_of(mls::AeadType aead) {
    switch (aead) {
        case mls::AeadType::Aes128Gcm:
            return crypto::Aead::Aes128Gcm;
        case mls::AeadType::Aes256Gcm:
            return crypto::Aead::Aes256Gcm;
        case mls::AeadType::ChaCha20Poly1305:
            return crypto::Aead::ChaCha20Poly1305;
    }
    return std::nullopt;
}

void require_nonce(ByteView nonce) {
    if (nonce.size() != 12) fatal("internal AEAD nonce length");
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, crypto::OsslFree<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, crypto::OsslFree<EVP_PKEY_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, crypto::OsslFree<ECDSA_SIG_free>>;

// An uncompressed SEC1 point on the named curve, checked to lie on it.
PkeyPtr ec_public_key(const char* group, ByteView point) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    PkeyPtr key(raw);
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key;
}

// Strict DER: the signature parses and re-encodes to the same bytes.
bool is_der_signature(ByteView sig) {
    const unsigned char* p = sig.data();
    EcdsaSigPtr parsed(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    if (!parsed || p != sig.data() + sig.size()) return false;
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(parsed.get(), &der);
    bool same = n == static_cast<int>(sig.size()) && std::memcmp(der, sig.data(), sig.size()) == 0;
    OPENSSL_free(der);
    return same;
}

mls::CryptoResult verify_ecdsa(const char* group, std::size_t point_size, const EVP_MD* md,
                               ByteView data, ByteView public_key, ByteView signature) {
    if (public_key.size() != point_size || public_key[0] != 0x04)
        return std::unexpected(CryptoError::CryptoLibraryError);
    PkeyPtr key = ec_public_key(group, public_key);
    if (!key || !is_der_signature(signature))
        return std::unexpected(CryptoError::CryptoLibraryError);
    crypto::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1)
        return std::unexpected(CryptoError::CryptoLibraryError);
    int rc =
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
    if (rc == 1) return {};
    return std::unexpected(CryptoError::InvalidSignature);
}

mls::CryptoResult verify_ed25519(ByteView data, ByteView public_key, ByteView signature) {
    crypto::ensure_sodium();
    if (public_key.size() != 32 || signature.size() != 64 ||
        crypto_core_ed25519_is_valid_point(public_key.data()) != 1)
        return std::unexpected(CryptoError::CryptoLibraryError);
    crypto::Ed25519Public pk{};
    std::memcpy(pk.data(), public_key.data(), pk.size());
    if (!crypto::ed25519_verify(pk, data, signature))
        return std::unexpected(CryptoError::InvalidSignature);
    return {};
}

std::optional<crypto::X25519Secret> x25519_private(ByteView key) {
    if (key.size() != 32) return std::nullopt;
    return crypto::X25519Secret(key);
}

}  // namespace

Bytes Provider::hash(mls::HashType type, ByteView data) {
    switch (type) {
        case mls::HashType::Sha256: {
            auto d = crypto::sha256(data);
            return Bytes(d.begin(), d.end());
        }
        case mls::HashType::Sha384: {
            auto d = crypto::sha384(data);
            return Bytes(d.begin(), d.end());
        }
        case mls::HashType::Sha512: {
            auto d = crypto::sha512(data);
            return Bytes(d.begin(), d.end());
        }
    }
    return {};
}

SecretBytes Provider::hkdf_extract(mls::HashType type, ByteView salt, ByteView ikm) {
    if (!digest_of(type)) return {};
    SecretBytes zeros(hash_length(type), 0);
    return hmac(type, salt.empty() ? view(zeros) : salt, ikm);
}

mls::CryptoValue<SecretBytes> Provider::hkdf_expand(mls::HashType type, ByteView prk, ByteView info,
                                                    std::size_t length) {
    std::size_t hl = hash_length(type);
    if (hl == 0) return std::unexpected(CryptoError::UnsupportedHashAlgorithm);
    if (prk.size() < hl || length > 255 * hl)
        return std::unexpected(CryptoError::HkdfOutputLengthInvalid);
    SecretBytes out;
    out.reserve(length);
    SecretBytes t;
    SecretBytes input;
    for (uint8_t i = 1; out.size() < length; ++i) {
        input.assign(t.begin(), t.end());
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(i);
        t = hmac(type, prk, view(input));
        std::size_t take = std::min(t.size(), length - out.size());
        out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return out;
}

mls::CryptoValue<Bytes> Provider::aead_encrypt(mls::AeadType aead, ByteView key, ByteView plaintext,
                                               ByteView nonce, ByteView aad) {
    require_nonce(nonce);
    auto a = aead_of(aead);
    if (!a) return std::unexpected(CryptoError::UnsupportedAeadAlgorithm);
    if (key.size() != crypto::aead_key_size(*a))
        return std::unexpected(CryptoError::CryptoLibraryError);
    auto out = crypto::aead_seal(*a, key, nonce, aad, plaintext);
    if (!out) return std::unexpected(CryptoError::CryptoLibraryError);
    return std::move(*out);
}

mls::CryptoValue<SecretBytes> Provider::aead_decrypt(mls::AeadType aead, ByteView key,
                                                     ByteView ciphertext, ByteView nonce,
                                                     ByteView aad) {
    require_nonce(nonce);
    auto a = aead_of(aead);
    if (!a) return std::unexpected(CryptoError::UnsupportedAeadAlgorithm);
    if (key.size() != crypto::aead_key_size(*a))
        return std::unexpected(CryptoError::CryptoLibraryError);
    if (ciphertext.size() < crypto::kAeadTagSize)
        return std::unexpected(CryptoError::AeadDecryptionError);
    auto out = crypto::aead_open(*a, key, nonce, aad, ciphertext);
    if (!out) {
        return std::unexpected(out.error() == crypto::PrimitiveError::AuthFailed
                                   ? CryptoError::AeadDecryptionError
                                   : CryptoError::CryptoLibraryError);
    }
    return std::move(*out);
}

mls::CryptoResult Provider::verify_signature(mls::SignatureScheme scheme, ByteView data,
                                             ByteView public_key, ByteView signature) {
    switch (scheme) {
        case mls::SignatureScheme::Ed25519:
            return verify_ed25519(data, public_key, signature);
        case mls::SignatureScheme::EcdsaSecp256r1Sha256:
            return verify_ecdsa("P-256", 65, EVP_sha256(), data, public_key, signature);
        case mls::SignatureScheme::EcdsaSecp384r1Sha384:
            return verify_ecdsa("P-384", 97, EVP_sha384(), data, public_key, signature);
        default:
            return std::unexpected(CryptoError::UnsupportedSignatureScheme);
    }
}

mls::CryptoValue<mls::HpkeCiphertext> Provider::hpke_seal(const mls::HpkeConfig& config,
                                                          ByteView public_key, ByteView info,
                                                          ByteView aad, ByteView plaintext) {
    Secret<32> seed;
    if (!rng_.fill(seed.mut())) return std::unexpected(CryptoError::InsufficientRandomness);
    HpkeKeystream ks;
    seed_hpke_keystream(ks, seed.view());
    seed.wipe();
    return seeded_hpke_seal(ks, config, public_key, info, aad, plaintext);
}

mls::CryptoValue<SecretBytes> Provider::hpke_open(const mls::HpkeConfig& config,
                                                  const mls::HpkeCiphertext& input,
                                                  ByteView private_key, ByteView info,
                                                  ByteView aad) {
    auto aead = hpke_aead_of(config);
    auto sk = x25519_private(private_key);
    if (!aead || !sk) return std::unexpected(CryptoError::HpkeDecryptionError);
    auto out = crypto::hpke_open_base(*aead, input.kem_output, *sk, info, aad, input.ciphertext);
    if (!out) return std::unexpected(CryptoError::HpkeDecryptionError);
    return std::move(*out);
}

mls::CryptoValue<SecretBytes> Provider::hpke_setup_receiver_and_export(
    const mls::HpkeConfig& config, ByteView kem_output, ByteView private_key, ByteView info,
    ByteView exporter_context, std::size_t length) {
    auto aead = hpke_aead_of(config);
    auto sk = x25519_private(private_key);
    if (!aead || !sk) return std::unexpected(CryptoError::ReceiverSetupError);
    auto out =
        crypto::hpke_receive_export_base(*aead, kem_output, *sk, info, exporter_context, length);
    if (!out) return std::unexpected(CryptoError::ReceiverSetupError);
    return std::move(*out);
}

mls::CryptoValue<mls::HpkeKeyPair> Provider::derive_hpke_keypair(const mls::HpkeConfig& config,
                                                                 ByteView ikm) {
    if (!hpke_aead_of(config)) return std::unexpected(CryptoError::CryptoLibraryError);
    crypto::X25519KeyPair kp = crypto::hpke_derive_key_pair(ikm);
    return mls::HpkeKeyPair{to_secure(kp.secret.view()),
                            Bytes(kp.public_key.begin(), kp.public_key.end())};
}

std::expected<SecretBytes, mls::RandError> Provider::random_vec(std::size_t length) {
    SecretBytes out(length, 0);
    VELMORA_TRY(ok, rng_.fill(MutByteView(out.data(), out.size())));
    return out;
}

std::expected<void, mls::RandError> Provider::random_fill(MutByteView out) {
    return rng_.fill(out);
}

Bytes Ed25519Signer::sign(ByteView message) const {
    auto sig = crypto::ed25519_sign(key_, message);
    return Bytes(sig.begin(), sig.end());
}

}  // namespace velmora::mls_crypto
