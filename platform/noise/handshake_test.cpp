// Two real parties running the handshakes the system uses (IK, NK, XXpsk0), and what must go
// wrong when a message, a key or a turn is wrong.
#include "platform/noise/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::noise {
namespace {

constexpr const char* kIK = "Noise_IK_25519_ChaChaPoly_BLAKE2s";
constexpr const char* kNK = "Noise_NK_25519_ChaChaPoly_BLAKE2s";
constexpr const char* kXXpsk0 = "Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s";

PrivateKey fresh_key() {
    PrivateKey k;
    SystemRandom{}.fill(k.mut());
    return k;
}

Secret<kKeySize> psk_of(uint8_t fill) {
    ByteArray<kKeySize> k;
    k.fill(fill);
    return Secret<kKeySize>(k);
}

struct Keys {
    PrivateKey initiator_static = fresh_key();
    PrivateKey responder_static = fresh_key();
    PublicKey initiator_public = X25519Dh{}.public_key(initiator_static);
    PublicKey responder_public = X25519Dh{}.public_key(responder_static);
};

// The configuration each side of the system's three handshakes brings.
HandshakeConfig config(const std::string& name, Role role, const Keys& keys,
                       uint8_t psk_fill = 0x42, std::string_view prologue = "velmora-test/1") {
    HandshakeConfig c;
    c.protocol_name = name;
    c.role = role;
    c.prologue = to_bytes(prologue);
    c.rng = std::make_shared<SystemRandom>();
    bool initiator = role == Role::Initiator;
    if (name != kNK || !initiator)
        c.local_static = (initiator ? keys.initiator_static : keys.responder_static).clone();
    if (initiator && name != kXXpsk0) c.remote_static = keys.responder_public;
    if (name == kXXpsk0) c.psks.push_back(psk_of(psk_fill));
    return c;
}

struct Pair {
    HandshakeState initiator;
    HandshakeState responder;
};

Pair make_parties(const std::string& name, const Keys& keys) {
    auto i = HandshakeState::create(config(name, Role::Initiator, keys));
    auto r = HandshakeState::create(config(name, Role::Responder, keys));
    EXPECT_TRUE(i.has_value() && r.has_value());
    return Pair{std::move(*i), std::move(*r)};
}

Bytes payload_for(std::size_t message) {
    return to_bytes("payload " + std::to_string(message));
}

// Runs the handshake to its end; `tamper` may try damaged copies of each message on the reader
// before the genuine one is read.
template <class Tamper>
void run_handshake(Pair& p, Tamper tamper) {
    for (std::size_t m = 0; !p.initiator.is_finished(); ++m) {
        SCOPED_TRACE("message " + std::to_string(m));
        bool from_initiator = m % 2 == 0;
        HandshakeState& writer = from_initiator ? p.initiator : p.responder;
        HandshakeState& reader = from_initiator ? p.responder : p.initiator;
        ASSERT_TRUE(writer.is_my_turn());
        ASSERT_FALSE(reader.is_my_turn());
        auto msg = writer.write_message(payload_for(m));
        ASSERT_TRUE(msg.has_value()) << to_text(msg.error());
        tamper(reader, *msg);
        auto payload = reader.read_message(*msg);
        ASSERT_TRUE(payload.has_value()) << to_text(payload.error());
        EXPECT_EQ(Bytes(payload->begin(), payload->end()), payload_for(m));
    }
    ASSERT_TRUE(p.responder.is_finished());
}

void expect_transport_works(const Pair& p) {
    auto ti = p.initiator.transport();
    auto tr = p.responder.transport();
    ASSERT_TRUE(ti && tr);
    EXPECT_EQ(ti->handshake_hash, tr->handshake_hash);
    for (int round = 0; round < 3; ++round) {
        Bytes text = to_bytes("round " + std::to_string(round));
        auto a = ti->send.encrypt({}, text);
        auto b = tr->send.encrypt({}, text);
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);  // one key per direction
        auto at_r = tr->receive.decrypt({}, *a);
        auto at_i = ti->receive.decrypt({}, *b);
        ASSERT_TRUE(at_r && at_i);
        EXPECT_EQ(Bytes(at_r->begin(), at_r->end()), text);
        EXPECT_EQ(Bytes(at_i->begin(), at_i->end()), text);
    }
}

class SystemPatterns : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Noise, SystemPatterns, ::testing::Values(kIK, kNK, kXXpsk0));

TEST_P(SystemPatterns, TwoPartiesCompleteAndTalk) {
    std::string name = GetParam();
    Keys keys;
    Pair p = make_parties(name, keys);
    run_handshake(p, [](HandshakeState&, const Bytes&) {});

    EXPECT_EQ(p.initiator.handshake_hash(), p.responder.handshake_hash());
    EXPECT_EQ(p.initiator.remote_ephemeral(), p.responder.local_ephemeral());
    EXPECT_EQ(p.responder.remote_ephemeral(), p.initiator.local_ephemeral());
    EXPECT_EQ(p.initiator.remote_static(), std::optional(keys.responder_public));
    if (name == kNK) {
        EXPECT_FALSE(p.responder.remote_static());
    } else {
        EXPECT_EQ(p.responder.remote_static(), std::optional(keys.initiator_public));
    }
    // Both sides hold the Split keys in Split order, whichever way they send.
    auto si = p.initiator.split();
    auto sr = p.responder.split();
    ASSERT_TRUE(si && sr);
    EXPECT_TRUE(si->k1 == sr->k1);
    EXPECT_TRUE(si->k2 == sr->k2);
    EXPECT_FALSE(si->k1 == si->k2);
    expect_transport_works(p);
}

TEST_P(SystemPatterns, DamagedMessagesFailAndLeaveTheReaderIntact) {
    Keys keys;
    Pair p = make_parties(GetParam(), keys);
    std::size_t tries = 0;
    run_handshake(p, [&](HandshakeState& reader, const Bytes& msg) {
        auto hash_before = reader.handshake_hash();
        std::vector<Bytes> damaged;
        for (std::size_t at = 0; at < msg.size(); ++at) {
            Bytes bad = msg;
            bad[at] ^= 0x80;
            damaged.push_back(bad);
        }
        for (std::size_t len : {std::size_t{0}, std::size_t{31}, msg.size() - 1})
            damaged.emplace_back(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(len));
        Bytes longer = msg;
        longer.push_back(0);
        damaged.push_back(longer);
        for (const auto& bad : damaged) {
            auto r = reader.read_message(bad);
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error() == NoiseError::DecryptFailed ||
                        r.error() == NoiseError::TooShort || r.error() == NoiseError::DhFailed)
                << to_text(r.error());
            ++tries;
        }
        EXPECT_EQ(reader.handshake_hash(), hash_before);
        EXPECT_FALSE(reader.is_my_turn());
    });
    EXPECT_GT(tries, 100u);
    expect_transport_works(p);
}

TEST(NoiseHandshake, WrongPreSharedKeyFailsXXpsk0) {
    Keys keys;
    for (bool initiator_wrong : {false, true}) {
        auto i = HandshakeState::create(
            config(kXXpsk0, Role::Initiator, keys, initiator_wrong ? 0x01 : 0x42));
        auto r = HandshakeState::create(
            config(kXXpsk0, Role::Responder, keys, initiator_wrong ? 0x42 : 0x01));
        ASSERT_TRUE(i && r);
        auto msg = i->write_message({});
        ASSERT_TRUE(msg);
        EXPECT_EQ(r->read_message(*msg).error(), NoiseError::DecryptFailed);
    }
}

TEST(NoiseHandshake, DifferentProloguesFail) {
    Keys keys;
    auto i =
        HandshakeState::create(config(kIK, Role::Initiator, keys, 0, "velmora-dm/1 binding A"));
    auto r =
        HandshakeState::create(config(kIK, Role::Responder, keys, 0, "velmora-dm/1 binding B"));
    ASSERT_TRUE(i && r);
    auto msg = i->write_message({});
    ASSERT_TRUE(msg);
    EXPECT_EQ(r->read_message(*msg).error(), NoiseError::DecryptFailed);
}

TEST(NoiseHandshake, TurnsAreKept) {
    Keys keys;
    Pair p = make_parties(kIK, keys);
    EXPECT_EQ(p.responder.write_message({}).error(), NoiseError::WrongTurn);
    EXPECT_EQ(p.initiator.read_message(Bytes(96)).error(), NoiseError::WrongTurn);
    EXPECT_EQ(p.initiator.split().error(), NoiseError::Unfinished);
    EXPECT_EQ(p.initiator.transport().error(), NoiseError::Unfinished);
    run_handshake(p, [](HandshakeState&, const Bytes&) {});
    EXPECT_EQ(p.initiator.write_message({}).error(), NoiseError::WrongTurn);
    EXPECT_EQ(p.responder.read_message(Bytes(64)).error(), NoiseError::WrongTurn);
}

TEST(NoiseHandshake, SetupRefusesMissingOrUnusedKeys) {
    Keys keys;
    struct Row {
        const char* what;
        const char* name;
        Role role;
        void (*change)(HandshakeConfig&);
    };
    const Row rows[] = {
        {"IK initiator without the responder's static", kIK, Role::Initiator,
         [](HandshakeConfig& c) { c.remote_static.reset(); }},
        {"IK initiator without its own static", kIK, Role::Initiator,
         [](HandshakeConfig& c) { c.local_static.reset(); }},
        {"NK responder without its static", kNK, Role::Responder,
         [](HandshakeConfig& c) { c.local_static.reset(); }},
        {"XXpsk0 without a pre-shared key", kXXpsk0, Role::Responder,
         [](HandshakeConfig& c) { c.psks.clear(); }},
        {"XXpsk0 with a second key it has no slot for", kXXpsk0, Role::Initiator,
         [](HandshakeConfig& c) { c.psks.push_back(psk_of(1)); }},
        {"IK with a pre-shared key it would not use", kIK, Role::Initiator,
         [](HandshakeConfig& c) { c.psks.push_back(psk_of(1)); }},
    };
    for (const auto& row : rows) {
        auto c = config(row.name, row.role, keys);
        row.change(c);
        auto hs = HandshakeState::create(std::move(c));
        ASSERT_FALSE(hs.has_value()) << row.what;
        EXPECT_EQ(hs.error(), NoiseError::MissingKey) << row.what;
    }
}

TEST(NoiseHandshake, UnsupportedProtocolNames) {
    Keys keys;
    for (const char* name :
         {"", "Noise_", "Noise_XX_25519_AESGCM_BLAKE2s", "Noise_XX_448_ChaChaPoly_BLAKE2s",
          "Noise_XX_25519_ChaChaPoly_SHA256", "Noise_QQ_25519_ChaChaPoly_BLAKE2s",
          "Noise_XXfallback_25519_ChaChaPoly_BLAKE2s", "Noise_XXpsk4_25519_ChaChaPoly_BLAKE2s",
          "Noise_XXpsk0+psk0_25519_ChaChaPoly_BLAKE2s", "Noise_XXpsk_25519_ChaChaPoly_BLAKE2s",
          "Noise_XXpsk10_25519_ChaChaPoly_BLAKE2s", "Noise_XXpsk0+_25519_ChaChaPoly_BLAKE2s",
          "Noise_Npsk2_25519_ChaChaPoly_BLAKE2s", "Noise_xx_25519_ChaChaPoly_BLAKE2s"}) {
        auto c = config(kXXpsk0, Role::Initiator, keys);
        c.protocol_name = name;
        auto hs = HandshakeState::create(std::move(c));
        ASSERT_FALSE(hs.has_value()) << name;
        EXPECT_EQ(hs.error(), NoiseError::UnsupportedProtocol) << name;
    }
}

TEST(NoiseHandshake, PskModifiersPlaceTheirTokens) {
    auto p = find_pattern("NNpsk0+psk2");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->messages[0], (std::vector<Token>{Token::Psk, Token::E}));
    EXPECT_EQ(p->messages[1], (std::vector<Token>{Token::E, Token::EE, Token::Psk}));
    auto xx = find_pattern("XXpsk0");
    ASSERT_TRUE(xx);
    EXPECT_EQ(xx->messages[0], (std::vector<Token>{Token::Psk, Token::E}));
    EXPECT_EQ(known_patterns().size(), 38u);

    // Two keys in token order: a swap on one side fails at the first message.
    auto two = [](uint8_t first, uint8_t second, Role role) {
        HandshakeConfig c;
        c.protocol_name = "Noise_NNpsk0+psk2_25519_ChaChaPoly_BLAKE2s";
        c.role = role;
        c.rng = std::make_shared<SystemRandom>();
        c.psks.push_back(psk_of(first));
        c.psks.push_back(psk_of(second));
        return HandshakeState::create(std::move(c));
    };
    auto i = two(1, 2, Role::Initiator);
    auto r = two(1, 2, Role::Responder);
    ASSERT_TRUE(i && r);
    Pair pair{std::move(*i), std::move(*r)};
    run_handshake(pair, [](HandshakeState&, const Bytes&) {});
    expect_transport_works(pair);
    auto i2 = two(2, 1, Role::Initiator);
    auto r2 = two(1, 2, Role::Responder);
    ASSERT_TRUE(i2 && r2);
    EXPECT_EQ(r2->read_message(*i2->write_message({})).error(), NoiseError::DecryptFailed);
}

TEST(NoiseHandshake, MessagesAboveTheLimitAreRefusedWithoutHarm) {
    Keys keys;
    Pair p = make_parties(kNK, keys);
    // Message 1 of NK is 32 + payload + 16 bytes.
    Bytes too_big(kMaxMessageSize - 48 + 1);
    EXPECT_EQ(p.initiator.write_message(too_big).error(), NoiseError::TooLong);
    EXPECT_TRUE(p.initiator.is_my_turn());
    EXPECT_FALSE(p.initiator.local_ephemeral());
    EXPECT_EQ(p.responder.read_message(Bytes(kMaxMessageSize + 1)).error(), NoiseError::TooLong);
    auto biggest = p.initiator.write_message(Bytes(kMaxMessageSize - 48));
    ASSERT_TRUE(biggest);
    EXPECT_EQ(biggest->size(), kMaxMessageSize);
    auto read = p.responder.read_message(*biggest);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), kMaxMessageSize - 48);
}

TEST(NoiseHandshake, PinnedEphemeralIsUsedAndNothingIsDrawn) {
    Keys keys;
    auto pinned = fresh_key();
    PublicKey pinned_public = X25519Dh{}.public_key(pinned);
    auto c = config(kNK, Role::Initiator, keys);
    c.local_ephemeral = pinned.clone();
    c.rng = std::make_shared<NoDrawRandom>();
    auto i = HandshakeState::create(std::move(c));
    auto r = HandshakeState::create(config(kNK, Role::Responder, keys));
    ASSERT_TRUE(i && r);
    Pair p{std::move(*i), std::move(*r)};
    auto msg = p.initiator.write_message(to_bytes("credential"));
    ASSERT_TRUE(msg);
    EXPECT_TRUE(std::equal(pinned_public.begin(), pinned_public.end(), msg->begin()));
    ASSERT_TRUE(p.responder.read_message(*msg));
    auto reply = p.responder.write_message({});
    ASSERT_TRUE(reply);
    ASSERT_TRUE(p.initiator.read_message(*reply));
    expect_transport_works(p);

    // No pinned key and no source: the ephemeral cannot be made.
    auto bare = config(kNK, Role::Initiator, keys);
    bare.rng.reset();
    auto hs = HandshakeState::create(std::move(bare));
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->write_message({}).error(), NoiseError::MissingKey);
}

TEST(NoiseHandshakeDeathTest, DrawingFromTheNoDrawSourceStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Keys keys;
    auto c = config(kNK, Role::Initiator, keys);
    c.rng = std::make_shared<NoDrawRandom>();
    auto hs = HandshakeState::create(std::move(c));
    ASSERT_TRUE(hs);
    EXPECT_DEATH((void)hs->write_message({}), "NoDraw::fill_bytes");
}

// A caller's own Diffie-Hellman object: counts what the handshake asks of it.
class CountingDh final : public Dh {
  public:
    KeyPair generate(RandomSource& rng) override {
        ++generated;
        return inner.generate(rng);
    }
    PublicKey public_key(const PrivateKey& secret) override { return inner.public_key(secret); }
    NoiseResult<Secret<kDhSize>> dh(const PrivateKey& secret, const PublicKey& peer) override {
        ++agreements;
        return inner.dh(secret, peer);
    }
    X25519Dh inner;
    int generated = 0;
    int agreements = 0;
};

TEST(NoiseHandshake, CallersBringTheirOwnDiffieHellman) {
    Keys keys;
    auto dh_i = std::make_shared<CountingDh>();
    auto dh_r = std::make_shared<CountingDh>();
    auto ci = config(kIK, Role::Initiator, keys);
    auto cr = config(kIK, Role::Responder, keys);
    ci.dh = dh_i;
    cr.dh = dh_r;
    auto i = HandshakeState::create(std::move(ci));
    auto r = HandshakeState::create(std::move(cr));
    ASSERT_TRUE(i && r);
    Pair p{std::move(*i), std::move(*r)};
    run_handshake(p, [](HandshakeState&, const Bytes&) {});
    // IK: es, ss, ee, se on each side, one ephemeral each.
    EXPECT_EQ(dh_i->agreements, 4);
    EXPECT_EQ(dh_r->agreements, 4);
    EXPECT_EQ(dh_i->generated, 1);
    EXPECT_EQ(dh_r->generated, 1);
    expect_transport_works(p);
}

TEST(NoiseHandshake, LowOrderPeerKeyIsRefusedWithoutHarm) {
    Keys keys;
    auto c = config(kIK, Role::Initiator, keys);
    c.remote_static = PublicKey{};  // the all-zero point
    auto hs = HandshakeState::create(std::move(c));
    ASSERT_TRUE(hs);
    auto hash_before = hs->handshake_hash();
    EXPECT_EQ(hs->write_message({}).error(), NoiseError::DhFailed);
    EXPECT_TRUE(hs->is_my_turn());
    EXPECT_EQ(hs->handshake_hash(), hash_before);
    EXPECT_FALSE(hs->local_ephemeral());
}

TEST(NoiseHandshake, OneWayPatternsOnlySendForward) {
    Keys keys;
    HandshakeConfig ci, cr;
    ci.protocol_name = cr.protocol_name = "Noise_X_25519_ChaChaPoly_BLAKE2s";
    ci.role = Role::Initiator;
    cr.role = Role::Responder;
    ci.rng = std::make_shared<SystemRandom>();
    ci.local_static = keys.initiator_static.clone();
    ci.remote_static = keys.responder_public;
    cr.local_static = keys.responder_static.clone();
    auto i = HandshakeState::create(std::move(ci));
    auto r = HandshakeState::create(std::move(cr));
    ASSERT_TRUE(i && r);
    auto msg = i->write_message(to_bytes("one way"));
    ASSERT_TRUE(msg && r->read_message(*msg));
    EXPECT_EQ(r->remote_static(), std::optional(keys.initiator_public));
    auto ti = i->transport();
    auto tr = r->transport();
    ASSERT_TRUE(ti && tr);
    auto ct = ti->send.encrypt({}, to_bytes("forward"));
    ASSERT_TRUE(ct && tr->receive.decrypt({}, *ct));
    EXPECT_EQ(tr->send.encrypt({}, to_bytes("back")).error(), NoiseError::MissingKey);
}

}  // namespace
}  // namespace velmora::noise
