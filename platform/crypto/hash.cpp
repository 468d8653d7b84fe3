#include "platform/crypto/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include "base/fatal.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::crypto {
namespace {

// The HMAC routines copy the key with memcpy even when it is empty; never hand them a null
// pointer.
const uint8_t* nonnull(ByteView v) {
    static const uint8_t empty = 0;
    return v.empty() ? &empty : v.data();
}

template <std::size_t N>
ByteArray<N> openssl_digest(const EVP_MD* md, ByteView data) {
    ByteArray<N> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
        fatal("OpenSSL digest failed");
    }
    return out;
}

}  // namespace

ByteArray<32> sha256(ByteView data) {
    ensure_sodium();
    ByteArray<32> out{};
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

ByteArray<48> sha384(ByteView data) {
    return openssl_digest<48>(EVP_sha384(), data);
}

ByteArray<64> sha512(ByteView data) {
    ensure_sodium();
    ByteArray<64> out{};
    crypto_hash_sha512(out.data(), data.data(), data.size());
    return out;
}

struct Sha256::State {
    crypto_hash_sha256_state st;
};

Sha256::Sha256() : s_(std::make_unique<State>()) {
    ensure_sodium();
    crypto_hash_sha256_init(&s_->st);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256 Sha256::clone() const {
    Sha256 copy;
    copy.s_->st = s_->st;
    return copy;
}

void Sha256::update(ByteView data) {
    crypto_hash_sha256_update(&s_->st, data.data(), data.size());
}

ByteArray<32> Sha256::finish() {
    ByteArray<32> out{};
    crypto_hash_sha256_final(&s_->st, out.data());
    // The final step leaves the state unusable; start over so that the object stays valid.
    crypto_hash_sha256_init(&s_->st);
    return out;
}

PrimitiveResult<Bytes> blake2b(ByteView data, std::size_t out_len, ByteView key) {
    if (out_len < 1 || out_len > crypto_generichash_BYTES_MAX ||
        key.size() > crypto_generichash_KEYBYTES_MAX) {
        return std::unexpected(PrimitiveError::BadLength);
    }
    ensure_sodium();
    Bytes out(out_len);
    if (crypto_generichash(out.data(), out.size(), data.data(), data.size(),
                           key.empty() ? nullptr : key.data(), key.size()) != 0) {
        return std::unexpected(PrimitiveError::Internal);
    }
    return out;
}

ByteArray<32> blake2s256(ByteView data) {
    return openssl_digest<32>(EVP_blake2s256(), data);
}

Secret<32> hmac_sha256(ByteView key, ByteView data) {
    ensure_sodium();
    crypto_auth_hmacsha256_state st;
    WipeOnExit wipe_state(st);
    Secret<32> out;
    crypto_auth_hmacsha256_init(&st, nonnull(key), key.size());
    crypto_auth_hmacsha256_update(&st, data.data(), data.size());
    crypto_auth_hmacsha256_final(&st, out.data());
    return out;
}

Secret<64> hmac_sha512(ByteView key, ByteView data) {
    ensure_sodium();
    crypto_auth_hmacsha512_state st;
    WipeOnExit wipe_state(st);
    Secret<64> out;
    crypto_auth_hmacsha512_init(&st, nonnull(key), key.size());
    crypto_auth_hmacsha512_update(&st, data.data(), data.size());
    crypto_auth_hmacsha512_final(&st, out.data());
    return out;
}

Secret<32> hmac_blake2s(ByteView key, ByteView data) {
    // HMAC hashes a key longer than the block first; doing it here keeps OpenSSL's int length safe.
    ByteArray<32> hashed_key{};
    WipeOnExit wipe_key(hashed_key);
    if (key.size() > 64) {
        hashed_key = blake2s256(key);
        key = hashed_key;
    }
    Secret<32> out;
    unsigned int len = 0;
    if (HMAC(EVP_blake2s256(), nonnull(key), static_cast<int>(key.size()), nonnull(data),
             data.size(), out.data(), &len) == nullptr ||
        len != 32) {
        fatal("OpenSSL HMAC-BLAKE2s failed");
    }
    return out;
}

bool hmac_sha256_verify(ByteView key, ByteView data, ByteView tag) {
    if (tag.empty() || tag.size() > 32) return false;
    Secret<32> mac = hmac_sha256(key, data);
    return ct_equal(mac.view().first(tag.size()), tag);
}

}  // namespace velmora::crypto
