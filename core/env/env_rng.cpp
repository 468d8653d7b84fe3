#include "core/env/env_rng.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/fatal.h"
#include "core/env/env.h"
#include "platform/crypto/chacha20.h"

namespace velmora::env {

struct EnvRngState {
    std::mutex mu;
    bool poisoned = false;
    Secret<32> key;
    uint32_t counter = 0;  // the next block to generate
    ByteArray<64> block{};
    uint8_t position = 0;  // bytes of `block` already used; 0 = none buffered

    ~EnvRngState() {
        secure_wipe(block.data(), block.size());
        counter = 0;
        position = 0;
    }

    uint64_t consumed() const {
        return position != 0 ? 64 * (uint64_t{counter} - 1) + position : 64 * uint64_t{counter};
    }

    // Writes the next out.size() keystream bytes.
    void take(MutByteView out) {
        static constexpr ByteArray<12> kNonce{};
        std::size_t done = 0;
        if (position != 0) {
            std::size_t n = std::min<std::size_t>(64 - position, out.size());
            std::memcpy(out.data(), block.data() + position, n);
            done = n;
            position = static_cast<uint8_t>((position + n) % 64);
        }
        MutByteView rest = out.subspan(done);
        std::size_t whole = rest.size() / 64;
        if (whole > 0) {
            // Whole blocks straight into the destination: keystream = XOR over zeros.
            MutByteView dst = rest.first(whole * 64);
            // g++ 12 at -O2 loses the bound of `dst` (a part of `out`) and warns of a write of
            // 2^64 - 64 bytes; the size is the span's own, so the alarm is false.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
            std::memset(dst.data(), 0, dst.size());
#pragma GCC diagnostic pop
            crypto::chacha20_xor(key, kNonce, counter, dst, dst);
            counter += static_cast<uint32_t>(whole);
            done += whole * 64;
        }
        std::size_t tail = out.size() - done;
        if (tail > 0) {
            block = crypto::chacha20_block(key, kNonce, counter);
            ++counter;
            std::memcpy(out.data() + done, block.data(), tail);
            position = static_cast<uint8_t>(tail);
        }
    }
};

EnvRng EnvRng::new_env_rng(const Secret<32>& seed) {
    return new_env_rng_at_block(seed, 0);
}

EnvRng EnvRng::new_env_rng_at_block(const Secret<32>& seed, uint32_t block) {
    auto s = std::make_shared<EnvRngState>();
    s->key = seed.clone();
    s->counter = block;
    return EnvRng(std::move(s));
}

void EnvRng::fill_env_random(MutByteView out) const {
    EnvRngState& s = *state_;
    std::unique_lock lock(s.mu);
    if (s.poisoned) {
        lock.unlock();
        fatal("EnvRng state poisoned");
    }
    std::size_t pad = (4 - out.size() % 4) % 4;
    uint64_t remaining = kEnvRngKeystreamBytes - s.consumed();
    if (uint64_t{out.size()} + pad > remaining) {
        lock.unlock();
        fatal("EnvRng exhausted");
    }
    if (out.size() + pad == 0) return;
    // A failure inside the fill leaves the state unknown: every later draw refuses.
    struct PoisonOnUnwind {
        EnvRngState& s;
        bool done = false;
        ~PoisonOnUnwind() {
            if (!done) s.poisoned = true;
        }
    } guard{s};
    s.take(out);
    if (pad > 0) {
        uint8_t scratch[3] = {};
        s.take(MutByteView(scratch, pad));
        secure_wipe(scratch, sizeof scratch);
    }
    guard.done = true;
}

uint64_t EnvRng::consumed() const {
    std::lock_guard lock(state_->mu);
    return state_->consumed();
}

namespace {
template <std::size_t N>
ByteArray<N> draw(const EnvRng& rng) {
    ByteArray<N> tmp{};
    rng.fill_env_random(tmp);
    ByteArray<N> out = tmp;
    secure_wipe(tmp.data(), N);
    return out;
}
}  // namespace

ByteArray<16> random_bytes16(const EnvRng& rng) {
    return draw<16>(rng);
}
ByteArray<24> random_bytes24(const EnvRng& rng) {
    return draw<24>(rng);
}
ByteArray<32> random_bytes32(const EnvRng& rng) {
    return draw<32>(rng);
}

uint32_t random_u32(const EnvRng& rng) {
    ByteArray<4> tmp{};
    rng.fill_env_random(tmp);
    uint32_t v =
        uint32_t{tmp[0]} | uint32_t{tmp[1]} << 8 | uint32_t{tmp[2]} << 16 | uint32_t{tmp[3]} << 24;
    secure_wipe(tmp.data(), tmp.size());
    return v;
}

uint64_t random_u64(const EnvRng& rng) {
    ByteArray<8> tmp{};
    rng.fill_env_random(tmp);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | tmp[i];
    secure_wipe(tmp.data(), tmp.size());
    return v;
}

Id32 random_id32(const EnvRng& rng) {
    Id32 id{};
    rng.fill_env_random(MutByteView(id.data(), id.size()));
    return id;
}

void random_id_list(const EnvRng& rng, std::size_t count, std::vector<Id32>& out) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(random_id32(rng));
}

uint64_t random_be_u64(Env& env) {
    EnvRng rng = env.env_rng();
    ByteArray<8> tmp{};
    rng.fill_env_random(tmp);
    uint64_t v = 0;
    for (uint8_t b : tmp) v = (v << 8) | b;
    secure_wipe(tmp.data(), tmp.size());
    return v;
}

}  // namespace velmora::env
