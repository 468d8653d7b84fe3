#include "platform/crypto/argon2.h"

#include <argon2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

namespace velmora::crypto {
namespace {

uint8_t* ptr(ByteView v) {
    // libargon2 takes non-const pointers; it reads these inputs and (without the clearing flags
    // we never set) does not write them.
    return v.empty() ? nullptr : const_cast<uint8_t*>(v.data());
}

// The working memory holds values derived from the password. It is ours to allocate so that it
// starts zeroed and is wiped before release, whatever the library's own build settings.
int allocate_zeroed(uint8_t** memory, std::size_t bytes) {
    *memory = static_cast<uint8_t*>(std::calloc(bytes, 1));
    return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void wipe_and_free(uint8_t* memory, std::size_t bytes) {
    if (memory == nullptr) return;
    secure_wipe(memory, bytes);
    std::free(memory);
}

PrimitiveError from_argon2(int rc) {
    switch (rc) {
        case ARGON2_OUTPUT_TOO_SHORT:
        case ARGON2_OUTPUT_TOO_LONG:
        case ARGON2_PWD_TOO_SHORT:
        case ARGON2_PWD_TOO_LONG:
        case ARGON2_SALT_TOO_SHORT:
        case ARGON2_SALT_TOO_LONG:
        case ARGON2_AD_TOO_SHORT:
        case ARGON2_AD_TOO_LONG:
        case ARGON2_SECRET_TOO_SHORT:
        case ARGON2_SECRET_TOO_LONG:
            return PrimitiveError::BadLength;
        // Memory, passes and lanes outside what the algorithm allows, an allocation that
        // failed, or a thread that could not start.
        default:
            return PrimitiveError::Internal;
    }
}

}  // namespace

PrimitiveResult<SecretBytes> argon2id(ByteView password, ByteView salt, const Argon2Params& p,
                                      ByteView secret, ByteView ad) {
    constexpr std::size_t kMax = std::numeric_limits<uint32_t>::max();
    if (password.size() > kMax || salt.size() > kMax || secret.size() > kMax || ad.size() > kMax) {
        return std::unexpected(PrimitiveError::BadLength);
    }
    if (p.out_len < ARGON2_MIN_OUTLEN) return std::unexpected(PrimitiveError::BadLength);
    SecretBytes out(p.out_len);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = p.out_len;
    ctx.pwd = ptr(password);
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = ptr(salt);
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.secret = ptr(secret);
    ctx.secretlen = static_cast<uint32_t>(secret.size());
    ctx.ad = ptr(ad);
    ctx.adlen = static_cast<uint32_t>(ad.size());
    ctx.t_cost = p.passes;
    ctx.m_cost = p.memory_kib;
    ctx.lanes = p.lanes;
    // The thread count does not change the result; more threads than cores only add switching.
    ctx.threads = std::clamp(p.lanes, 1u, std::max(1u, std::thread::hardware_concurrency()));
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = allocate_zeroed;
    ctx.free_cbk = wipe_and_free;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return std::unexpected(from_argon2(rc));
    return out;
}

}  // namespace velmora::crypto
