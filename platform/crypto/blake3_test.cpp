#include "platform/crypto/blake3.h"

#include <gtest/gtest.h>

#include "platform/crypto/blake3_impl.h"
#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

struct Vector {
    std::size_t len;
    Bytes hash, keyed, derive;
};

struct Vectors {
    ByteArray<32> key;
    std::string context;
    std::vector<Vector> cases;
};

const Vectors& vectors() {
    static const Vectors v = [] {
        auto j = testing::read_json("blake3/test_vectors.json");
        Vectors out;
        auto key = j["key"].get<std::string>();
        std::memcpy(out.key.data(), key.data(), 32);
        out.context = j["context_string"].get<std::string>();
        for (const auto& c : j["cases"]) {
            out.cases.push_back({c["input_len"].get<std::size_t>(),
                                 testing::hex(c["hash"].get<std::string>()),
                                 testing::hex(c["keyed_hash"].get<std::string>()),
                                 testing::hex(c["derive_key"].get<std::string>())});
        }
        return out;
    }();
    return v;
}

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

Bytes xof(const Blake3& h, std::size_t n, uint64_t seek = 0) {
    Bytes out(n);
    h.finalize_xof(out, seek);
    return out;
}

Bytes first32(const Bytes& b) {
    return Bytes(b.begin(), b.begin() + 32);
}
Bytes bytes_of(const ByteArray<32>& a) {
    return Bytes(a.begin(), a.end());
}

// Every test runs once per code path the CPU offers.
class Blake3Paths : public ::testing::TestWithParam<Blake3Backend> {
  protected:
    void SetUp() override {
        blake3_limit_backend(GetParam());
        if (blake3_backend() != GetParam()) GTEST_SKIP() << "CPU lacks this instruction set";
    }
    void TearDown() override { blake3_limit_backend(Blake3Backend::Avx2); }
};

TEST_P(Blake3Paths, EveryVectorInEveryModeOneShot) {
    const auto& v = vectors();
    ASSERT_EQ(v.cases.size(), 35u);
    for (const auto& c : v.cases) {
        SCOPED_TRACE(c.len);
        ASSERT_EQ(c.hash.size(), 131u);
        Bytes in = pattern(c.len);
        EXPECT_EQ(bytes_of(blake3(in)), first32(c.hash));
        EXPECT_EQ(bytes_of(blake3_keyed(v.key, in)), first32(c.keyed));
        auto derived = blake3_derive_key(v.context, in);
        EXPECT_EQ(Bytes(derived.view().begin(), derived.view().end()), first32(c.derive));
    }
}

TEST_P(Blake3Paths, EveryVectorWithFullExtendedOutput) {
    const auto& v = vectors();
    for (const auto& c : v.cases) {
        SCOPED_TRACE(c.len);
        Bytes in = pattern(c.len);
        Blake3 plain, keyed(v.key), derive = Blake3::derive_key(v.context);
        for (Blake3* h : {&plain, &keyed, &derive}) h->update(in);
        EXPECT_EQ(xof(plain, 131), c.hash);
        EXPECT_EQ(xof(keyed, 131), c.keyed);
        EXPECT_EQ(xof(derive, 131), c.derive);
        EXPECT_EQ(bytes_of(plain.finalize()), first32(c.hash));
    }
}

TEST_P(Blake3Paths, IncrementalInOddPiecesWithFinalizeOnTheWay) {
    const auto& v = vectors();
    const std::size_t pieces[] = {1, 7, 63, 64, 65, 1023, 1024, 1025, 3000, 0, 8193};
    for (const auto& c : v.cases) {
        SCOPED_TRACE(c.len);
        Bytes in = pattern(c.len);
        Blake3 h(v.key);
        std::size_t at = 0;
        for (std::size_t k = 0; at < in.size(); ++k) {
            std::size_t n = std::min(pieces[k % std::size(pieces)], in.size() - at);
            h.update(ByteView(in).subspan(at, n));
            at += n;
            // Finalizing part-way must leave the state as it was.
            (void)h.finalize();
            (void)xof(h, 70, 3);
        }
        EXPECT_EQ(xof(h, 131), c.keyed);
        // A copy carries on independently of its original.
        Blake3 copy = h;
        copy.update(Bytes{1});
        EXPECT_EQ(xof(h, 131), c.keyed);
        EXPECT_NE(xof(copy, 131), c.keyed);
    }
}

TEST_P(Blake3Paths, SeekReadsTheSameStreamAsOneLongOutput) {
    Blake3 h;
    h.update(pattern(5000));
    Bytes whole = xof(h, 1000);
    for (uint64_t seek : {0u, 1u, 63u, 64u, 65u, 127u, 500u, 936u}) {
        for (std::size_t n : {0u, 1u, 2u, 64u, 64u + 1u}) {
            if (seek + n > whole.size()) continue;
            EXPECT_EQ(xof(h, n, seek),
                      Bytes(whole.begin() + long(seek), whole.begin() + long(seek + n)))
                << seek << " " << n;
        }
    }
    // Far seeks reach output block numbers past 32 bits.
    uint64_t far = (uint64_t{1} << 38) + 10;
    Bytes a = xof(h, 100, far);
    Bytes b = xof(h, 40, far + 60);
    EXPECT_EQ(Bytes(a.begin() + 60, a.end()), b);
    EXPECT_NE(a, xof(h, 100, far - 64));
}

INSTANTIATE_TEST_SUITE_P(, Blake3Paths,
                         ::testing::Values(Blake3Backend::Portable, Blake3Backend::Sse41,
                                           Blake3Backend::Avx2),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Blake3Backend::Portable:
                                     return "Portable";
                                 case Blake3Backend::Sse41:
                                     return "Sse41";
                                 case Blake3Backend::Avx2:
                                     return "Avx2";
                             }
                             return "Unknown";
                         });

// The vector file stops at 100 chunks; longer and oddly split inputs are checked by holding the
// side-by-side paths against the portable one.
TEST(Blake3, VectorPathsAgreeWithPortableOnLongInputs) {
    Bytes in(600 * 1024 + 77);
    uint32_t x = 12345;
    for (auto& b : in) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    ByteArray<32> key{};
    key[0] = 9;
    const std::size_t lens[] = {2048,     2049, 4096 * 3 + 1, 65536, 65537, 131072 + 1024 * 5 + 3,
                                in.size()};
    for (std::size_t len : lens) {
        SCOPED_TRACE(len);
        ByteView part = ByteView(in).first(len);
        blake3_limit_backend(Blake3Backend::Portable);
        auto want = blake3_keyed(key, part);
        Blake3 ref;
        ref.update(part.subspan(1));
        Bytes want_xof = xof(ref, 200, 1000);
        for (auto backend : {Blake3Backend::Sse41, Blake3Backend::Avx2}) {
            blake3_limit_backend(backend);
            EXPECT_EQ(blake3_keyed(key, part), want);
            // A first update of one byte moves every later chunk off its usual alignment.
            Blake3 h;
            h.update(part.subspan(1, 1));
            h.update(part.subspan(2, len / 3));
            h.update(part.subspan(2 + len / 3));
            EXPECT_EQ(xof(h, 200, 1000), want_xof);
        }
    }
    blake3_limit_backend(Blake3Backend::Avx2);
}

// Public inputs cannot reach counters past 32 bits (4 TiB of input), so the vector code is held
// against the portable compression directly, with counters that carry in some lanes only.
TEST(Blake3, VectorCodeMatchesPortableCompressionPast32BitCounters) {
    using namespace blake3_impl;
    Bytes in(8 * kChunkLen);
    uint32_t x = 777;
    for (auto& b : in) b = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    const uint32_t key[8] = {1, 2, 3, 4, 0xfffffffe, 0x80000000, 7, 0xdeadbeef};

    struct Mode {
        std::size_t blocks, stride;
        bool increment;
        uint8_t flags, start, end;
    } modes[] = {{kBlocksPerChunk, kChunkLen, true, kKeyedHash, kChunkStart, kChunkEnd},
                 {1, kBlockLen, false, kParent | kDeriveKeyMaterial, 0, 0},
                 {3, kChunkLen, true, 0, kChunkStart, 0}};
    for (uint64_t counter : {uint64_t{0}, (uint64_t{1} << 32) - 3, (uint64_t{1} << 40) + 5}) {
        for (const auto& mode : modes) {
            const uint8_t* ptrs[8];
            Bytes want(8 * 32);
            for (std::size_t i = 0; i < 8; ++i) {
                ptrs[i] = in.data() + i * mode.stride;
                uint32_t cv[8], full[16];
                std::memcpy(cv, key, sizeof cv);
                for (std::size_t b = 0; b < mode.blocks; ++b) {
                    uint8_t f = mode.flags | (b == 0 ? mode.start : 0) |
                                (b + 1 == mode.blocks ? mode.end : 0);
                    compress_portable(cv, ptrs[i] + b * kBlockLen, kBlockLen,
                                      counter + (mode.increment ? i : 0), f, full);
                    std::memcpy(cv, full, sizeof cv);
                }
                for (int w = 0; w < 8; ++w) store32(want.data() + 32 * i + 4 * w, cv[w]);
            }
            if (__builtin_cpu_supports("avx2")) {
                Bytes got(8 * 32);
                hash8_avx2(ptrs, mode.blocks, key, counter, mode.increment, mode.flags, mode.start,
                           mode.end, got.data());
                EXPECT_EQ(got, want) << counter;
            }
            if (__builtin_cpu_supports("sse4.1")) {
                Bytes got(8 * 32);
                hash4_sse41(ptrs, mode.blocks, key, counter, mode.increment, mode.flags, mode.start,
                            mode.end, got.data());
                hash4_sse41(ptrs + 4, mode.blocks, key, counter + (mode.increment ? 4 : 0),
                            mode.increment, mode.flags, mode.start, mode.end, got.data() + 128);
                EXPECT_EQ(got, want) << counter;
            }
        }
    }

    if (!__builtin_cpu_supports("sse4.1")) return;
    for (std::size_t i = 0; i + kBlockLen <= in.size(); i += 97) {
        uint32_t cv[8], a[16], b[16];
        for (int w = 0; w < 8; ++w) cv[w] = load32(in.data() + (i + 4 * w) % (in.size() - 4));
        uint64_t counter = (uint64_t{load32(in.data() + i)} << 32) | load32(in.data() + i + 4);
        auto len = static_cast<uint8_t>(in[i] % 65);
        auto flags = static_cast<uint8_t>(in[i + 1] & 0x7f);
        compress_portable(cv, in.data() + i, len, counter, flags, a);
        compress_sse41(cv, in.data() + i, len, counter, flags, b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << i;
    }
}

TEST(Blake3, ModesAndKeysSeparate) {
    ByteArray<32> k1{}, k2{};
    k2[31] = 1;
    Bytes in = pattern(100);
    EXPECT_NE(blake3_keyed(k1, in), blake3_keyed(k2, in));
    EXPECT_NE(blake3_keyed(k1, in), blake3(in));
    EXPECT_FALSE(blake3_derive_key("velmora/a/v1", in) == blake3_derive_key("velmora/b/v1", in));
    Blake3 d = Blake3::derive_key("velmora/a/v1");
    d.update(in);
    EXPECT_EQ(d.finalize(), blake3_derive_key("velmora/a/v1", in).array());
}

}  // namespace
}  // namespace velmora::crypto
