// Four inputs at once, one per 32-bit lane of the SSE registers (SSSE3 byte shuffles for the
// 16- and 8-bit rotations, SSE4.1 for the rest). Only the functions carry the target attribute.
#include <immintrin.h>

#include "platform/crypto/blake3_impl.h"

namespace velmora::crypto::blake3_impl {
namespace {

#define VELMORA_SSE41 __attribute__((target("sse4.1"), always_inline)) inline

VELMORA_SSE41 __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
VELMORA_SSE41 __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
VELMORA_SSE41 __m128i rot16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VELMORA_SSE41 __m128i rot8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VELMORA_SSE41 __m128i rot12(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
VELMORA_SSE41 __m128i rot7(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

VELMORA_SSE41 void g4(__m128i* v, const int (&q)[4][4], const __m128i* m, const uint8_t* s) {
    for (int i = 0; i < 4; ++i) v[q[i][0]] = add(add(v[q[i][0]], v[q[i][1]]), m[s[2 * i]]);
    for (int i = 0; i < 4; ++i) v[q[i][3]] = rot16(xor_(v[q[i][3]], v[q[i][0]]));
    for (int i = 0; i < 4; ++i) v[q[i][2]] = add(v[q[i][2]], v[q[i][3]]);
    for (int i = 0; i < 4; ++i) v[q[i][1]] = rot12(xor_(v[q[i][1]], v[q[i][2]]));
    for (int i = 0; i < 4; ++i) v[q[i][0]] = add(add(v[q[i][0]], v[q[i][1]]), m[s[2 * i + 1]]);
    for (int i = 0; i < 4; ++i) v[q[i][3]] = rot8(xor_(v[q[i][3]], v[q[i][0]]));
    for (int i = 0; i < 4; ++i) v[q[i][2]] = add(v[q[i][2]], v[q[i][3]]);
    for (int i = 0; i < 4; ++i) v[q[i][1]] = rot7(xor_(v[q[i][1]], v[q[i][2]]));
}

constexpr int kColumns[4][4] = {{0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}};
constexpr int kDiagonals[4][4] = {{0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13}, {3, 4, 9, 14}};

// Rows r[i] (lane j = word j of input i) become columns (r[j] lane i = word j of input i).
VELMORA_SSE41 void transpose(__m128i* r) {
    __m128i ab01 = _mm_unpacklo_epi32(r[0], r[1]);
    __m128i ab23 = _mm_unpackhi_epi32(r[0], r[1]);
    __m128i cd01 = _mm_unpacklo_epi32(r[2], r[3]);
    __m128i cd23 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(ab01, cd01);
    r[1] = _mm_unpackhi_epi64(ab01, cd01);
    r[2] = _mm_unpacklo_epi64(ab23, cd23);
    r[3] = _mm_unpackhi_epi64(ab23, cd23);
}

VELMORA_SSE41 void load_message(const uint8_t* const* inputs, std::size_t offset, __m128i* m) {
    for (int q = 0; q < 4; ++q) {
        for (int i = 0; i < 4; ++i) {
            m[4 * q + i] =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs[i] + offset + 16 * q));
        }
        transpose(m + 4 * q);
    }
}

}  // namespace

__attribute__((target("sse4.1"))) void hash4_sse41(const uint8_t* const* inputs,
                                                   std::size_t blocks, const uint32_t key[8],
                                                   uint64_t counter, bool increment_counter,
                                                   uint8_t flags, uint8_t flags_start,
                                                   uint8_t flags_end, uint8_t* out) {
    __m128i h[8];
    for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
    alignas(16) uint32_t lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        uint64_t c = counter + (increment_counter ? static_cast<uint64_t>(i) : 0);
        lo[i] = static_cast<uint32_t>(c);
        hi[i] = static_cast<uint32_t>(c >> 32);
    }
    const __m128i counter_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i counter_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));

    uint8_t block_flags = flags | flags_start;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b + 1 == blocks) block_flags |= flags_end;
        __m128i m[16];
        load_message(inputs, b * kBlockLen, m);
        __m128i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                         _mm_set1_epi32(static_cast<int>(kIv[0])),
                         _mm_set1_epi32(static_cast<int>(kIv[1])),
                         _mm_set1_epi32(static_cast<int>(kIv[2])),
                         _mm_set1_epi32(static_cast<int>(kIv[3])),
                         counter_lo,
                         counter_hi,
                         _mm_set1_epi32(static_cast<int>(kBlockLen)),
                         _mm_set1_epi32(block_flags)};
        for (const auto& s : kSchedule) {
            g4(v, kColumns, m, s);
            g4(v, kDiagonals, m, s + 8);
        }
        for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
        block_flags = flags;
    }

    transpose(h);
    transpose(h + 4);
    for (int i = 0; i < 4; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), h[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), h[i + 4]);
    }
}

}  // namespace velmora::crypto::blake3_impl
