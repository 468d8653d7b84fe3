// Internals of the BLAKE3 code shared by the portable and the vector implementations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::crypto::blake3_impl {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;

enum Flag : uint8_t {
    kChunkStart = 1,
    kChunkEnd = 2,
    kParent = 4,
    kRoot = 8,
    kKeyedHash = 16,
    kDeriveKeyContext = 32,
    kDeriveKeyMaterial = 64,
};

inline constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message word order of each of the seven rounds: round r reads word kSchedule[r][i] where the
// first round reads word i, each round applying the permutation once more.
inline constexpr uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

// The full 16-word output of one compression, by the best code the backend cap allows.
void compress(const uint32_t cv[8], const uint8_t block[kBlockLen], uint8_t block_len,
              uint64_t counter, uint8_t flags, uint32_t out[16]);
void compress_portable(const uint32_t cv[8], const uint8_t block[kBlockLen], uint8_t block_len,
                       uint64_t counter, uint8_t flags, uint32_t out[16]);

// Hashes `blocks` consecutive 64-byte blocks of each input with the same key and writes each
// input's 32-byte chaining value to out (32 bytes per input, in input order). Input i uses the
// counter `counter + i` when increment_counter is set, else `counter`. The first block also gets
// flags_start and the last flags_end. Chunks are 16 blocks with start and end flags; parents are
// one block with kParent in flags.
using HashManyFn = void (*)(const uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                            const uint32_t key[8], uint64_t counter, bool increment_counter,
                            uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);

void compress_sse41(const uint32_t cv[8], const uint8_t block[kBlockLen], uint8_t block_len,
                    uint64_t counter, uint8_t flags, uint32_t out[16]);

// Lane-parallel versions: exactly 8 (AVX2) or 4 (SSE4.1) inputs. Call only when the CPU has the
// instructions.
void hash8_avx2(const uint8_t* const* inputs, std::size_t blocks, const uint32_t key[8],
                uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                uint8_t flags_end, uint8_t* out);
void hash4_sse41(const uint8_t* const* inputs, std::size_t blocks, const uint32_t key[8],
                 uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                 uint8_t flags_end, uint8_t* out);

inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store32(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

}  // namespace velmora::crypto::blake3_impl
