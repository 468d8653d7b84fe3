#include "wire/relay_handshake.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

#include "platform/crypto/hash.h"
#include "platform/crypto/x25519.h"
#include "wire/semver.h"
#include "wire/test_records.h"

namespace velmora::wire {
namespace {

using namespace test_records;

constexpr uint64_t kNow = 1'800'000'000;

// A seeded source that counts what it hands out; each draw takes a fresh stream.
class TestRandom final : public RandomSource {
  public:
    explicit TestRandom(uint8_t seed) { seed_[0] = seed; }
    void fill(MutByteView out) override {
        ++seed_[1];
        randombytes_buf_deterministic(out.data(), out.size(), seed_.data());
        consumed_ += out.size();
    }
    uint64_t consumed() const { return consumed_; }

  private:
    std::array<uint8_t, randombytes_SEEDBYTES> seed_{};
    uint64_t consumed_ = 0;
};

// A relay in the test: answers the NK handshake with its own Noise state, checks the client's
// proof, and speaks the transport datagrams.
struct FakeRelay {
    explicit FakeRelay(Roots& r) : roots(r) {}
    Roots& roots;
    crypto::X25519KeyPair keys = crypto::x25519_generate();
    TestRelay relay = make_relay(roots, keys.secret, keys.public_key, kNow);
    ByteArray<4> session_id = {0xde, 0xad, 0xbe, 0xef};
    std::optional<noise::TransportState> transport;
    Bytes seen_credential;
    uint64_t clock = kNow + 3;

    noise::HandshakeState responder() {
        noise::HandshakeConfig c;
        c.protocol_name = "Noise_NK_25519_ChaChaPoly_BLAKE2s";
        c.role = noise::Role::Responder;
        c.prologue = to_bytes("velmora-relay/1");
        c.local_static = keys.secret.clone();
        c.rng = std::make_shared<noise::SystemRandom>();
        return std::move(*noise::HandshakeState::create(std::move(c)));
    }

    Bytes response_plaintext(ByteView descriptor, ByteView extra = {}) {
        SignedWriter w;
        w.varint(descriptor.size());
        w.bytes(descriptor);
        w.be64(clock);
        w.bytes(extra);
        return w.take();
    }

    // Reads the init datagram and answers it; the plaintext may be replaced to test refusals.
    Bytes answer(ByteView init, std::optional<Bytes> plaintext = std::nullopt) {
        auto decoded = relay_handshake_datagram_decode(init);
        EXPECT_TRUE(decoded);
        auto& msg = std::get<HandshakeInitMsg>(*decoded);
        auto hs = responder();
        // The client's hash after "e", recomputed from the library's pre-message hash.
        ByteArray<32> eph{};
        std::copy_n(msg.message.begin(), 32, eph.begin());
        auto h = crypto::blake2s256(concat({hs.handshake_hash(), eph}));
        EXPECT_EQ(h, relay_handshake_hash(keys.public_key, eph));
        auto payload = hs.read_message(msg.message);
        EXPECT_TRUE(payload);
        EXPECT_EQ(payload->size(), kRelayProofPlaintext);
        uint8_t n = (*payload)[0];
        seen_credential.assign(payload->begin() + 1, payload->begin() + 1 + n);
        for (std::size_t i = 1 + n; i < 33; ++i) EXPECT_EQ((*payload)[i], 0);
        for (std::size_t i = 129; i < kRelayProofPlaintext; ++i) EXPECT_EQ((*payload)[i], 0);
        crypto::Ed25519Public pk{};
        std::copy_n(payload->begin() + 33, 32, pk.begin());
        EXPECT_TRUE(crypto::ed25519_verify(pk, concat({h, seen_credential}),
                                           ByteView(payload->data() + 65, 64)));
        Bytes plain = plaintext ? *plaintext : response_plaintext(relay.descriptor);
        auto m2 = hs.write_message(plain);
        EXPECT_TRUE(m2);
        transport = *hs.transport();
        return concat({Bytes{0x20, 0x02}, session_id, *m2});
    }

    Bytes seal(uint64_t counter, ByteView message) {
        SignedWriter w;
        w.u8(0x21);
        w.bytes(session_id);
        w.be64(counter);
        w.bytes(*transport->send.encrypt_with_nonce(counter, {}, message));
        return w.take();
    }
    std::optional<Bytes> open(ByteView datagram) {
        uint64_t c = 0;
        for (std::size_t i = 5; i < 13; ++i) c = (c << 8) | datagram[i];
        auto m = transport->receive.decrypt_with_nonce(c, {}, datagram.subspan(13));
        if (!m) return std::nullopt;
        return Bytes(m->begin(), m->end());
    }
};

struct Handshake : ::testing::Test {
    Roots roots;
    TrustRoots trust = roots.trust();
    FakeRelay relay{roots};
    RelayDescriptor descriptor = *parse_relay_descriptor(relay.relay.descriptor, trust);
    ClientCredential credential = *make_client_credential("2.13.0", crypto::ed25519_generate());
    TestRandom rng{1};

    RelayHandshakeStart start() {
        return *relay_session_handshake(descriptor, credential, {}, rng);
    }
};

TEST_F(Handshake, ClientAndRelayOpenASessionAndTalk) {
    auto s = start();
    EXPECT_EQ(s.datagram.size(), 1154u);
    Bytes answer = relay.answer(s.datagram);
    EXPECT_EQ(relay.seen_credential, to_bytes("2.13.0"));
    EXPECT_EQ(answer.size(), 6 + 48 + 2 + descriptor.raw.size() + 8);
    auto session = relay_session_open(std::move(s.pending), answer, kNow, trust);
    ASSERT_TRUE(session) << to_text(session.error().error);
    EXPECT_EQ(session->session_id, relay.session_id);
    EXPECT_EQ(session->relay_clock, relay.clock);
    EXPECT_EQ(session->cert_not_after, descriptor.cert.not_after);
    EXPECT_EQ(session->credential, to_bytes("2.13.0"));

    for (int i = 0; i < 3; ++i) {
        Bytes msg(100 + i, static_cast<uint8_t>(i));
        auto d = relay_transport_seal(*session, msg);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->size(), 29 + msg.size());
        EXPECT_EQ(relay.open(*d), msg);
        Bytes back = relay.seal(static_cast<uint64_t>(i) * 7, msg);
        EXPECT_EQ(*relay_transport_open(*session, back), msg);
    }
}

TEST_F(Handshake, CookieRetryAndEphemerals) {
    ByteArray<16> cookie{};
    cookie.fill(0xc0);
    auto a = *relay_session_handshake(descriptor, credential, cookie, rng);
    ASSERT_EQ(a.datagram.size(), 1170u);
    EXPECT_TRUE(std::equal(cookie.begin(), cookie.end(), a.datagram.begin() + 2));
    auto retry = relay_handshake_retry(a.pending, cookie);
    EXPECT_EQ(retry, a.datagram);
    // The ephemeral key is the handshake's only draw from the environment (32 bytes); the Noise
    // library gets a source that stops the process if it is ever used.
    uint64_t before = rng.consumed();
    auto b = *relay_session_handshake(descriptor, credential, {}, rng);
    EXPECT_EQ(rng.consumed() - before, 32u);
    EXPECT_FALSE(std::ranges::equal(ByteView(a.pending.message1).first(32),
                                    ByteView(b.pending.message1).first(32)));
    // The relay answers the cookie form as well.
    auto session = relay_session_open(std::move(a.pending), relay.answer(a.datagram), kNow, trust);
    EXPECT_TRUE(session);
}

TEST_F(Handshake, RefusalsOfTheAnswer) {
    using K = RelayOpenError::Kind;
    auto open_with = [&](Bytes answer) {
        return relay_session_open(start().pending, answer, kNow, trust);
    };
    EXPECT_EQ(open_with({0x20, 0x06, 0x02}).error(), RelayOpenError::refused(2));
    EXPECT_EQ(relay_refusal_name(2), "retiredRelease");
    EXPECT_EQ(relay_refusal_name(4), "noManifest");
    Bytes cookie = {0x20, 0x03};
    cookie.resize(18);
    EXPECT_EQ(open_with(cookie).error(), RelayOpenError::wire({WireErrorKind::BadLength, 0, {}}));
    EXPECT_EQ(open_with({0x20, 0x05, 1}).error(),
              RelayOpenError::wire({WireErrorKind::BadLength, 0, {}}));
    EXPECT_EQ(open_with({0x21, 0x02}).error().error, WireError::unknown_type(0x21));

    // A tampered message 2.
    {
        auto s = start();
        Bytes answer = relay.answer(s.datagram);
        answer[40] ^= 1;
        auto r = relay_session_open(std::move(s.pending), answer, kNow, trust);
        EXPECT_EQ(r.error(), RelayOpenError::noise({WireErrorKind::Decrypt, 0, {}}));
    }
    auto with_plaintext = [&](Bytes plain) {
        auto s = start();
        Bytes answer = relay.answer(s.datagram, plain);
        return relay_session_open(std::move(s.pending), answer, kNow, trust);
    };
    // One byte after the relay clock.
    auto trailing = with_plaintext(relay.response_plaintext(relay.relay.descriptor, Bytes{0}));
    EXPECT_EQ(trailing.error(), RelayOpenError::wire({WireErrorKind::BadLength, 0, {}}));
    // A descriptor length of 769.
    SignedWriter w;
    w.varint(769);
    auto too_long = with_plaintext(w.take());
    EXPECT_EQ(too_long.error(), RelayOpenError::wire({WireErrorKind::TooLong, 0, {}}));
    EXPECT_EQ(with_plaintext({}).error().error.kind, WireErrorKind::Truncated);
    // Another relay's valid descriptor.
    crypto::X25519KeyPair other_keys = crypto::x25519_generate();
    auto other = make_relay(roots, other_keys.secret, other_keys.public_key, kNow);
    auto mismatch = with_plaintext(relay.response_plaintext(other.descriptor));
    EXPECT_EQ(mismatch.error(), RelayOpenError::wire({WireErrorKind::RelayKeyMismatch, 0, {}}));
    EXPECT_EQ(mismatch.error().kind, K::Wire);
    // The relay's descriptor is checked at `now`.
    auto s = start();
    Bytes answer = relay.answer(s.datagram);
    auto late = relay_session_open(std::move(s.pending), answer, kNow + 40'000'000, trust);
    EXPECT_EQ(late.error().error.kind, WireErrorKind::Expired);
}

TEST_F(Handshake, KeyMismatchFailsTheNoiseRead) {
    // The client pins a transport key the relay does not hold: the relay cannot read message 1,
    // and a relay that answers anyway with its own key cannot be read by the client.
    RelayDescriptor wrong = descriptor;
    wrong.transport_key.bytes = crypto::x25519_generate().public_key;
    auto s = *relay_session_handshake(wrong, credential, {}, rng);
    auto decoded = relay_handshake_datagram_decode(s.datagram);
    auto hs = relay.responder();
    EXPECT_FALSE(hs.read_message(std::get<HandshakeInitMsg>(*decoded).message));
}

TEST(RelayDatagrams, HandshakeLayerTable) {
    struct Case {
        Bytes d;
        std::optional<WireError> err;
    };
    auto sized = [](std::initializer_list<uint8_t> head, std::size_t n) {
        Bytes b(head);
        b.resize(n);
        return b;
    };
    const Case cases[] = {
        {{}, WireError{WireErrorKind::Truncated, 0, {}}},
        {{0x20}, WireError{WireErrorKind::Truncated, 0, {}}},
        {sized({0x20, 0x01}, 1201), WireError{WireErrorKind::BadLength, 0, {}}},
        {{0x22, 0x01}, WireError::unknown_type(0x22)},
        {{0x20, 0x08}, WireError::unknown_type(0x08)},
        {sized({0x20, 0x01}, 1154), std::nullopt},
        {sized({0x20, 0x01}, 1170), std::nullopt},
        {sized({0x20, 0x01}, 1155), WireError{WireErrorKind::BadLength, 0, {}}},
        {sized({0x20, 0x02}, 53), WireError{WireErrorKind::BadLength, 0, {}}},
        {sized({0x20, 0x02}, 54), std::nullopt},
        {sized({0x20, 0x02}, 832), std::nullopt},
        {sized({0x20, 0x02}, 833), WireError{WireErrorKind::BadLength, 0, {}}},
        {sized({0x20, 0x03}, 18), std::nullopt},
        {sized({0x20, 0x03}, 17), WireError{WireErrorKind::BadLength, 0, {}}},
        {{0x20, 0x06, 0}, WireError{WireErrorKind::BadLength, 0, {}}},
        {{0x20, 0x06, 5}, WireError{WireErrorKind::BadLength, 0, {}}},
        {{0x20, 0x06, 4}, std::nullopt},
        {{0x20, 0x06, 4, 0}, WireError{WireErrorKind::BadLength, 0, {}}},
    };
    for (const auto& c : cases) {
        auto r = relay_handshake_datagram_decode(c.d);
        if (c.err) {
            ASSERT_FALSE(r) << c.d.size();
            EXPECT_EQ(r.error(), *c.err) << c.d.size();
        } else {
            EXPECT_TRUE(r) << c.d.size();
        }
    }
}

TEST(ClientCredentialTest, VersionTextRules) {
    EXPECT_EQ(make_client_credential("", crypto::ed25519_generate()).error().kind,
              WireErrorKind::BadLength);
    EXPECT_EQ(make_client_credential(std::string(33, '1'), crypto::ed25519_generate()).error().kind,
              WireErrorKind::TooLong);
    EXPECT_EQ(make_client_credential("v2.13.0", crypto::ed25519_generate()).error().kind,
              WireErrorKind::MalformedVersion);
    // Identifiers are ASCII letters, digits and hyphens; a hyphen inside one is no separator.
    for (std::string_view ok :
         {"2.13.0", "0.0.1", "2.13.0-beta.1", "1.0.0+build.5", "1.0.0-rc.1+x", "1.0.0-alpha-1",
          "1.0.0-x-y-z.--", "1.0.0-0.3.7", "1.0.0+build-7.001", "1.0.0-rc-1+exp-sha.5114f85",
          "1.0.0+21AF26D3----117B344092BD", "1.0.0--"})
        EXPECT_TRUE(is_semver(ok)) << ok;
    for (std::string_view bad :
         {"v2.13.0", "2.13", "2.013.0", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
          "1.2.3.4", "1.2.x", "1.0.0-al_pha", "1.0.0-alpha!", "1.0.0-a/b", "1.0.0-rc.1+x_y",
          "1.0.0+bu ild", "1.0.0-r\xc3\xa9", "1.0.0-rc-1.02", "1-2.0.0", "1.0.0-+x"})
        EXPECT_FALSE(is_semver(bad)) << bad;
}

}  // namespace
}  // namespace velmora::wire
