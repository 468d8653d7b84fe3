// The direct-message ratchet and session handshake against the raw primitives under them, timed
// in the same run. Seal entries seal and open one message: on an unbroken chain, and with a
// ratchet step on every message (alternating senders); the baseline is ChaCha20-Poly1305 seal
// plus open of the same bytes. The skipped-key entry opens (a refused open, so the state stays
// as it is) with 1,000 skipped keys held against one with none. The handshake entry runs a full
// IK session handshake between two devices (hellos written and checked, split, both ratchet
// starts); its baseline is the X25519 and Ed25519 work that handshake performs, run bare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "core/dm/handshake.h"
#include "core/dm/hello.h"
#include "core/dm/kem.h"
#include "core/dm/ratchet.h"
#include "core/dm/ratchet_keys.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/x25519.h"
#include "platform/noise/dh.h"
#include "wire/signed.h"

namespace {

using namespace velmora;
using namespace velmora::dm;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Pair {
    RatchetState a;
    RatchetState b;
};

Pair start_pair(RandomSource& rng) {
    Secret<32> root, eph;
    rng.fill(root.mut());
    rng.fill(eph.mut());
    Secret<32> root2 = root.clone();
    auto init = ratchet_start_initiator(root, x25519_public(eph), rng);
    return Pair{std::move(*init), ratchet_start_responder(root2, eph)};
}

const Bytes kAd(16, 0x11);

void ratchet_round(RatchetState& from, RatchetState& to, const Bytes& text, RandomSource& rng) {
    auto m = ratchet_encrypt(from, text, kAd, rng);
    auto p = ratchet_decrypt(to, m->header, m->ciphertext, kAd, 1);
    benchmark::DoNotOptimize(p->data());
}

void raw_round(const Secret<32>& key, const Bytes& text) {
    ByteArray<12> nonce{};
    auto ct = crypto::aead_seal(crypto::Aead::ChaCha20Poly1305, key.view(), nonce, kAd, text);
    auto pt = crypto::aead_open(crypto::Aead::ChaCha20Poly1305, key.view(), nonce, kAd, *ct);
    benchmark::DoNotOptimize(pt->data());
}

// ratchet time / raw AEAD time, for one message size, unbroken chain or alternating senders.
void ratio_seal(benchmark::State& state, bool alternate) {
    noise::SystemRandom rng;
    Pair p = start_pair(rng);
    Secret<32> key;
    rng.fill(key.mut());
    const Bytes text(static_cast<std::size_t>(state.range(0)), 0x33);
    Clock::duration dm{}, raw{};
    bool turn = false;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < 100; ++i) {
            if (alternate && (turn = !turn)) {
                ratchet_round(p.b, p.a, text, rng);
            } else {
                ratchet_round(p.a, p.b, text, rng);
            }
        }
        auto t1 = Clock::now();
        for (int i = 0; i < 100; ++i) raw_round(key, text);
        auto t2 = Clock::now();
        dm += t1 - t0;
        raw += t2 - t1;
    }
    state.counters["dm/raw"] = seconds(dm) / seconds(raw);
}

void BM_RatioRatchetChainOverRawAead(benchmark::State& state) {
    ratio_seal(state, false);
}
BENCHMARK(BM_RatioRatchetChainOverRawAead)->Arg(1024)->Arg(16384);

void BM_RatioRatchetStepOverRawAead(benchmark::State& state) {
    ratio_seal(state, true);
}
BENCHMARK(BM_RatioRatchetStepOverRawAead)->Arg(1024)->Arg(16384);

// A receiver holding `skipped` keys of an older chain, and a message on its current chain.
struct SkipSetup {
    RatchetState receiver;
    SealedMessage bent;  // its tag broken: the open is refused and changes nothing
};

SkipSetup skip_setup(std::size_t skipped) {
    noise::SystemRandom rng;
    Pair p = start_pair(rng);
    std::vector<SealedMessage> sent;
    for (std::size_t i = 0; i <= skipped; ++i)
        sent.push_back(*ratchet_encrypt(p.b, Bytes(8), kAd, rng));
    auto last = sent.back();
    (void)ratchet_decrypt(p.a, last.header, last.ciphertext, kAd, 1);
    auto m = *ratchet_encrypt(p.b, Bytes(1024, 1), kAd, rng);
    m.ciphertext.back() ^= 1;
    return SkipSetup{std::move(p.a), std::move(m)};
}

void BM_RatioOpenWith1000SkippedOverNone(benchmark::State& state) {
    SkipSetup full = skip_setup(1000), empty = skip_setup(0);
    Clock::duration with{}, without{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < 100; ++i) {
            auto r = ratchet_decrypt(full.receiver, full.bent.header, full.bent.ciphertext, kAd, 1);
            benchmark::DoNotOptimize(r.has_value());
        }
        auto t1 = Clock::now();
        for (int i = 0; i < 100; ++i) {
            auto r =
                ratchet_decrypt(empty.receiver, empty.bent.header, empty.bent.ciphertext, kAd, 1);
            benchmark::DoNotOptimize(r.has_value());
        }
        auto t2 = Clock::now();
        with += t1 - t0;
        without += t2 - t1;
    }
    state.counters["1000/none"] = seconds(with) / seconds(without);
}
BENCHMARK(BM_RatioOpenWith1000SkippedOverNone);

// ---- The session handshake ----

struct View final : HelloCheckView {
    Id32 own;
    const Id32& own_ghost() const override { return own; }
    bool blocked(const Id32&) const override { return false; }
    std::optional<PeerFacts> peer(const Id32&) const override { return std::nullopt; }
    std::optional<SlotEpochEntry> slot_epoch(const Id32&) const override { return std::nullopt; }
};

struct Device {
    crypto::Ed25519KeyPair ghost;
    Secret<32> static_secret;
    Bytes hello;
    View view;
    crypto::Ed25519Signature signature{};
};

Device device(RandomSource& rng) {
    Device d{crypto::ed25519_generate(), {}, {}, {}, {}};
    rng.fill(d.static_secret.mut());
    Hello h;
    h.ghost = Id32::from(d.ghost.public_key);
    auto st = x25519_public(d.static_secret);
    d.signature = wire::sign_domain(d.ghost, wire::SignDomain::DmStatic, st);
    h.static_binding = DmStatic{st, d.signature};
    h.name = "bench";
    d.hello = *encode_hello(h);
    d.view.own = h.ghost;
    return d;
}

void session(const Device& i, const Device& r, const std::shared_ptr<RandomSource>& rng,
             bool hybrid) {
    ByteArray<32> binding{};
    auto hi = dm_session_handshake(i.static_secret, binding, rng, HandshakeRole::Initiator, nullptr,
                                   x25519_public(r.static_secret));
    auto hr = dm_session_handshake(r.static_secret, binding, rng, HandshakeRole::Responder, nullptr,
                                   std::nullopt);
    std::optional<KemKeyPair> kp;
    Bytes hello_i = i.hello;
    if (hybrid) {
        kp = generate_kem_keypair(*rng);
        auto d = decode_hello(i.hello);
        hello_i = *encode_hello_hybrid(d->hello, KemOffer{kp->encaps_key});
    }
    auto m1 = write_handshake_message(hi->state, hello_i);
    auto p1 = read_handshake_message(hr->state, *m1);
    auto v1 =
        read_peer_hello(r.view, *p1, hr->state.remote_static(), std::nullopt, std::nullopt, 1);
    std::optional<Bytes> offer;
    if (v1->hybrid) offer = std::get<KemOffer>(*v1->hybrid).encaps_key;
    auto enc = encapsulate_for_peer(*rng, hr->state, hr->ephemeral, offer);
    Bytes hello_r = r.hello;
    if (*enc) {
        auto d = decode_hello(r.hello);
        hello_r = *encode_hello_hybrid(d->hello, KemAnswer{(*enc)->ciphertext, (*enc)->tag});
    }
    auto m2 = write_handshake_message(hr->state, hello_r);
    ByteArray<32> rk{};
    std::copy_n(m2->begin(), 32, rk.begin());
    auto h = hi->state.handshake_hash();
    auto p2 = read_handshake_message(hi->state, *m2);
    auto v2 =
        read_peer_hello(i.view, *p2, hi->state.remote_static(), std::nullopt, std::nullopt, 1);
    auto pq = check_kem_answer(std::move(kp), h, rk, v2->hybrid);
    auto si = split_handshake(hi->state, *pq ? &**pq : nullptr);
    auto sr = split_handshake(hr->state, *enc ? &(*enc)->shared : nullptr);
    auto ri = ratchet_start_initiator(si->root, rk, *rng);
    auto rr = ratchet_start_responder(sr->root, hr->ephemeral);
    benchmark::DoNotOptimize(ri->root_key.data());
    benchmark::DoNotOptimize(rr.root_key.data());
}

// The X25519 and Ed25519 work of one session: 6 public keys (two statics, two ephemerals, two
// first ratchet keys), 9 agreements (IK's four per side and the initiator's first ratchet step)
// and the two hello signatures checked.
void session_raw(const Device& i, const Device& r, RandomSource& rng) {
    Secret<32> ei, er, ratchet;
    rng.fill(ei.mut());
    rng.fill(er.mut());
    rng.fill(ratchet.mut());
    auto si = crypto::x25519_public_key(i.static_secret);
    auto sr = crypto::x25519_public_key(r.static_secret);
    auto epi = crypto::x25519_public_key(ei);
    auto epr = crypto::x25519_public_key(er);
    auto rp = crypto::x25519_public_key(ratchet);
    auto rr = crypto::x25519_public_key(er);
    benchmark::DoNotOptimize(rp.data());
    benchmark::DoNotOptimize(rr.data());
    const std::pair<const Secret<32>*, const ByteArray<32>*> ops[] = {
        {&ei, &sr},
        {&i.static_secret, &sr},
        {&r.static_secret, &epi},
        {&r.static_secret, &si},
        {&er, &epi},
        {&er, &si},
        {&ei, &epr},
        {&i.static_secret, &epr},
        {&ratchet, &epr},
    };
    for (const auto& [secret, peer] : ops) {
        auto shared = crypto::x25519(*secret, *peer);
        benchmark::DoNotOptimize(shared->data());
    }
    for (const Device* d : {&i, &r}) {
        benchmark::DoNotOptimize(wire::verify_domain_signature(
            d->ghost.public_key, wire::SignDomain::DmStatic, d == &i ? si : sr, d->signature));
    }
}

void BM_RatioIkSessionOverRawOperations(benchmark::State& state) {
    auto rng = std::make_shared<noise::SystemRandom>();
    Device i = device(*rng), r = device(*rng);
    Clock::duration dm{}, raw{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int n = 0; n < 10; ++n) session(i, r, rng, false);
        auto t1 = Clock::now();
        for (int n = 0; n < 10; ++n) session_raw(i, r, *rng);
        auto t2 = Clock::now();
        dm += t1 - t0;
        raw += t2 - t1;
    }
    state.counters["session/raw"] = seconds(dm) / seconds(raw);
}
BENCHMARK(BM_RatioIkSessionOverRawOperations);

void BM_RatioHybridSessionOverClassic(benchmark::State& state) {
    auto rng = std::make_shared<noise::SystemRandom>();
    Device i = device(*rng), r = device(*rng);
    Clock::duration hybrid{}, classic{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int n = 0; n < 10; ++n) session(i, r, rng, true);
        auto t1 = Clock::now();
        for (int n = 0; n < 10; ++n) session(i, r, rng, false);
        auto t2 = Clock::now();
        hybrid += t1 - t0;
        classic += t2 - t1;
    }
    state.counters["hybrid/classic"] = seconds(hybrid) / seconds(classic);
}
BENCHMARK(BM_RatioHybridSessionOverClassic);

}  // namespace
