// Fuzz target of what a relay sends a client. The first byte picks the reader:
//   0  any handshake datagram through its decoder;
//   1  a datagram answering a client's handshake, as it arrives;
//   2  a response plaintext of the fuzzer's choice, sealed by a relay-side Noise responder here so
//      that the client's reading behind the decryption runs (the descriptor, the clock);
//   3  a sequence of transport datagrams on one client session: each step is either a message
//      sealed by the relay side at a counter of the fuzzer's choice or raw bytes; an accepted
//      message must open to what was sealed, and no counter may be accepted twice.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "base/random.h"
#include "base/secret.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/x25519.h"
#include "platform/noise/handshake.h"
#include "wire/relay_handshake.h"
#include "wire/relay_session.h"
#include "wire/test_records.h"

namespace {

using namespace velmora;
using namespace velmora::wire;

constexpr uint64_t kNow = 1'800'000'000;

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

struct Fixture {
    test_records::Roots roots;
    crypto::X25519KeyPair relay_keys = crypto::x25519_keypair_from(Secret<32>(ByteArray<32>{0x31}));
    test_records::TestRelay relay;
    RelayDescriptor descriptor;
    ClientCredential credential;

    Fixture() {
        for (uint8_t i = 0; i < 3; ++i)
            roots.keys[i] = crypto::ed25519_from_seed(Secret<32>(ByteArray<32>{i, 0x70}));
        relay = test_records::make_relay(roots, relay_keys.secret, relay_keys.public_key, kNow);
        descriptor = *parse_relay_descriptor(relay.descriptor, roots.trust());
        credential = *make_client_credential(
            "2.13.0", crypto::ed25519_from_seed(Secret<32>(ByteArray<32>{0x51})));
    }

    RelayHandshakeStart start() {
        SeededRandom rng(1);
        auto s = relay_session_handshake(descriptor, credential, {}, rng);
        if (!s) std::abort();
        return std::move(*s);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void answer_raw(ByteView datagram) {
    auto s = fixture().start();
    (void)relay_session_open(std::move(s.pending), datagram, kNow, fixture().roots.trust());
}

void answer_sealed(ByteView plaintext) {
    auto s = fixture().start();
    auto decoded = relay_handshake_datagram_decode(s.datagram);
    if (!decoded) std::abort();
    const auto& init = std::get<HandshakeInitMsg>(*decoded);
    noise::HandshakeConfig c;
    c.protocol_name = "Noise_NK_25519_ChaChaPoly_BLAKE2s";
    c.role = noise::Role::Responder;
    c.prologue = Bytes{'v', 'e', 'l', 'm', 'o', 'r', 'a', '-', 'r', 'e', 'l', 'a', 'y', '/', '1'};
    c.local_static = fixture().relay_keys.secret.clone();
    c.rng = std::make_shared<SeededRandom>(2);
    auto hs = noise::HandshakeState::create(std::move(c));
    if (!hs || !hs->read_message(init.message)) std::abort();
    auto m2 = hs->write_message(plaintext);
    if (!m2) return;  // longer than a Noise message may be
    Bytes datagram{0x20, 0x02, 0xde, 0xad, 0xbe, 0xef};
    datagram.insert(datagram.end(), m2->begin(), m2->end());
    (void)relay_session_open(std::move(s.pending), datagram, kNow, fixture().roots.trust());
}

void transport(ByteView in) {
    const Secret<32> key(ByteArray<32>{0x77});
    RelaySession client;
    client.receive = noise::CipherState(key.clone());
    client.session_id = {1, 2, 3, 4};
    RelaySession relay;
    relay.send = noise::CipherState(key.clone());
    relay.session_id = client.session_id;
    std::set<uint64_t> accepted;
    while (!in.empty()) {
        const uint8_t op = in[0];
        in = in.subspan(1);
        const std::size_t n = std::min<std::size_t>(op & 0x7f, in.size());
        if (op & 0x80) {
            (void)relay_transport_open(client, in.first(n));
            in = in.subspan(n);
            continue;
        }
        if (in.size() < 8) return;
        uint64_t counter = 0;
        for (std::size_t i = 0; i < 8; ++i) counter = counter << 8 | in[i];
        in = in.subspan(8);
        const ByteView message = in.first(std::min(n, in.size()));
        in = in.subspan(message.size());
        relay.send_counter = counter;
        relay.exhausted = false;
        auto datagram = relay_transport_seal(relay, message);
        if (!datagram) continue;
        auto opened = relay_transport_open(client, *datagram);
        if (!opened) continue;
        if (!std::equal(opened->begin(), opened->end(), message.begin(), message.end()) ||
            !accepted.insert(counter).second)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            (void)relay_handshake_datagram_decode(rest);
            break;
        case 1:
            answer_raw(rest);
            break;
        case 2:
            answer_sealed(rest);
            break;
        case 3:
            transport(rest);
            break;
    }
    return 0;
}
