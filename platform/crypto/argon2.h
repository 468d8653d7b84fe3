// Argon2id version 0x13 (RFC 9106) over libargon2, with any memory, passes and lanes.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

struct Argon2Params {
    uint32_t memory_kib = 65536;
    uint32_t passes = 3;
    uint32_t lanes = 4;
    uint32_t out_len = 32;
};

// The vault's parameters: 64 MiB, 3 passes, 4 lanes, 32 bytes.
inline constexpr Argon2Params kVaultArgon2{};

// Runs on the calling thread with one thread per lane at most; it blocks for as long as the
// stretch takes, so node code hands it to the blocking pool. secret and ad are optional inputs
// of the algorithm (empty when unused).
PrimitiveResult<SecretBytes> argon2id(ByteView password, ByteView salt, const Argon2Params& p,
                                      ByteView secret = {}, ByteView ad = {});

}  // namespace velmora::crypto
