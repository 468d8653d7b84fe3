#include "platform/crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "base/fatal.h"
#include "base/try.h"
#include "platform/crypto/openssl_ptr.h"

namespace velmora::crypto {
namespace {

constexpr std::size_t kHashLen = 32;
constexpr std::size_t kMaxOutput = 255 * kHashLen;

// OpenSSL's parameter builders take non-const pointers but only read these buffers.
void* in(ByteView v) {
    static uint8_t empty = 0;
    return v.empty() ? &empty : const_cast<uint8_t*>(v.data());
}

// One HKDF step through OpenSSL: `mode` picks extract or expand.
bool run_hkdf(int mode, ByteView key, ByteView salt, ByteView info, MutByteView out) {
    // Fetching looks the algorithm up by name in the provider tables; do it once per process.
    static const KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) return false;
    KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return false;
    char digest[] = "SHA256";
    OSSL_PARAM params[6];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, in(key), key.size());
    if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, in(salt), salt.size());
    } else {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, in(info), info.size());
    }
    params[n++] = OSSL_PARAM_construct_end();
    return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

}  // namespace

Secret<32> hkdf_sha256_extract(ByteView salt, ByteView ikm) {
    // An empty HMAC key is padded with zeros to the block size, exactly like 32 zero bytes.
    static const ByteArray<kHashLen> zero_salt{};
    if (salt.empty()) salt = zero_salt;
    Secret<32> prk;
    if (!run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, prk.mut())) {
        fatal("OpenSSL HKDF extract failed");
    }
    return prk;
}

PrimitiveResult<void> hkdf_sha256_expand_into(ByteView prk, ByteView info, MutByteView out) {
    if (out.size() > kMaxOutput) return std::unexpected(PrimitiveError::TooLong);
    if (out.empty()) return {};
    if (!run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, out)) {
        secure_wipe(out);
        return std::unexpected(PrimitiveError::Internal);
    }
    return {};
}

PrimitiveResult<SecretBytes> hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length) {
    if (length > kMaxOutput) return std::unexpected(PrimitiveError::TooLong);
    SecretBytes out(length);
    VELMORA_TRY(r, hkdf_sha256_expand_into(prk, info, out));
    return out;
}

PrimitiveResult<SecretBytes> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                         std::size_t length) {
    if (length > kMaxOutput) return std::unexpected(PrimitiveError::TooLong);
    Secret<32> prk = hkdf_sha256_extract(salt, ikm);
    return hkdf_sha256_expand(prk.view(), info, length);
}

}  // namespace velmora::crypto
