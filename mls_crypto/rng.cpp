#include "mls_crypto/rng.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "platform/crypto/sodium_init.h"

namespace velmora::mls_crypto {

void ChaChaWordGenerator::refill() {
    crypto::ensure_sodium();
    static constexpr uint8_t kStream[crypto_stream_chacha20_NONCEBYTES] = {};
    std::memset(buffer_.data(), 0, buffer_.size());
    crypto_stream_chacha20_xor_ic(buffer_.data(), buffer_.data(), buffer_.size(), kStream,
                                  block_counter_, key_.data());
    block_counter_ += 4;
    next_word_ = 0;
}

void ChaChaWordGenerator::fill(MutByteView out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (next_word_ == 64) refill();
        std::size_t take = std::min<std::size_t>(4, out.size() - done);
        std::memcpy(out.data() + done, buffer_.data() + 4 * next_word_, take);
        ++next_word_;
        done += take;
    }
}

std::expected<void, mls::RandError> ProviderRng::fill(MutByteView out) {
    std::unique_lock guard(lock_);
    if (poisoned_) return std::unexpected(mls::RandError::LockPoisoned);
    if (!generator_) return std::unexpected(mls::RandError::NotEnoughRandomness);
    std::fill(out.begin(), out.end(), uint8_t{0});
    generator_->fill(out);
    return {};
}

bool ProviderRng::has_generator() const {
    std::shared_lock guard(lock_);
    return generator_.has_value();
}

void ProviderRng::poison_lock_for_testing() {
    std::unique_lock guard(lock_);
    poisoned_ = true;
}

}  // namespace velmora::mls_crypto
