// Eight inputs at once, one per 32-bit lane of the AVX2 registers. Only the functions carry the
// target attribute, so nothing else in this file needs AVX2 and no inline function from a header
// is compiled for it by accident.
#include <immintrin.h>

#include "platform/crypto/blake3_impl.h"

namespace velmora::crypto::blake3_impl {
namespace {

#define VELMORA_AVX2 __attribute__((target("avx2"), always_inline)) inline

VELMORA_AVX2 __m256i add(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
VELMORA_AVX2 __m256i xor_(__m256i a, __m256i b) {
    return _mm256_xor_si256(a, b);
}
VELMORA_AVX2 __m256i rot16(__m256i x) {
    return _mm256_shuffle_epi8(
        x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9,
                           8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VELMORA_AVX2 __m256i rot8(__m256i x) {
    return _mm256_shuffle_epi8(
        x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13, 8,
                           11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VELMORA_AVX2 __m256i rot12(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
VELMORA_AVX2 __m256i rot7(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// Four G functions side by side: (a[i], b[i], c[i], d[i]) for i = 0..3 with message words
// x[i], y[i]. Written step by step across the four so that they overlap in the pipeline.
VELMORA_AVX2 void g4(__m256i* v, const int (&q)[4][4], const __m256i* m, const uint8_t* s) {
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

// Rows r[i] (lane j = word j of input i) become columns (lane i = word j of input i in r[j]).
VELMORA_AVX2 void transpose(__m256i* r) {
    __m256i ab01 = _mm256_unpacklo_epi32(r[0], r[1]);
    __m256i ab23 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i cd01 = _mm256_unpacklo_epi32(r[2], r[3]);
    __m256i cd23 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i ef01 = _mm256_unpacklo_epi32(r[4], r[5]);
    __m256i ef23 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i gh01 = _mm256_unpacklo_epi32(r[6], r[7]);
    __m256i gh23 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i abcd0 = _mm256_unpacklo_epi64(ab01, cd01);
    __m256i abcd1 = _mm256_unpackhi_epi64(ab01, cd01);
    __m256i abcd2 = _mm256_unpacklo_epi64(ab23, cd23);
    __m256i abcd3 = _mm256_unpackhi_epi64(ab23, cd23);
    __m256i efgh0 = _mm256_unpacklo_epi64(ef01, gh01);
    __m256i efgh1 = _mm256_unpackhi_epi64(ef01, gh01);
    __m256i efgh2 = _mm256_unpacklo_epi64(ef23, gh23);
    __m256i efgh3 = _mm256_unpackhi_epi64(ef23, gh23);
    r[0] = _mm256_permute2x128_si256(abcd0, efgh0, 0x20);
    r[1] = _mm256_permute2x128_si256(abcd1, efgh1, 0x20);
    r[2] = _mm256_permute2x128_si256(abcd2, efgh2, 0x20);
    r[3] = _mm256_permute2x128_si256(abcd3, efgh3, 0x20);
    r[4] = _mm256_permute2x128_si256(abcd0, efgh0, 0x31);
    r[5] = _mm256_permute2x128_si256(abcd1, efgh1, 0x31);
    r[6] = _mm256_permute2x128_si256(abcd2, efgh2, 0x31);
    r[7] = _mm256_permute2x128_si256(abcd3, efgh3, 0x31);
}

VELMORA_AVX2 void load_message(const uint8_t* const* inputs, std::size_t offset, __m256i* m) {
    for (int i = 0; i < 8; ++i) {
        m[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[i] + offset));
        m[i + 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[i] + offset + 32));
    }
    transpose(m);
    transpose(m + 8);
}

}  // namespace

__attribute__((target("avx2"))) void hash8_avx2(const uint8_t* const* inputs, std::size_t blocks,
                                                const uint32_t key[8], uint64_t counter,
                                                bool increment_counter, uint8_t flags,
                                                uint8_t flags_start, uint8_t flags_end,
                                                uint8_t* out) {
    __m256i h[8];
    for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
    alignas(32) uint32_t lo[8], hi[8];
    for (int i = 0; i < 8; ++i) {
        uint64_t c = counter + (increment_counter ? static_cast<uint64_t>(i) : 0);
        lo[i] = static_cast<uint32_t>(c);
        hi[i] = static_cast<uint32_t>(c >> 32);
    }
    const __m256i counter_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
    const __m256i counter_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));

    uint8_t block_flags = flags | flags_start;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b + 1 == blocks) block_flags |= flags_end;
        __m256i m[16];
        load_message(inputs, b * kBlockLen, m);
        __m256i v[16] = {h[0],
                         h[1],
                         h[2],
                         h[3],
                         h[4],
                         h[5],
                         h[6],
                         h[7],
                         _mm256_set1_epi32(static_cast<int>(kIv[0])),
                         _mm256_set1_epi32(static_cast<int>(kIv[1])),
                         _mm256_set1_epi32(static_cast<int>(kIv[2])),
                         _mm256_set1_epi32(static_cast<int>(kIv[3])),
                         counter_lo,
                         counter_hi,
                         _mm256_set1_epi32(static_cast<int>(kBlockLen)),
                         _mm256_set1_epi32(block_flags)};
        for (const auto& s : kSchedule) {
            g4(v, kColumns, m, s);
            g4(v, kDiagonals, m, s + 8);
        }
        for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
        block_flags = flags;
    }

    transpose(h);
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
}

}  // namespace velmora::crypto::blake3_impl
