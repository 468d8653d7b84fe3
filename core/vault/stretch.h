// The Argon2id stretch of a vault secret. It needs 64 MiB and runs only on blocking threads; at
// most kMaxStretches run at once in the process, so a burst of unlock attempts cannot exhaust
// memory.
#pragma once

#include <cstddef>
// Asio reads the standard library's configuration (aligned allocation) when it is first
// included, so a standard header comes before it.
#include <asio/awaitable.hpp>
#include <cstdint>

#include "core/base/secret.h"
#include "core/env/env.h"
#include "core/vault/error.h"
#include "platform/crypto/argon2.h"

namespace velmora::vault {

inline constexpr int kMaxStretches = 2;
inline constexpr std::string_view kStretchStopped = "Argon2 worker stopped";

// Blocks the calling thread (and waits for a free stretch slot). A secret of 2^32 bytes or
// more, or a refusal of the primitive, is `Corrupt`.
VaultResult<Secret<32>> stretch_passphrase_alt(ByteView secret, const ByteArray<16>& salt,
                                               const crypto::Argon2Params& params);
// The same stretch as a job of the environment's blocking pool.
asio::awaitable<VaultResult<Secret<32>>> run_key_stretch(env::EnvHandle env, SecureBytes secret,
                                                         ByteArray<16> salt,
                                                         crypto::Argon2Params params);

// The most stretches that ever ran at once in this process (tests of the bound).
int stretch_peak();
// Stretches started in this process so far.
uint64_t stretch_count();
void reset_stretch_peak();

}  // namespace velmora::vault
