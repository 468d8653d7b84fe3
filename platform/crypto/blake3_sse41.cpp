// Four inputs at once, one per 32-bit lane of the SSE registers (SSSE3 byte shuffles for the
// 16- and 8-bit rotations, SSE4.1 for the rest). Only the functions carry the target attribute.
#include <immintrin.h>

#include "platform/crypto/blake3_impl.h"

namespace velmora::crypto::blake3_impl {
namespace {

#define VELMORA_SSE41 __attribute__((target("sse4.1"), always_inline)) inline

VELMORA_SSE41 __m128i add(__m128i a, __m128i b) {
    return _mm_add_epi32(a, b);
}
VELMORA_SSE41 __m128i xor_(__m128i a, __m128i b) {
    return _mm_xor_si128(a, b);
}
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

// Half of four G functions on the rows, with message words x.
VELMORA_SSE41 void g_half(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i x, bool first) {
    a = add(add(a, b), x);
    d = first ? rot16(xor_(d, a)) : rot8(xor_(d, a));
    c = add(c, d);
    b = first ? rot12(xor_(b, c)) : rot7(xor_(b, c));
}

// Two words from each of x and y: (x[i], x[j], y[k], y[l]) for imm = _MM_SHUFFLE(l, k, j, i).
#define VELMORA_SHUFFLE2(x, y, imm) \
    _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), (imm)))

}  // namespace

// One block, with the state's four rows in four registers: the columns are the lanes, and the
// diagonals become lanes after rotating rows 1 to 3 by one to three words. The message stays in
// four registers too: m0/m1 hold the x/y words of the column step, m2/m3 those of the diagonal
// step, and between rounds they are shuffled into the permuted order.
__attribute__((target("sse4.1"))) void compress_sse41(const uint32_t cv[8],
                                                      const uint8_t block[kBlockLen],
                                                      uint8_t block_len, uint64_t counter,
                                                      uint8_t flags, uint32_t out[16]) {
    const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
    const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
    const __m128i q3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48));
    __m128i m0 = VELMORA_SHUFFLE2(q0, q1, _MM_SHUFFLE(2, 0, 2, 0));  // words 0 2 4 6
    __m128i m1 = VELMORA_SHUFFLE2(q0, q1, _MM_SHUFFLE(3, 1, 3, 1));  // words 1 3 5 7
    __m128i m2 = VELMORA_SHUFFLE2(q2, q3, _MM_SHUFFLE(2, 0, 2, 0));  // words 8 10 12 14
    __m128i m3 = VELMORA_SHUFFLE2(q2, q3, _MM_SHUFFLE(3, 1, 3, 1));  // words 9 11 13 15

    const __m128i cv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
    const __m128i cv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
    __m128i a = cv_lo, b = cv_hi;
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIv));
    __m128i d =
        _mm_setr_epi32(static_cast<int>(static_cast<uint32_t>(counter)),
                       static_cast<int>(static_cast<uint32_t>(counter >> 32)), block_len, flags);
    for (int round = 0; round < 7; ++round) {
        g_half(a, b, c, d, m0, true);
        g_half(a, b, c, d, m1, false);
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(0, 3, 2, 1));
        c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
        d = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 1, 0, 3));
        g_half(a, b, c, d, m2, true);
        g_half(a, b, c, d, m3, false);
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 1, 0, 3));
        c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
        d = _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 3, 2, 1));
        if (round == 6) break;
        // With W the words of this round, the next round reads W[2] W[3] W[7] W[4] (x of the
        // columns), W[6] W[10] W[0] W[13] (y), W[1] W[12] W[9] W[15] (x of the diagonals) and
        // W[11] W[5] W[14] W[8] (y).
        __m128i t0 = VELMORA_SHUFFLE2(m0, m1, _MM_SHUFFLE(3, 1, 2, 1));  // 2 4 3 7
        __m128i n0 = _mm_shuffle_epi32(t0, _MM_SHUFFLE(1, 3, 2, 0));
        __m128i n1 = _mm_blend_epi16(_mm_shuffle_epi32(m0, _MM_SHUFFLE(0, 0, 3, 3)),
                                     VELMORA_SHUFFLE2(m2, m3, _MM_SHUFFLE(2, 2, 1, 1)), 0xCC);
        __m128i n2 = _mm_blend_epi16(VELMORA_SHUFFLE2(m1, m3, _MM_SHUFFLE(3, 0, 0, 0)),
                                     _mm_shuffle_epi32(m2, _MM_SHUFFLE(2, 2, 2, 2)), 0x0C);
        __m128i n3 = _mm_blend_epi16(VELMORA_SHUFFLE2(m3, m2, _MM_SHUFFLE(0, 3, 1, 1)),
                                     _mm_shuffle_epi32(m1, _MM_SHUFFLE(2, 2, 2, 2)), 0x0C);
        m0 = n0;
        m1 = n1;
        m2 = n2;
        m3 = n3;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), xor_(a, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), xor_(b, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), xor_(c, cv_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), xor_(d, cv_hi));
}

__attribute__((target("sse4.1"))) void hash4_sse41(const uint8_t* const* inputs, std::size_t blocks,
                                                   const uint32_t key[8], uint64_t counter,
                                                   bool increment_counter, uint8_t flags,
                                                   uint8_t flags_start, uint8_t flags_end,
                                                   uint8_t* out) {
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
        __m128i v[16] = {h[0],
                         h[1],
                         h[2],
                         h[3],
                         h[4],
                         h[5],
                         h[6],
                         h[7],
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
