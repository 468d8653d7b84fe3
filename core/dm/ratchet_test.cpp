#include "core/dm/ratchet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/dm/ratchet_keys.h"
#include "core/dm/receive_window.h"
#include "core/dm/test_support.h"
#include "platform/crypto/blake3.h"
#include "platform/crypto/x25519.h"

namespace velmora::dm {
namespace {

using test::hex;
using test::run32;

ByteView text_bytes(std::string_view s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Values computed apart from this code with a general-purpose HKDF-SHA256, HMAC-SHA256, X25519
// and ChaCha20-Poly1305.
TEST(RatchetKeys, FixtureValues) {
    ByteArray<32> h = run32(0x00).array();
    Secret<32> k1 = run32(0x20), k2 = run32(0x40), pq = run32(0x60), dh = run32(0x80);
    HandshakeSecrets v1 = derive_handshake_secrets(h, k1, k2, nullptr);
    HandshakeSecrets v2 = derive_handshake_secrets(h, k1, k2, &pq);
    EXPECT_FALSE(v1.hybrid);
    EXPECT_TRUE(v2.hybrid);
    EXPECT_EQ(hex(v1.root.view()),
              "8d156b2ebe3c17ff2f0b9bb0a84319a2174734f4ede3d80ff85525718df78054");
    EXPECT_EQ(hex(v1.pair_secret.view()),
              "ee3db50852aa53ebe247681b54b4059d30ff02b26e85e65d99f51c1ecb0b33b7");
    EXPECT_EQ(hex(v2.root.view()),
              "1fa8ba7ab4fab2bc4f033fc6c2ba464d513dcc9e837f787bf7684e2c22ddcdfe");
    EXPECT_EQ(hex(v2.pair_secret.view()),
              "93ec47e756b50ac2d081801e7a1ee7bc1ef0841b99107f3277fee7d74e8e5bf0");

    RatchetStart start = derive_ratchet_start(v1.root);
    EXPECT_EQ(v1.root, Secret<32>()) << "the root is wiped";
    EXPECT_EQ(hex(start.dh_root.view()),
              "a69f5ab2a0e68fd06391bfcc7eafe0219d1924537a47cbe425481c7a59658f76");
    EXPECT_EQ(hex(start.first_chain.view()),
              "6c39f57426f8e3b44a86b7341258d36ef869371f77e41ff3d0ab11b27348b02a");

    RootStep step = root_step(start.dh_root, dh);
    EXPECT_EQ(hex(step.root_key.view()) + hex(step.chain_key.view()),
              "6d5a15b96138e2221c941b2653a29d25de4ccac84e995f7ea12b9128b4b1e906"
              "ae6266831ad3972dd9acbd810a480bf3d1f92b74656057a49753fe193cc18275");

    ChainStep chain = chain_step(run32(0xa0));
    EXPECT_EQ(hex(chain.chain_key.view()),
              "1b3a7fbd4ff6ca9b98298bca6f7ea1007dc763968aa0862450438e935bc0e37a");
    EXPECT_EQ(hex(chain.message_key.view()),
              "bef26ea3a0c75d3231e03f3a7b45065b74f7e393c9e06c94f518176514e24640");
    MessageKeys keys = message_keys(chain.message_key);
    EXPECT_EQ(hex(keys.key.view()),
              "f5a990a695381c24213a59f0d76f73d3588eca4a65af76d7af29d106a16d19a9");
    EXPECT_EQ(hex(keys.nonce.view()), "881cb862e0cc280f9593e923");
}

TEST(RatchetKeys, InventoryNamesEveryLabelInOrder) {
    RatchetInventory inv = ratchet_crypto_inventory();
    const std::pair<const char*, const char*> labels[] = {
        {"root from handshake", "velmora/dm/dr-root/v1"},
        {"pair secret", "velmora/dm/pair-secret/v1"},
        {"root from hybrid handshake", "velmora/dm/dr-root/v2"},
        {"pair secret from hybrid handshake", "velmora/dm/pair-secret/v2"},
        {"first DH root", "velmora/dm/dh-root/v1"},
        {"first chain", "velmora/dm/initial-responder/v1"},
        {"root step", "velmora/dm/ratchet-root/v1"},
        {"message key", "velmora/dm/message/v1"},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(inv.labels[i].name, labels[i].first);
        EXPECT_EQ(inv.labels[i].value, labels[i].second);
    }
    const char* steps[] = {"message AEAD", "ratchet key agreement", "key derivation", "chain step"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(inv.primitives[i].name, steps[i]);
    EXPECT_EQ(inv.primitives[2].value, "HKDF SHA-256");
    EXPECT_EQ(inv.primitives[3].value, "HMAC SHA-256");
}

TEST(Ratchet, FirstMessagesFixture) {
    ByteArray<32> h = run32(0x00).array();
    HandshakeSecrets hs = derive_handshake_secrets(h, run32(0x20), run32(0x40), nullptr);
    Secret<32> root_i = hs.root.clone();
    Secret<32> responder_secret = run32(0xc0);
    auto responder_pub = crypto::x25519_public_key(responder_secret);
    EXPECT_EQ(hex(responder_pub),
              "dc2cca31e8e43bbd91dff7e475cca3347eb478107d5bd765aba4ae4a30c35d44");

    test::ScriptedRandom rng;
    rng.queue(run32(0xe0).view());
    auto init = ratchet_start_initiator(root_i, responder_pub, rng);
    ASSERT_TRUE(init);
    EXPECT_EQ(root_i, Secret<32>());
    EXPECT_EQ(hex(init->root_key.view()),
              "9fca6d50437524b26b33a31e2bbeb11d51963e2c3c9c34a0b15c9c8d730f0493");
    EXPECT_EQ(hex(init->send_chain->view()),
              "1ab9c16e9c9659325253f623270057d3b7f26c1dc40268a016161db1442ab520");
    RatchetState resp = ratchet_start_responder(hs.root, responder_secret);

    Bytes prefix(16, 0x11);
    auto from_i = ratchet_encrypt(*init, text_bytes("velmora"), prefix, rng);
    ASSERT_TRUE(from_i);
    EXPECT_EQ(hex(from_i->header.ratchet_key),
              "736845d54e87de09d6bb114aa7042c50a4a015bd9901d1a0026f5956533a1519");
    EXPECT_EQ(from_i->header.message_number, 0u);
    EXPECT_EQ(hex(from_i->ciphertext), "a46e239ed40d26692d2fe1f82527a8e777e62b1b82ec0e");

    auto from_r = ratchet_encrypt(resp, text_bytes("velmora"), prefix, rng);
    ASSERT_TRUE(from_r);
    EXPECT_EQ(from_r->header.ratchet_key, responder_pub);
    EXPECT_EQ(hex(from_r->ciphertext), "55e8d0ce02b25bea2e8b1ec787f65cb56c0f6058fdd740");

    auto opened_r = ratchet_decrypt(resp, from_i->header, from_i->ciphertext, prefix, 100);
    ASSERT_TRUE(opened_r);
    EXPECT_EQ(Bytes(opened_r->begin(), opened_r->end()),
              Bytes(text_bytes("velmora").begin(), text_bytes("velmora").end()));
    auto opened_i = ratchet_decrypt(*init, from_r->header, from_r->ciphertext, prefix, 100);
    ASSERT_TRUE(opened_i);
    EXPECT_EQ(std::string(opened_i->begin(), opened_i->end()), "velmora");
}

TEST(Ratchet, SealedFrameWireForm) {
    SealedMessage m{RatchetHeader{run32(0x40).array(), 300, 2}, Bytes{9, 8, 7}};
    Bytes frame = wire::encode_dm_frame(wire::DmFrame{to_sealed_frame(m)}).value();
    // Variant 1, the raw key, both counters and the ciphertext's length as LEB128.
    EXPECT_EQ(hex(frame), "01" + hex(run32(0x40).view()) + "ac02" + "02" + "03090807");
    auto back = wire::decode_dm_frame(frame);
    ASSERT_TRUE(back);
    SealedMessage again = from_sealed_frame(back->as<wire::DmSealed>());
    EXPECT_EQ(again.header, m.header);
    EXPECT_EQ(again.ciphertext, m.ciphertext);
}

TEST(Ratchet, AssociatedDataIsPrefixKeyAndBigEndianCounters) {
    RatchetHeader h{run32(0x40).array(), 0x01020304, 0x0a0b0c0d};
    Bytes ad = ratchet_associated_data(Bytes(16, 0x11), h);
    ASSERT_EQ(ad.size(), 56u);
    EXPECT_EQ(hex(ad), std::string(32, '1') + hex(run32(0x40).view()) + "010203040a0b0c0d");
}

struct Frame {
    SealedMessage m;
    std::string text;
    uint32_t seq = 0;  // the sender's sequence number
};

Frame seal(RatchetState& s, RandomSource& rng, const std::string& text, uint32_t seq = 0) {
    auto m = ratchet_encrypt(s, text_bytes(text), Bytes(16, 0x22), rng);
    EXPECT_TRUE(m);
    return Frame{std::move(*m), text, seq};
}

// The window step and the ratchet on copies: both must accept before either is kept.
void receive(RatchetState& s, ReceiveWindow& w, const Frame& f) {
    ReceiveWindow copy = w;
    auto seq = receive_window_update(copy, f.m.header, crypto::blake3(f.m.ciphertext));
    ASSERT_TRUE(seq) << to_text(seq.error());
    EXPECT_EQ(*seq, f.seq);
    auto p = ratchet_decrypt(s, f.m.header, f.m.ciphertext, Bytes(16, 0x22), 10);
    ASSERT_TRUE(p) << to_text(p.error());
    EXPECT_EQ(std::string(p->begin(), p->end()), f.text);
    w = std::move(copy);
}

// A repeat is known by its digest before anything else looks at it; the ratchet refuses it too.
void receive_again(RatchetState& s, const ReceiveWindow& w, const Frame& f) {
    EXPECT_TRUE(w.seen.contains(crypto::blake3(f.m.ciphertext)));
    Bytes before = encode(s);
    auto p = ratchet_decrypt(s, f.m.header, f.m.ciphertext, Bytes(16, 0x22), 10);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), RatchetError::Duplicate);
    EXPECT_EQ(encode(s), before);
}

std::expected<std::string, RatchetError> open(RatchetState& s, const Frame& f, uint64_t now = 10) {
    auto p = ratchet_decrypt(s, f.m.header, f.m.ciphertext, Bytes(16, 0x22), now);
    if (!p) return std::unexpected(p.error());
    return std::string(p->begin(), p->end());
}

// Both sides send in random turns; frames arrive late, out of order, twice, or only at the end.
TEST(Ratchet, TwoPartiesInAnyOrder) {
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 pick(seed);
        test::ScriptedRandom rng(seed);
        auto [a, b] = test::start_pair(rng);
        RatchetState* side[2] = {&a, &b};
        // The initiator's window starts with the responder's first ratchet key at base 0.
        ReceiveWindow window[2] = {new_pair_session(RatchetState(), Id32{}, b.send_public).window,
                                   ReceiveWindow()};
        uint32_t next_seq[2] = {0, 0};
        std::vector<Frame> pending[2];  // frames on their way to side i
        std::vector<Frame> held[2];     // sent again only at the end
        std::vector<Frame> opened[2];
        int sent = 0;
        for (int step = 0; step < 120; ++step) {
            int who = static_cast<int>(pick() % 2);
            int action = static_cast<int>(pick() % 10);
            if (action < 4 && sent < 60) {
                Frame f = seal(*side[who], rng, "m" + std::to_string(sent++), next_seq[who]++);
                (pick() % 8 == 0 ? held : pending)[1 - who].push_back(std::move(f));
            } else if (action < 9 && !pending[who].empty()) {
                std::size_t i = pick() % pending[who].size();
                Frame f = std::move(pending[who][i]);
                pending[who].erase(pending[who].begin() + static_cast<std::ptrdiff_t>(i));
                receive(*side[who], window[who], f);
                opened[who].push_back(std::move(f));
            } else if (!opened[who].empty()) {
                receive_again(*side[who], window[who], opened[who][pick() % opened[who].size()]);
            }
            if (HasFatalFailure()) return;
        }
        for (int who = 0; who < 2; ++who) {
            for (auto* list : {&pending[who], &held[who]})
                for (const Frame& f : *list) {
                    receive(*side[who], window[who], f);
                    receive_again(*side[who], window[who], f);
                }
            EXPECT_EQ(window[who].received, next_seq[1 - who]) << "every frame arrived";
            EXPECT_TRUE(window[who].early.empty());
        }
        Frame last_a = seal(a, rng, "from a");
        EXPECT_EQ(open(b, last_a).value_or(""), "from a");
        Frame last_b = seal(b, rng, "from b");
        EXPECT_EQ(open(a, last_b).value_or(""), "from b");
    }
}

}  // namespace
}  // namespace velmora::dm
