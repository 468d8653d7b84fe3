#include "platform/crypto/aead.h"

#include <sodium.h>

#include <algorithm>
#include <climits>

#include "base/fatal.h"
#include "base/try.h"
#include "platform/crypto/openssl_ptr.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::crypto {
namespace {

// OpenSSL counts in int; longer inputs go through in pieces of this size.
constexpr std::size_t kChunk = std::size_t{1} << 30;

bool lengths_ok(Aead a, ByteView key, ByteView nonce) {
    return key.size() == aead_key_size(a) && nonce.size() == aead_nonce_size(a);
}

const EVP_CIPHER* gcm_cipher(Aead a) {
    return a == Aead::Aes128Gcm ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
}

bool gcm_update(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView in, uint8_t* out) {
    while (!in.empty()) {
        std::size_t n = std::min(in.size(), kChunk);
        int len = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &len, in.data(), static_cast<int>(n))
                         : EVP_DecryptUpdate(ctx, out, &len, in.data(), static_cast<int>(n));
        if (ok != 1) return false;
        if (out != nullptr) out += len;
        in = in.subspan(n);
    }
    return true;
}

// Sets up key and nonce and feeds the associated data.
CipherCtxPtr gcm_start(Aead a, bool encrypt, ByteView key, ByteView nonce, ByteView aad) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(ctx.get(), gcm_cipher(a), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        !gcm_update(ctx.get(), encrypt, aad, nullptr)) {
        return nullptr;
    }
    return ctx;
}

PrimitiveResult<void> gcm_seal(Aead a, ByteView key, ByteView nonce, ByteView aad, ByteView pt,
                               MutByteView out) {
    CipherCtxPtr ctx = gcm_start(a, true, key, nonce, aad);
    int len = 0;
    if (!ctx || !gcm_update(ctx.get(), true, pt, out.data()) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + pt.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagSize,
                            out.data() + pt.size()) != 1) {
        secure_wipe(out);
        return std::unexpected(PrimitiveError::Internal);
    }
    return {};
}

PrimitiveResult<void> gcm_open(Aead a, ByteView key, ByteView nonce, ByteView aad, ByteView ct,
                               MutByteView out) {
    ByteView body = ct.first(ct.size() - kAeadTagSize);
    ByteArray<kAeadTagSize> tag{};
    std::memcpy(tag.data(), ct.data() + body.size(), kAeadTagSize);
    // OpenSSL decrypts before it checks the tag, so the plaintext waits in a wiping buffer and
    // reaches the caller only once the tag has matched.
    SecretBytes plain(body.size());
    CipherCtxPtr ctx = gcm_start(a, false, key, nonce, aad);
    if (!ctx || !gcm_update(ctx.get(), false, body, plain.data()) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagSize, tag.data()) != 1) {
        return std::unexpected(PrimitiveError::Internal);
    }
    int len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &len) != 1) {
        return std::unexpected(PrimitiveError::AuthFailed);
    }
    std::copy(plain.begin(), plain.end(), out.begin());
    return {};
}

}  // namespace

std::size_t aead_key_size(Aead a) {
    switch (a) {
        case Aead::ChaCha20Poly1305:
            return crypto_aead_chacha20poly1305_ietf_KEYBYTES;
        case Aead::XChaCha20Poly1305:
            return crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
        case Aead::Aes128Gcm:
            return 16;
        case Aead::Aes256Gcm:
            return 32;
    }
    fatal("unknown AEAD");
}

std::size_t aead_nonce_size(Aead a) {
    switch (a) {
        case Aead::ChaCha20Poly1305:
            return crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
        case Aead::XChaCha20Poly1305:
            return crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
        case Aead::Aes128Gcm:
        case Aead::Aes256Gcm:
            return 12;
    }
    fatal("unknown AEAD");
}

PrimitiveResult<void> aead_seal_into(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                     ByteView plaintext, MutByteView out) {
    if (!lengths_ok(a, key, nonce) || out.size() != plaintext.size() + kAeadTagSize) {
        return std::unexpected(PrimitiveError::BadLength);
    }
    ensure_sodium();
    uint8_t* tag = out.data() + plaintext.size();
    int rc = 0;
    switch (a) {
        case Aead::ChaCha20Poly1305:
            rc = crypto_aead_chacha20poly1305_ietf_encrypt_detached(
                out.data(), tag, nullptr, plaintext.data(), plaintext.size(), aad.data(),
                aad.size(), nullptr, nonce.data(), key.data());
            break;
        case Aead::XChaCha20Poly1305:
            rc = crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                out.data(), tag, nullptr, plaintext.data(), plaintext.size(), aad.data(),
                aad.size(), nullptr, nonce.data(), key.data());
            break;
        case Aead::Aes128Gcm:
        case Aead::Aes256Gcm:
            return gcm_seal(a, key, nonce, aad, plaintext, out);
    }
    if (rc != 0) {
        secure_wipe(out);
        return std::unexpected(PrimitiveError::Internal);
    }
    return {};
}

PrimitiveResult<void> aead_open_into(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                     ByteView ciphertext, MutByteView out) {
    if (!lengths_ok(a, key, nonce) || ciphertext.size() < kAeadTagSize ||
        out.size() != ciphertext.size() - kAeadTagSize) {
        return std::unexpected(PrimitiveError::BadLength);
    }
    ensure_sodium();
    ByteView body = ciphertext.first(out.size());
    const uint8_t* tag = ciphertext.data() + body.size();
    PrimitiveResult<void> result;
    int rc = 0;
    switch (a) {
        // libsodium checks the tag (in constant time) before it decrypts anything.
        case Aead::ChaCha20Poly1305:
            rc = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
                out.data(), nullptr, body.data(), body.size(), tag, aad.data(), aad.size(),
                nonce.data(), key.data());
            if (rc != 0) result = std::unexpected(PrimitiveError::AuthFailed);
            break;
        case Aead::XChaCha20Poly1305:
            rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                out.data(), nullptr, body.data(), body.size(), tag, aad.data(), aad.size(),
                nonce.data(), key.data());
            if (rc != 0) result = std::unexpected(PrimitiveError::AuthFailed);
            break;
        case Aead::Aes128Gcm:
        case Aead::Aes256Gcm:
            result = gcm_open(a, key, nonce, aad, ciphertext, out);
            break;
    }
    if (!result) secure_wipe(out);
    return result;
}

PrimitiveResult<Bytes> aead_seal(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                 ByteView plaintext) {
    Bytes out(plaintext.size() + kAeadTagSize);
    VELMORA_TRY(r, aead_seal_into(a, key, nonce, aad, plaintext, out));
    return out;
}

PrimitiveResult<SecretBytes> aead_open(Aead a, ByteView key, ByteView nonce, ByteView aad,
                                       ByteView ciphertext) {
    if (ciphertext.size() < kAeadTagSize) return std::unexpected(PrimitiveError::BadLength);
    SecretBytes out(ciphertext.size() - kAeadTagSize);
    VELMORA_TRY(r, aead_open_into(a, key, nonce, aad, ciphertext, out));
    return out;
}

}  // namespace velmora::crypto
