// Noise against the raw primitives under it. The handshake entry runs a whole IK handshake
// (both sides, from setup to the transport ciphers); its baseline is the X25519 work that
// handshake cannot avoid: per side the static and ephemeral public keys and the four
// agreements es, ss, ee, se. The seal entry seals 1 KiB with a transport cipher; its baseline
// is one ChaCha20-Poly1305 seal of the same bytes. The Ratio entries time both in the same run
// and report noise_time / raw_time: the framework's overhead over the unavoidable work.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/crypto/aead.h"
#include "platform/crypto/x25519.h"
#include "platform/noise/handshake.h"

namespace {

using namespace velmora;
using namespace velmora::noise;

constexpr const char* kIK = "Noise_IK_25519_ChaChaPoly_BLAKE2s";

struct Keys {
    PrivateKey initiator_static;
    PrivateKey responder_static;
    PublicKey responder_public;
};

Keys make_keys() {
    SystemRandom rng;
    Keys k;
    rng.fill(k.initiator_static.mut());
    rng.fill(k.responder_static.mut());
    k.responder_public = X25519Dh{}.public_key(k.responder_static);
    return k;
}

void ik_handshake(const Keys& keys, const std::shared_ptr<RandomSource>& rng) {
    HandshakeConfig ci, cr;
    ci.protocol_name = cr.protocol_name = kIK;
    ci.role = Role::Initiator;
    cr.role = Role::Responder;
    ci.prologue = cr.prologue = to_bytes("velmora-dm/1 and a 32-byte binding.");
    ci.local_static = keys.initiator_static.clone();
    ci.remote_static = keys.responder_public;
    cr.local_static = keys.responder_static.clone();
    ci.rng = cr.rng = rng;
    auto i = HandshakeState::create(std::move(ci));
    auto r = HandshakeState::create(std::move(cr));
    auto m1 = i->write_message({});
    auto p1 = r->read_message(*m1);
    auto m2 = r->write_message({});
    auto p2 = i->read_message(*m2);
    auto ti = i->transport();
    auto tr = r->transport();
    benchmark::DoNotOptimize(ti->handshake_hash.data());
    benchmark::DoNotOptimize(tr->handshake_hash.data());
}

// The X25519 operations of one IK handshake: 4 public keys and 8 agreements.
void ik_raw_x25519(const Keys& keys, RandomSource& rng) {
    PrivateKey ei, er;
    rng.fill(ei.mut());
    rng.fill(er.mut());
    auto si_pub = crypto::x25519_public_key(keys.initiator_static);
    auto sr_pub = crypto::x25519_public_key(keys.responder_static);
    auto ei_pub = crypto::x25519_public_key(ei);
    auto er_pub = crypto::x25519_public_key(er);
    const std::pair<const PrivateKey*, const PublicKey*> ops[] = {
        {&ei, &sr_pub},
        {&keys.initiator_static, &sr_pub},  // initiator: es, ss
        {&keys.responder_static, &ei_pub},
        {&keys.responder_static, &si_pub},  // responder
        {&er, &ei_pub},
        {&er, &si_pub},  // responder: ee, se
        {&ei, &er_pub},
        {&keys.initiator_static, &er_pub},  // initiator: ee, se
    };
    for (const auto& [secret, peer] : ops) {
        auto shared = crypto::x25519(*secret, *peer);
        benchmark::DoNotOptimize(shared->data());
    }
}

void BM_NoiseIkHandshake(benchmark::State& state) {
    Keys keys = make_keys();
    auto rng = std::make_shared<SystemRandom>();
    for (auto _ : state) ik_handshake(keys, rng);
}
BENCHMARK(BM_NoiseIkHandshake);

void BM_RawX25519OfIkHandshake(benchmark::State& state) {
    Keys keys = make_keys();
    SystemRandom rng;
    for (auto _ : state) ik_raw_x25519(keys, rng);
}
BENCHMARK(BM_RawX25519OfIkHandshake);

Secret<kKeySize> bench_key() {
    ByteArray<kKeySize> k;
    k.fill(0x5a);
    return Secret<kKeySize>(k);
}

void BM_NoiseTransportSeal(benchmark::State& state) {
    CipherState cs(bench_key());
    const Bytes text(static_cast<std::size_t>(state.range(0)), 0x33);
    for (auto _ : state) {
        auto ct = cs.encrypt({}, text);
        benchmark::DoNotOptimize(ct->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NoiseTransportSeal)->Arg(1024);

void raw_seal(const Secret<kKeySize>& key, const Bytes& text, uint64_t n) {
    ByteArray<12> nonce{};
    for (int b = 0; b < 8; ++b) nonce[4 + b] = static_cast<uint8_t>(n >> (8 * b));
    auto ct = crypto::aead_seal(crypto::Aead::ChaCha20Poly1305, key.view(), nonce, {}, text);
    benchmark::DoNotOptimize(ct->data());
}

void BM_RawChaChaPoly(benchmark::State& state) {
    auto key = bench_key();
    const Bytes text(static_cast<std::size_t>(state.range(0)), 0x33);
    uint64_t n = 0;
    for (auto _ : state) raw_seal(key, text, n++);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RawChaChaPoly)->Arg(1024);

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Both sides alternately, so that clock and cache conditions are shared.
void BM_RatioIkHandshakeOverRawX25519(benchmark::State& state) {
    Keys keys = make_keys();
    auto rng = std::make_shared<SystemRandom>();
    Clock::duration noise{}, raw{};
    for (auto _ : state) {
        auto a = Clock::now();
        for (int i = 0; i < 20; ++i) ik_handshake(keys, rng);
        auto b = Clock::now();
        for (int i = 0; i < 20; ++i) ik_raw_x25519(keys, *rng);
        auto c = Clock::now();
        noise += b - a;
        raw += c - b;
    }
    state.counters["noise/raw"] = seconds(noise) / seconds(raw);
}
BENCHMARK(BM_RatioIkHandshakeOverRawX25519);

void BM_RatioSealOverRawChaChaPoly(benchmark::State& state) {
    CipherState cs(bench_key());
    auto key = bench_key();
    const Bytes text(1024, 0x33);
    uint64_t n = 0;
    Clock::duration noise{}, raw{};
    for (auto _ : state) {
        auto a = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            auto ct = cs.encrypt({}, text);
            benchmark::DoNotOptimize(ct->data());
        }
        auto b = Clock::now();
        for (int i = 0; i < 1000; ++i) raw_seal(key, text, n++);
        auto c = Clock::now();
        noise += b - a;
        raw += c - b;
    }
    state.counters["noise/raw"] = seconds(noise) / seconds(raw);
}
BENCHMARK(BM_RatioSealOverRawChaChaPoly);

}  // namespace
