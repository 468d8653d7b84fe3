#include "platform/noise/cipher_state.h"

#include "base/fatal.h"
#include "platform/crypto/aead.h"

namespace velmora::noise {
namespace {

ByteArray<12> nonce_bytes(uint64_t n) {
    ByteArray<12> out{};
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return out;
}

NoiseResult<Bytes> seal(const Secret<kKeySize>& key, uint64_t n, ByteView ad, ByteView plaintext) {
    if (plaintext.size() > kMaxMessageSize - kTagSize) return std::unexpected(NoiseError::TooLong);
    Bytes out(plaintext.size() + kTagSize);
    auto nonce = nonce_bytes(n);
    if (!crypto::aead_seal_into(crypto::Aead::ChaCha20Poly1305, key.view(), nonce, ad, plaintext,
                                out))
        fatal("ChaChaPoly refused a seal of checked lengths");
    return out;
}

NoiseResult<SecretBytes> open(const Secret<kKeySize>& key, uint64_t n, ByteView ad,
                              ByteView ciphertext) {
    if (ciphertext.size() > kMaxMessageSize) return std::unexpected(NoiseError::TooLong);
    if (ciphertext.size() < kTagSize) return std::unexpected(NoiseError::TooShort);
    SecretBytes out(ciphertext.size() - kTagSize);
    auto nonce = nonce_bytes(n);
    if (!crypto::aead_open_into(crypto::Aead::ChaCha20Poly1305, key.view(), nonce, ad, ciphertext,
                                out))
        return std::unexpected(NoiseError::DecryptFailed);
    return out;
}

}  // namespace

CipherState CipherState::clone() const {
    CipherState c;
    if (key_) c.key_ = key_->clone();
    c.nonce_ = nonce_;
    return c;
}

NoiseResult<Bytes> CipherState::encrypt(ByteView ad, ByteView plaintext) {
    auto out = encrypt_with_nonce(nonce_, ad, plaintext);
    if (out) ++nonce_;
    return out;
}

NoiseResult<SecretBytes> CipherState::decrypt(ByteView ad, ByteView ciphertext) {
    auto out = decrypt_with_nonce(nonce_, ad, ciphertext);
    if (out) ++nonce_;
    return out;
}

NoiseResult<Bytes> CipherState::encrypt_with_nonce(uint64_t n, ByteView ad,
                                                   ByteView plaintext) const {
    if (!key_) return std::unexpected(NoiseError::MissingKey);
    if (n == kReservedNonce) return std::unexpected(NoiseError::NonceExhausted);
    return seal(*key_, n, ad, plaintext);
}

NoiseResult<SecretBytes> CipherState::decrypt_with_nonce(uint64_t n, ByteView ad,
                                                         ByteView ciphertext) const {
    if (!key_) return std::unexpected(NoiseError::MissingKey);
    if (n == kReservedNonce) return std::unexpected(NoiseError::NonceExhausted);
    return open(*key_, n, ad, ciphertext);
}

void CipherState::rekey() {
    if (!key_) return;
    ByteArray<kKeySize> zeros{};
    auto sealed = seal(*key_, kReservedNonce, {}, zeros);
    // Sealing 32 bytes cannot fail.
    key_ = Secret<kKeySize>(ByteView(sealed->data(), kKeySize));
    secure_wipe(*sealed);
}

}  // namespace velmora::noise
