// Key material is wiped before its memory goes back: while an object is released, every freed
// block is searched for the secrets it held. Runs where the address sanitizer's allocator can
// report frees (the test build); elsewhere it is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/dm/handshake.h"
#include "core/dm/kem.h"
#include "core/dm/ratchet.h"
#include "core/dm/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);
#define VELMORA_FREE_HOOKS 1
#endif

namespace velmora::dm {
namespace {

// The secrets to look for (up to 64 of 32 bytes), and what the hook found.
struct Watch {
    bool on = false;
    std::size_t count = 0;
    std::array<ByteArray<32>, 64> secrets{};
    int freed = 0;
    int leaked = 0;
};
Watch watch;

void add_secret(ByteView s) {
    ASSERT_EQ(s.size(), 32u);
    ASSERT_LT(watch.count, watch.secrets.size());
    std::copy(s.begin(), s.end(), watch.secrets[watch.count++].begin());
}

#ifdef VELMORA_FREE_HOOKS
void on_malloc(const volatile void*, size_t) {}
void on_free(const volatile void* p) {
    if (!watch.on || p == nullptr) return;
    const auto* bytes = const_cast<const uint8_t*>(static_cast<const volatile uint8_t*>(p));
    std::size_t n = __sanitizer_get_allocated_size(p);
    ++watch.freed;
    for (std::size_t i = 0; i < watch.count; ++i)
        if (std::search(bytes, bytes + n, watch.secrets[i].begin(), watch.secrets[i].end()) !=
            bytes + n)
            ++watch.leaked;
}
#endif

class Wipe : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef VELMORA_FREE_HOOKS
        static bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        if (!installed) GTEST_SKIP() << "no allocator hooks";
#else
        GTEST_SKIP() << "needs the address sanitizer's allocator";
#endif
        watch = Watch{};
    }
    // Releases the object while watching the freed blocks.
    template <class T>
    void release(std::unique_ptr<T> object) {
        watch.on = true;
        object.reset();
        watch.on = false;
    }
};

TEST_F(Wipe, TheWatchSeesABlockThatWasNotWiped) {
    Secret<32> secret = test::run32(0x77);
    auto plain = std::make_unique<Bytes>(secret.view().begin(), secret.view().end());
    add_secret(*plain);
    release(std::move(plain));
    EXPECT_EQ(watch.leaked, 1);
}

TEST_F(Wipe, RatchetStateWithSkippedKeys) {
    test::ScriptedRandom rng(1);
    auto [a, b] = test::start_pair(rng);
    Bytes ad(16, 1);
    for (int i = 0; i < 5; ++i) (void)ratchet_encrypt(b, Bytes{1}, ad, rng);
    auto last = ratchet_encrypt(b, Bytes{1}, ad, rng);
    ASSERT_TRUE(ratchet_decrypt(a, last->header, last->ciphertext, ad, 1));
    ASSERT_EQ(a.skipped.size(), 5u);
    auto state = std::make_unique<RatchetState>(std::move(a));
    add_secret(state->root_key.view());
    add_secret(state->send_secret->view());
    add_secret(state->send_chain->view());
    add_secret(state->recv_chain->view());
    for (const SkippedKey& k : state->skipped) add_secret(k.message_key);
    release(std::move(state));
    EXPECT_GT(watch.freed, 0);
    EXPECT_EQ(watch.leaked, 0);
}

TEST_F(Wipe, RefusedReceiveLeavesNoKeyBehind) {
    test::ScriptedRandom rng(4);
    auto [a, b] = test::start_pair(rng);
    Bytes ad(16, 1);
    for (int i = 0; i < 3; ++i) (void)ratchet_encrypt(b, Bytes{1}, ad, rng);
    auto m = ratchet_encrypt(b, Bytes{1}, ad, rng);
    // The keys the refused receive derives, learnt from a receive that succeeds on a copy.
    RatchetState probe = a.clone();
    ASSERT_TRUE(ratchet_decrypt(probe, m->header, m->ciphertext, ad, 1));
    for (const SkippedKey& k : probe.skipped) add_secret(k.message_key);
    add_secret(probe.recv_chain->view());
    m->ciphertext[0] ^= 1;
    watch.on = true;
    EXPECT_FALSE(ratchet_decrypt(a, m->header, m->ciphertext, ad, 1));
    watch.on = false;
    EXPECT_GT(watch.freed, 0);
    EXPECT_EQ(watch.leaked, 0);
}

TEST_F(Wipe, HandshakeWithItsEphemeralCopy) {
    auto rng = std::make_shared<test::ScriptedRandom>(2);
    Secret<32> eph = test::run32(0x50), local = test::run32(0x10);
    rng->queue(eph.view());
    auto hs = dm_session_handshake(local, test::run32(0x20).array(), rng, HandshakeRole::Initiator,
                                   nullptr, x25519_public(test::run32(0x30)));
    ASSERT_TRUE(hs);
    ASSERT_TRUE(write_handshake_message(hs->state, Bytes{1, 2, 3}));
    ASSERT_EQ(hs->ephemeral, eph);
    auto held = std::make_unique<DmHandshake>(std::move(*hs));
    add_secret(eph.view());
    add_secret(local.view());
    release(std::move(held));
    EXPECT_GT(watch.freed, 0);
    EXPECT_EQ(watch.leaked, 0);
}

TEST_F(Wipe, KemKeyPair) {
    test::ScriptedRandom rng(3);
    auto kp = std::make_unique<KemKeyPair>(generate_kem_keypair(rng));
    // The secret parts of the decapsulation key: its first bytes and its last 32 (z).
    add_secret(ByteView(kp->decaps_key).first(32));
    add_secret(ByteView(kp->decaps_key).last(32));
    release(std::move(kp));
    EXPECT_GT(watch.freed, 0);
    EXPECT_EQ(watch.leaked, 0);
}

TEST_F(Wipe, RatchetStartLeavesItsRootZeroed) {
    Secret<32> root = test::run32(0x01);
    Secret<32> eph = test::run32(0x41);
    RatchetState s = ratchet_start_responder(root, eph);
    EXPECT_EQ(root, Secret<32>());
}

}  // namespace
}  // namespace velmora::dm
