#include "core/env/env_rng.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <set>
#include <thread>

#include "platform/crypto/chacha20.h"
#include "testing/test_env.h"
#include "testing/testdata.h"

namespace velmora::env {
namespace {

using velmora::testing::hex;

Bytes keystream(const Secret<32>& key, uint32_t block, std::size_t from, std::size_t n) {
    Bytes all;
    for (uint32_t b = block; all.size() < from + n; ++b) {
        auto blk = crypto::chacha20_block(key, ByteArray<12>{}, b);
        all.insert(all.end(), blk.begin(), blk.end());
    }
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(from),
                 all.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TEST(EnvRng, ZeroSeedGivesTheRfc8439BlockVector) {
    auto rng = EnvRng::new_env_rng(Secret<32>{});
    Bytes out(64);
    rng.fill_env_random(out);
    EXPECT_EQ(out, hex("76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
                       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"));
    EXPECT_EQ(rng.consumed(), 64u);
}

TEST(EnvRng, DrawsTakeWholeWords) {
    Secret<32> seed = velmora::testing::test_seed(7);
    Bytes ks = keystream(seed, 0, 0, 256);
    auto at = [&](std::size_t from, std::size_t n) {
        return Bytes(ks.begin() + static_cast<std::ptrdiff_t>(from),
                     ks.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    {
        auto rng = EnvRng::new_env_rng(seed);
        Bytes a(3), b(3), none;
        rng.fill_env_random(a);
        rng.fill_env_random(none);  // a draw of 0 bytes changes nothing
        rng.fill_env_random(b);
        EXPECT_EQ(a, at(0, 3));
        EXPECT_EQ(b, at(4, 3));
        EXPECT_EQ(rng.consumed(), 8u);
    }
    {
        auto rng = EnvRng::new_env_rng(seed);
        uint32_t u = random_u32(rng);
        uint64_t v = random_u64(rng);
        uint32_t want_u = 0;
        uint64_t want_v = 0;
        for (int i = 3; i >= 0; --i) want_u = (want_u << 8) | ks[i];
        for (int i = 11; i >= 4; --i) want_v = (want_v << 8) | ks[i];
        EXPECT_EQ(u, want_u);
        EXPECT_EQ(v, want_v);
    }
    {
        // 61 bytes: block 0 with its last 3 bytes skipped; the next draw starts with block 1.
        auto rng = EnvRng::new_env_rng(seed);
        Bytes a(61), b(70);
        rng.fill_env_random(a);
        EXPECT_EQ(rng.consumed(), 64u);
        rng.fill_env_random(b);
        EXPECT_EQ(a, at(0, 61));
        EXPECT_EQ(b, at(64, 70));
        // A long draw from the middle of a block: buffered tail, whole blocks, a new tail.
        Bytes c(200);
        rng.fill_env_random(c);
        EXPECT_EQ(c, keystream(seed, 0, 136, 200));
    }
    {
        auto rng = EnvRng::new_env_rng(seed);
        EXPECT_EQ(random_bytes16(rng), (from_hex_array<16>(to_hex(at(0, 16))).value()));
        EXPECT_EQ(to_hex(random_bytes24(rng)), to_hex(at(16, 24)));
        EXPECT_EQ(to_hex(random_bytes32(rng)), to_hex(at(40, 32)));
        std::vector<Id32> ids;
        random_id_list(rng, 2, ids);
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(to_hex(ids[0].view()), to_hex(at(72, 32)));
        EXPECT_EQ(to_hex(ids[1].view()), to_hex(at(104, 32)));
    }
}

TEST(EnvRng, HandlesShareOneStreamAndConcurrentDrawsAreDisjoint) {
    auto first = EnvRng::new_env_rng(velmora::testing::test_seed(1));
    constexpr int kThreads = 4, kDraws = 500;
    std::vector<std::vector<ByteArray<16>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t, handle = first] {
            for (int i = 0; i < kDraws; ++i) got[t].push_back(random_bytes16(handle));
        });
    }
    for (auto& th : threads) th.join();
    // Every draw is one aligned 16-byte piece of the keystream, and no piece is handed out twice.
    Bytes ks = keystream(velmora::testing::test_seed(1), 0, 0, 16 * kThreads * kDraws);
    std::set<Bytes> pieces;
    for (std::size_t off = 0; off < ks.size(); off += 16)
        pieces.insert(Bytes(ks.begin() + static_cast<std::ptrdiff_t>(off),
                            ks.begin() + static_cast<std::ptrdiff_t>(off + 16)));
    std::set<Bytes> seen;
    for (auto& list : got)
        for (auto& d : list) {
            Bytes b(d.begin(), d.end());
            EXPECT_TRUE(pieces.contains(b));
            EXPECT_TRUE(seen.insert(b).second);
        }
    EXPECT_EQ(first.consumed(), uint64_t{16} * kThreads * kDraws);
}

TEST(EnvRngDeathTest, TheKeystreamEndStopsBeforeWriting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint32_t kLastBlock = 0xFFFFFFFEu;  // 2^32 - 1 blocks: 0 .. 2^32 - 2
    auto rng = EnvRng::new_env_rng_at_block(Secret<32>{}, kLastBlock);
    Bytes last(60);
    rng.fill_env_random(last);  // 60 of the final 64 bytes fit
    EXPECT_EQ(rng.consumed(), kEnvRngKeystreamBytes - 4);
    Bytes over(5);
    EXPECT_DEATH(rng.fill_env_random(over), "EnvRng exhausted");
    Bytes fits(4);
    rng.fill_env_random(fits);
    EXPECT_EQ(rng.consumed(), kEnvRngKeystreamBytes);
}

TEST(EnvRng, BigEndianDrawThroughTheEnvironment) {
    asio::io_context io;
    auto env = velmora::testing::TestEnv::make(io.get_executor(), 3);
    Bytes ks = keystream(velmora::testing::test_seed(3), 0, 0, 8);
    uint64_t want = 0;
    for (uint8_t b : ks) want = (want << 8) | b;
    EXPECT_EQ(random_be_u64(*env), want);
}

TEST(EnvRng, LibraryFacingSourceDrawsFromTheSameStream) {
    auto rng = EnvRng::new_env_rng(velmora::testing::test_seed(9));
    EnvRng copy = rng;
    RandomSource& src = copy;
    Bytes b(5);
    src.fill(b);
    (void)random_u32(copy);
    EXPECT_EQ(rng.consumed(), 12u);
}

}  // namespace
}  // namespace velmora::env
