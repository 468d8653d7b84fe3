// Fuzz target of Noise handshake messages as a peer receives them, in the patterns the project
// speaks (NK, IK, XXpsk0). The first byte picks the pattern and the message: the responder
// reading the first message, or the initiator reading the second after writing the first. Keys
// are fixed, so a message is read against a known handshake state.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/random.h"
#include "base/secret.h"
#include "platform/crypto/x25519.h"
#include "platform/noise/handshake.h"

namespace {

using namespace velmora;
using namespace velmora::noise;

class SeededRandom final : public RandomSource {
  public:
    explicit SeededRandom(uint8_t seed) { seed_[0] = seed; }
    void fill(MutByteView out) override {
        ++seed_[1];
        randombytes_buf_deterministic(out.data(), out.size(), seed_.data());
    }

  private:
    std::array<uint8_t, randombytes_SEEDBYTES> seed_{};
};

struct Pattern {
    const char* name;
    bool initiator_static;
    bool responder_known;  // the initiator knows the responder's static key beforehand
    bool psk;
};

constexpr std::array<Pattern, 3> kPatterns = {{
    {"Noise_NK_25519_ChaChaPoly_BLAKE2s", false, true, false},
    {"Noise_IK_25519_ChaChaPoly_BLAKE2s", true, true, false},
    {"Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s", true, false, true},
}};

const crypto::X25519KeyPair& initiator_keys() {
    static const auto k = crypto::x25519_keypair_from(Secret<32>(ByteArray<32>{0x49}));
    return k;
}
const crypto::X25519KeyPair& responder_keys() {
    static const auto k = crypto::x25519_keypair_from(Secret<32>(ByteArray<32>{0x52}));
    return k;
}

HandshakeState make(const Pattern& p, Role role) {
    HandshakeConfig c;
    c.protocol_name = p.name;
    c.role = role;
    c.prologue = Bytes{'f', 'u', 'z', 'z'};
    const auto& own = role == Role::Initiator ? initiator_keys() : responder_keys();
    if (role == Role::Responder || p.initiator_static) c.local_static = own.secret.clone();
    if (role == Role::Initiator && p.responder_known) c.remote_static = responder_keys().public_key;
    if (p.psk) c.psks.emplace_back(ByteArray<32>{0x50});
    c.rng = std::make_shared<SeededRandom>(role == Role::Initiator ? 1 : 2);
    auto hs = HandshakeState::create(std::move(c));
    if (!hs) std::abort();
    return std::move(*hs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView message(data + 1, size - 1);
    const Pattern& p = kPatterns[data[0] % kPatterns.size()];
    if ((data[0] / kPatterns.size()) % 2 == 0) {
        auto responder = make(p, Role::Responder);
        if (responder.read_message(message)) (void)responder.write_message({});
    } else {
        auto initiator = make(p, Role::Initiator);
        if (!initiator.write_message({})) std::abort();
        (void)initiator.read_message(message);
    }
    return 0;
}
