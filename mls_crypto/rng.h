// The provider's random source: a ChaCha20 generator (20 rounds, 64-bit block counter, 64-bit
// stream number 0, the seed as key) behind one lock, or no generator at all. Output is handed
// out in whole 32-bit words written little-endian, so a draw of n bytes uses the next
// ceil(n / 4) words and the next draw starts on a fresh word. A given seed gives the same bytes
// for the same sequence of draws.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/bytes.h"
#include "base/random.h"
#include "base/secret.h"
#include "platform/mls/error.h"

namespace velmora::mls_crypto {

class ChaChaWordGenerator final : public RandomSource {
  public:
    explicit ChaChaWordGenerator(const Secret<32>& seed) : key_(seed.clone()) {}
    ChaChaWordGenerator(ChaChaWordGenerator&&) noexcept = default;
    ChaChaWordGenerator& operator=(ChaChaWordGenerator&&) noexcept = default;

    // Fills out from the next ceil(out.size() / 4) words.
    void fill(MutByteView out) override;

  private:
    void refill();

    Secret<32> key_;
    uint64_t block_counter_ = 0;
    Secret<256> buffer_;          // four blocks
    std::size_t next_word_ = 64;  // 64: the buffer is used up (it starts empty)
};

class ProviderRng {
  public:
    ProviderRng() = default;  // no generator: every draw fails
    explicit ProviderRng(const Secret<32>& seed) : generator_(ChaChaWordGenerator(seed)) {}
    ProviderRng(const ProviderRng&) = delete;
    ProviderRng& operator=(const ProviderRng&) = delete;

    // A zero-filled buffer filled with the next words: LockPoisoned, or NotEnoughRandomness
    // without a generator.
    std::expected<void, mls::RandError> fill(MutByteView out);

    bool has_generator() const;

    // A thread that broke an invariant while holding the lock would stop the process, so a
    // poisoned lock cannot arise by itself; tests poison it to prove both refusals.
    void poison_lock_for_testing();

  private:
    mutable std::shared_mutex lock_;
    bool poisoned_ = false;
    std::optional<ChaChaWordGenerator> generator_;
};

}  // namespace velmora::mls_crypto
