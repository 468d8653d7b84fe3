// The environment's one random source: a ChaCha20 keystream (RFC 8439 block function, key = the
// 32-byte seed, nonce zero, counter from 0) shared by every handle behind one lock. Every draw
// consumes whole 4-byte words, so the output depends only on the seed and the draw sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/random.h"
#include "base/secret.h"

namespace velmora::env {

class Env;
struct EnvRngState;

inline constexpr uint64_t kEnvRngKeystreamBytes = (uint64_t{1} << 38) - 64;

// A handle: copies draw from the same stream. As a RandomSource it is what libraries that take
// a general random source are handed.
class EnvRng final : public RandomSource {
  public:
    // Copies of the seed are wiped before this returns; the caller wipes its own.
    static EnvRng new_env_rng(const Secret<32>& seed);
    // A generator whose next byte is the first byte of keystream block `block`: only for tests of
    // the keystream's end.
    static EnvRng new_env_rng_at_block(const Secret<32>& seed, uint32_t block);

    // The next out.size() keystream bytes, then skipping to the next 4-byte boundary.
    void fill_env_random(MutByteView out) const;
    void fill(MutByteView out) override { fill_env_random(out); }

    // Keystream bytes consumed so far (tests and diagnostics).
    uint64_t consumed() const;

  private:
    explicit EnvRng(std::shared_ptr<EnvRngState> s) : state_(std::move(s)) {}
    std::shared_ptr<EnvRngState> state_;
};

ByteArray<16> random_bytes16(const EnvRng& rng);
ByteArray<24> random_bytes24(const EnvRng& rng);
ByteArray<32> random_bytes32(const EnvRng& rng);
uint32_t random_u32(const EnvRng& rng);  // little-endian
uint64_t random_u64(const EnvRng& rng);  // little-endian
Id32 random_id32(const EnvRng& rng);
// Appends one fresh 32-byte value per index of [0, count).
void random_id_list(const EnvRng& rng, std::size_t count, std::vector<Id32>& out);
// Takes its own handle from the environment; the 8 bytes read big-endian.
uint64_t random_be_u64(Env& env);

}  // namespace velmora::env
