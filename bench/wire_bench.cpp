// The relay session against the raw primitives under it. The handshake entry runs one whole
// relay handshake (the client's init with its signed proof, a relay answering as a relay does,
// the client opening the session, which checks the relay's descriptor and certificate); its
// baseline is the public-key work that exchange cannot avoid: per side an ephemeral public key
// and the agreements es and ee, the client's proof signature, the relay's check of it and the
// client's checks of the certificate and descriptor signatures. The transport entries seal and
// open a full 1,200-byte datagram; their baseline is XChaCha20-Poly1305 over the same 1,171
// message bytes. The Ratio entries time both in one run and report wire_time / raw_time.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/env/env_rng.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/x25519.h"
#include "wire/relay_handshake.h"
#include "wire/test_records.h"

namespace {

using namespace velmora;
using namespace velmora::wire;

constexpr uint64_t kNow = 1'800'000'000;

struct World {
    test_records::Roots roots;
    TrustRoots trust = roots.trust();
    crypto::X25519KeyPair relay_keys = crypto::x25519_generate();
    test_records::TestRelay relay =
        test_records::make_relay(roots, relay_keys.secret, relay_keys.public_key, kNow);
    RelayDescriptor descriptor = *parse_relay_descriptor(relay.descriptor, trust);
    ClientCredential credential = *make_client_credential("2.13.0", crypto::ed25519_generate());
    env::EnvRng rng = env::EnvRng::new_env_rng(Secret<32>(ByteArray<32>{1}));
    Bytes answer_plain;

    World() {
        SignedWriter w;
        w.varint(relay.descriptor.size());
        w.bytes(relay.descriptor);
        w.be64(kNow);
        answer_plain = w.take();
    }

    Bytes relay_answer(ByteView init) {
        noise::HandshakeConfig c;
        c.protocol_name = std::string(kRelayProtocol);
        c.role = noise::Role::Responder;
        c.prologue = to_bytes(kRelayPrologue);
        c.local_static = relay_keys.secret.clone();
        c.rng = std::make_shared<noise::SystemRandom>();
        auto hs = noise::HandshakeState::create(std::move(c));
        ByteView m1 = init.subspan(2);
        ByteArray<32> eph{};
        std::copy_n(m1.begin(), 32, eph.begin());
        auto h = relay_handshake_hash(relay_keys.public_key, eph);
        auto proof = hs->read_message(m1);
        crypto::Ed25519Public pk{};
        std::copy_n(proof->begin() + 33, 32, pk.begin());
        Bytes cred(proof->begin() + 1, proof->begin() + 1 + (*proof)[0]);
        bool ok = crypto::ed25519_verify(pk, concat({h, cred}), ByteView(proof->data() + 65, 64));
        benchmark::DoNotOptimize(ok);
        auto m2 = hs->write_message(answer_plain);
        return concat({Bytes{0x20, 0x02, 1, 2, 3, 4}, *m2});
    }

    void handshake() {
        auto start = relay_session_handshake(descriptor, credential, {}, rng);
        Bytes answer = relay_answer(start->datagram);
        auto session = relay_session_open(std::move(start->pending), answer, kNow, trust);
        benchmark::DoNotOptimize(session->session_id.data());
    }

    void raw_handshake_ops() {
        auto ce = crypto::x25519_generate();
        auto re = crypto::x25519_generate();
        for (auto* shared : {&ce, &re}) benchmark::DoNotOptimize(shared->public_key.data());
        auto es_c = crypto::x25519(ce.secret, relay_keys.public_key);
        auto es_r = crypto::x25519(relay_keys.secret, ce.public_key);
        auto ee_c = crypto::x25519(ce.secret, re.public_key);
        auto ee_r = crypto::x25519(re.secret, ce.public_key);
        benchmark::DoNotOptimize(es_c->data());
        benchmark::DoNotOptimize(es_r->data());
        benchmark::DoNotOptimize(ee_c->data());
        benchmark::DoNotOptimize(ee_r->data());
        Bytes msg(38, 1);
        auto sig = crypto::ed25519_sign(credential.key, msg);
        bool a = crypto::ed25519_verify(credential.key.public_key, msg, sig);
        bool b = crypto::ed25519_verify(credential.key.public_key, msg, sig);  // certificate
        bool c = crypto::ed25519_verify(credential.key.public_key, msg, sig);  // descriptor
        benchmark::DoNotOptimize(a && b && c);
    }
};

void BM_RelayHandshake(benchmark::State& state) {
    World w;
    for (auto _ : state) w.handshake();
}
BENCHMARK(BM_RelayHandshake);

void BM_RawOpsOfRelayHandshake(benchmark::State& state) {
    World w;
    for (auto _ : state) w.raw_handshake_ops();
}
BENCHMARK(BM_RawOpsOfRelayHandshake);

struct Transport {
    RelaySession client;
    noise::CipherState relay_send;
    Secret<32> raw_key{ByteArray<32>{7}};
    Bytes message = Bytes(kRelayMsgMax, 0x33);
    Bytes inbound;
    Transport() {
        client.send = noise::CipherState(Secret<32>(ByteArray<32>{1}));
        client.receive = noise::CipherState(Secret<32>(ByteArray<32>{2}));
        relay_send = noise::CipherState(Secret<32>(ByteArray<32>{2}));
    }
    void seal() {
        auto d = relay_transport_seal(client, message);
        benchmark::DoNotOptimize(d->data());
    }
    // Each open takes a fresh counter, as a live session does.
    void open(uint64_t n) {
        SignedWriter w;
        w.u8(kRelayTransportKind);
        w.bytes(client.session_id);
        w.be64(n);
        w.bytes(*relay_send.encrypt_with_nonce(n, {}, message));
        inbound = w.take();
        auto m = relay_transport_open(client, inbound);
        benchmark::DoNotOptimize(m->data());
    }
    void raw_seal(uint64_t n) {
        ByteArray<24> nonce{};
        for (int b = 0; b < 8; ++b)
            nonce[static_cast<std::size_t>(b)] = static_cast<uint8_t>(n >> (8 * b));
        auto ct =
            crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, raw_key.view(), nonce, {}, message);
        benchmark::DoNotOptimize(ct->data());
    }
    void raw_seal_open(uint64_t n) {
        ByteArray<24> nonce{};
        for (int b = 0; b < 8; ++b)
            nonce[static_cast<std::size_t>(b)] = static_cast<uint8_t>(n >> (8 * b));
        auto ct =
            crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, raw_key.view(), nonce, {}, message);
        auto pt =
            crypto::aead_open(crypto::Aead::XChaCha20Poly1305, raw_key.view(), nonce, {}, *ct);
        benchmark::DoNotOptimize(pt->data());
    }
};

void BM_RelayTransportSeal1200(benchmark::State& state) {
    Transport t;
    for (auto _ : state) t.seal();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRelayMsgMax));
}
BENCHMARK(BM_RelayTransportSeal1200);

// The relay's seal of the datagram is inside the loop, so this is one seal and one open.
void BM_RelayTransportSealOpen1200(benchmark::State& state) {
    Transport t;
    uint64_t n = 0;
    for (auto _ : state) t.open(n++);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRelayMsgMax));
}
BENCHMARK(BM_RelayTransportSealOpen1200);

void BM_RawXChaChaSeal1171(benchmark::State& state) {
    Transport t;
    uint64_t n = 0;
    for (auto _ : state) t.raw_seal(n++);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRelayMsgMax));
}
BENCHMARK(BM_RawXChaChaSeal1171);

void BM_RawXChaChaSealOpen1171(benchmark::State& state) {
    Transport t;
    uint64_t n = 0;
    for (auto _ : state) t.raw_seal_open(n++);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRelayMsgMax));
}
BENCHMARK(BM_RawXChaChaSealOpen1171);

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <class A, class B>
void ratio(benchmark::State& state, int batch, A wire, B raw) {
    Clock::duration tw{}, tr{};
    for (auto _ : state) {
        auto a = Clock::now();
        for (int i = 0; i < batch; ++i) wire();
        auto b = Clock::now();
        for (int i = 0; i < batch; ++i) raw();
        auto c = Clock::now();
        tw += b - a;
        tr += c - b;
    }
    state.counters["ratio"] = seconds(tw) / seconds(tr);
}

void BM_RatioRelayHandshakeOverRawOps(benchmark::State& state) {
    World w;
    ratio(
        state, 10, [&] { w.handshake(); }, [&] { w.raw_handshake_ops(); });
}
BENCHMARK(BM_RatioRelayHandshakeOverRawOps);

void BM_RatioTransportSealOverRawXChaCha(benchmark::State& state) {
    Transport t;
    uint64_t n = 0;
    ratio(
        state, 100, [&] { t.seal(); }, [&] { t.raw_seal(n++); });
}
BENCHMARK(BM_RatioTransportSealOverRawXChaCha);

void BM_RatioTransportSealOpenOverRawXChaCha(benchmark::State& state) {
    Transport t;
    uint64_t n = 0, m = 0;
    ratio(
        state, 100, [&] { t.open(n++); }, [&] { t.raw_seal_open(m++); });
}
BENCHMARK(BM_RatioTransportSealOpenOverRawXChaCha);

}  // namespace
