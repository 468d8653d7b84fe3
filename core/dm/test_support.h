// Helpers shared by this folder's tests: counted byte ranges, a random source that hands out
// scripted values first, and two freshly started ratchets.
#pragma once

#include <cstring>
#include <deque>
#include <string>

#include "base/bytes.h"
#include "base/random.h"
#include "base/secret.h"
#include "core/dm/ratchet.h"
#include "platform/crypto/x25519.h"

namespace velmora::dm::test {

// 32 consecutive byte values from `first`.
inline Secret<32> run32(uint8_t first) {
    Secret<32> s;
    for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(first + i);
    return s;
}

inline std::string hex(ByteView v) {
    return to_hex(v);
}

// Hands out the queued values first, then a keystream of a simple counter-seeded generator.
class ScriptedRandom final : public RandomSource {
  public:
    explicit ScriptedRandom(uint64_t seed = 1) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    void queue(ByteView v) { queued_.emplace_back(v.begin(), v.end()); }
    void fill(MutByteView out) override {
        if (!queued_.empty()) {
            Bytes v = std::move(queued_.front());
            queued_.pop_front();
            std::memcpy(out.data(), v.data(), std::min(v.size(), out.size()));
            return;
        }
        for (auto& b : out) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            b = static_cast<uint8_t>(state_ >> 32);
        }
    }

  private:
    std::deque<Bytes> queued_;
    uint64_t state_;
};

struct RatchetPair {
    RatchetState initiator;
    RatchetState responder;
};

// Both sides started from one root; the responder's handshake ephemeral is drawn from `rng`.
inline RatchetPair start_pair(RandomSource& rng) {
    Secret<32> root;
    rng.fill(root.mut());
    Secret<32> eph;
    rng.fill(eph.mut());
    Secret<32> root2 = root.clone();
    auto pub = crypto::x25519_public_key(eph);
    auto init = ratchet_start_initiator(root, pub, rng);
    return RatchetPair{std::move(*init), ratchet_start_responder(root2, eph)};
}

inline Bytes encode_state(const RatchetState& s) {
    return encode(s);
}

}  // namespace velmora::dm::test
