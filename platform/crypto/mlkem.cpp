#include "platform/crypto/mlkem.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/fatal.h"
#include "base/try.h"

namespace velmora::crypto {
namespace {

constexpr std::size_t kN = 256;
constexpr std::size_t kK = 3;
constexpr uint32_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;

constexpr std::size_t kPolyBytes = 384;  // 256 coefficients of 12 bits
constexpr std::size_t kPkeKeyBytes = kPolyBytes * kK;
constexpr std::size_t kC1Bytes = 32 * kDu * kK;
constexpr std::size_t kC2Bytes = 32 * kDv;
// Offsets inside the decapsulation key dk_pke || ek || H(ek) || z.
constexpr std::size_t kDkEkAt = kPkeKeyBytes;
constexpr std::size_t kDkHashAt = kDkEkAt + kMlKem768EncapsKeySize;
constexpr std::size_t kDkZAt = kDkHashAt + 32;

static_assert(kPkeKeyBytes + 32 == kMlKem768EncapsKeySize);
static_assert(kDkZAt + 32 == kMlKem768DecapsKeySize);
static_assert(kC1Bytes + kC2Bytes == kMlKem768CiphertextSize);

// Coefficients are kept fully reduced, in [0, q).
using Poly = std::array<uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;

// ---- Arithmetic modulo q. Secret coefficients pass through here, so nothing branches on a
// value: reductions are multiply, shift and masked subtraction.

// [0, 2q) -> [0, q).
constexpr uint16_t csub(uint32_t x) {
    uint32_t r = x - kQ;
    r += (0u - (r >> 31)) & kQ;
    return static_cast<uint16_t>(r);
}

// Barrett reduction of any 32-bit value: 1290167 = floor(2^32 / q) leaves a remainder below
// 1.5q, so one masked subtraction finishes it.
constexpr uint16_t reduce(uint32_t a) {
    const uint32_t t = static_cast<uint32_t>((uint64_t{a} * 1290167u) >> 32);
    return csub(a - t * kQ);
}

constexpr bool reduce_is_exact() {
    for (uint32_t i = 0; i < kQ; ++i) {
        const uint32_t samples[] = {i, i * (kQ - 1), i * 1290167u + 17, 0xFFFFFFFFu - i, i << 20};
        for (uint32_t a : samples)
            if (reduce(a) != a % kQ) return false;
    }
    return true;
}
static_assert(reduce_is_exact());

constexpr uint16_t fq_mul(uint16_t a, uint16_t b) {
    return reduce(uint32_t{a} * b);
}
constexpr uint16_t fq_add(uint16_t a, uint16_t b) {
    return csub(uint32_t{a} + b);
}
constexpr uint16_t fq_sub(uint16_t a, uint16_t b) {
    return csub(uint32_t{a} + kQ - b);
}

constexpr uint32_t bit_rev7(uint32_t i) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
    return r;
}

constexpr uint16_t pow17(uint32_t e) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < e; ++i) r = r * 17 % kQ;
    return static_cast<uint16_t>(r);
}

// 17^BitRev7(i): the twiddle factors of the transform.
constexpr auto kZetas = [] {
    std::array<uint16_t, 128> z{};
    for (uint32_t i = 0; i < 128; ++i) z[i] = pow17(bit_rev7(i));
    return z;
}();
// 17^(2 BitRev7(i) + 1): the roots of the 128 degree-2 factors the products are taken modulo.
constexpr auto kGammas = [] {
    std::array<uint16_t, 128> g{};
    for (uint32_t i = 0; i < 128; ++i) g[i] = pow17(2 * bit_rev7(i) + 1);
    return g;
}();
static_assert(kZetas[1] == 1729 && kGammas[0] == 17 && kGammas[1] == kQ - 17);

constexpr uint16_t kInv128 = 3303;  // 128^-1 mod q
static_assert(128 * kInv128 % kQ == 1);

void ntt(Poly& f) {
    std::size_t i = 1;
    for (std::size_t len = 128; len >= 2; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const uint16_t zeta = kZetas[i++];
            for (std::size_t j = start; j < start + len; ++j) {
                const uint16_t t = fq_mul(zeta, f[j + len]);
                f[j + len] = fq_sub(f[j], t);
                f[j] = fq_add(f[j], t);
            }
        }
    }
}

void inv_ntt(Poly& f) {
    std::size_t i = 127;
    for (std::size_t len = 2; len <= 128; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const uint16_t zeta = kZetas[i--];
            for (std::size_t j = start; j < start + len; ++j) {
                const uint16_t t = f[j];
                f[j] = fq_add(t, f[j + len]);
                f[j + len] = fq_mul(zeta, fq_sub(f[j + len], t));
            }
        }
    }
    for (auto& c : f) c = fq_mul(c, kInv128);
}

// acc += a * b, both in the transform domain.
void mul_acc(Poly& acc, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN / 2; ++i) {
        const uint32_t a0 = a[2 * i], a1 = a[2 * i + 1];
        const uint32_t b0 = b[2 * i], b1 = b[2 * i + 1];
        const uint16_t c0 = reduce(a0 * b0 + uint32_t{reduce(a1 * b1)} * kGammas[i]);
        const uint16_t c1 = reduce(a0 * b1 + a1 * b0);
        acc[2 * i] = fq_add(acc[2 * i], c0);
        acc[2 * i + 1] = fq_add(acc[2 * i + 1], c1);
    }
}

void add_to(Poly& acc, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i) acc[i] = fq_add(acc[i], b[i]);
}

// ---- Compression. round(2^d x / q) = floor((2^(d+1) x + q) / 2q); the division by the
// constant 2q is a multiply and shift, so it takes the same time for every x.

constexpr int kDivShift = 40;
constexpr uint64_t kDivMul = ((uint64_t{1} << kDivShift) + 2 * kQ - 1) / (2 * kQ);

template <int D>
constexpr uint16_t compress(uint16_t x) {
    const uint64_t n = (uint64_t{x} << (D + 1)) + kQ;
    return static_cast<uint16_t>(((n * kDivMul) >> kDivShift) & ((1u << D) - 1));
}

template <int D>
constexpr uint16_t decompress(uint16_t y) {
    return static_cast<uint16_t>((uint32_t{y} * kQ + (1u << (D - 1))) >> D);
}

template <int D>
constexpr bool compress_is_exact() {
    for (uint32_t x = 0; x < kQ; ++x) {
        const uint32_t exact = (((x << (D + 1)) + kQ) / (2 * kQ)) % (1u << D);
        if (compress<D>(static_cast<uint16_t>(x)) != exact) return false;
    }
    return true;
}
static_assert(compress_is_exact<1>() && compress_is_exact<kDu>() && compress_is_exact<kDv>());

// ---- Byte encoding: D bits a coefficient, least significant bit first.

template <int D>
void byte_encode(const Poly& f, uint8_t* out) {
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < kN; ++i) {
        acc |= uint32_t{f[i]} << bits;
        bits += D;
        while (bits >= 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
}

// For D = 12 the coefficients are taken modulo q, as the standard's decoder does.
template <int D>
void byte_decode(const uint8_t* in, Poly& f) {
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < kN; ++i) {
        while (bits < D) {
            acc |= uint32_t{*in++} << bits;
            bits += 8;
        }
        const uint32_t c = acc & ((1u << D) - 1);
        f[i] = D == 12 ? csub(c) : static_cast<uint16_t>(c);
        acc >>= D;
        bits -= D;
    }
}

template <int D>
void compress_encode(const Poly& f, uint8_t* out) {
    Poly c;
    WipeOnExit wipe_c(c);
    for (std::size_t i = 0; i < kN; ++i) c[i] = compress<D>(f[i]);
    byte_encode<D>(c, out);
}

template <int D>
void decode_decompress(const uint8_t* in, Poly& f) {
    byte_decode<D>(in, f);
    for (auto& c : f) c = decompress<D>(c);
}

// ---- SHA-3 through libcrypto.

struct Sha3 {
    EVP_MD* sha3_256;
    EVP_MD* sha3_512;
    EVP_MD* shake128;
    EVP_MD* shake256;
};

const Sha3& sha3() {
    static const Sha3 s = [] {
        Sha3 r{
            EVP_MD_fetch(nullptr, "SHA3-256", nullptr), EVP_MD_fetch(nullptr, "SHA3-512", nullptr),
            EVP_MD_fetch(nullptr, "SHAKE128", nullptr), EVP_MD_fetch(nullptr, "SHAKE256", nullptr)};
        if (!r.sha3_256 || !r.sha3_512 || !r.shake128 || !r.shake256)
            fatal("libcrypto offers no SHA-3");
        return r;
    }();
    return s;
}

void digest(const EVP_MD* md, std::initializer_list<ByteView> parts, MutByteView out) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (ByteView p : parts) ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
    if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
        ok = ok && EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1;
    } else {
        unsigned int n = 0;
        ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &n) == 1 && n == out.size();
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) fatal("SHA-3 digest failed");
}

ByteView one_byte(const uint8_t& b) {
    return ByteView(&b, 1);
}

// Rejection sampling of a uniform transform-domain polynomial from SHAKE128(rho || j || i).
// Only public data (rho) goes in, so the data-dependent loop is harmless. The stream is drawn
// in one piece and drawn again, twice as long, in the rare case that the accepted values run
// short; the longer output starts with the shorter one, so sampling resumes where it stopped.
void sample_ntt(ByteView rho, uint8_t j, uint8_t i, Poly& out) {
    const uint8_t index[2] = {j, i};
    Bytes stream;
    std::size_t pos = 0;
    std::size_t n = 0;
    for (std::size_t len = 5 * 168; n < kN; len *= 2) {
        stream.resize(len);
        digest(sha3().shake128, {rho, ByteView(index)}, stream);
        for (; n < kN && pos + 3 <= len; pos += 3) {
            const uint16_t d1 =
                static_cast<uint16_t>(stream[pos] | ((stream[pos + 1] & 0x0F) << 8));
            const uint16_t d2 =
                static_cast<uint16_t>((stream[pos + 1] >> 4) | (stream[pos + 2] << 4));
            if (d1 < kQ) out[n++] = d1;
            if (d2 < kQ && n < kN) out[n++] = d2;
        }
    }
}

// A[i][j] = SampleNTT(rho || j || i).
void expand_matrix(ByteView rho, Matrix& a) {
    for (std::size_t i = 0; i < kK; ++i)
        for (std::size_t j = 0; j < kK; ++j)
            sample_ntt(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i), a[i][j]);
}

// Centred binomial sample with eta = 2 from PRF(seed, n) = SHAKE256(seed || n), 128 bytes.
void sample_cbd2(ByteView seed, uint8_t n, Poly& out) {
    std::array<uint8_t, 128> buf;
    WipeOnExit wipe_buf(buf);
    digest(sha3().shake256, {seed, one_byte(n)}, buf);
    for (std::size_t k = 0; k < buf.size(); ++k) {
        const uint32_t b = buf[k];
        const uint32_t x0 = (b & 1) + ((b >> 1) & 1), y0 = ((b >> 2) & 1) + ((b >> 3) & 1);
        const uint32_t x1 = ((b >> 4) & 1) + ((b >> 5) & 1), y1 = ((b >> 6) & 1) + ((b >> 7) & 1);
        out[2 * k] = csub(x0 + kQ - y0);
        out[2 * k + 1] = csub(x1 + kQ - y1);
    }
}

// ---- The public-key encryption scheme underneath the KEM.

// ek gets t || rho (1,184 bytes), dk_pke gets s (1,152 bytes).
void pke_keygen(ByteView d, uint8_t* ek, uint8_t* dk_pke) {
    std::array<uint8_t, 64> rho_sigma;
    WipeOnExit wipe_rs(rho_sigma);
    const uint8_t k = kK;
    digest(sha3().sha3_512, {d, one_byte(k)}, rho_sigma);
    const ByteView rho(rho_sigma.data(), 32);
    const ByteView sigma(rho_sigma.data() + 32, 32);

    Matrix a;
    expand_matrix(rho, a);
    PolyVec s, e;
    WipeOnExit wipe_s(s), wipe_e(e);
    uint8_t n = 0;
    for (auto& p : s) sample_cbd2(sigma, n++, p);
    for (auto& p : e) sample_cbd2(sigma, n++, p);
    for (std::size_t i = 0; i < kK; ++i) {
        ntt(s[i]);
        ntt(e[i]);
    }
    // t = A s + e, built up in e.
    for (std::size_t i = 0; i < kK; ++i) {
        for (std::size_t j = 0; j < kK; ++j) mul_acc(e[i], a[i][j], s[j]);
        byte_encode<12>(e[i], ek + i * kPolyBytes);
        byte_encode<12>(s[i], dk_pke + i * kPolyBytes);
    }
    std::memcpy(ek + kPkeKeyBytes, rho.data(), 32);
}

// c = Encrypt(ek, m; r), 1,088 bytes.
void pke_encrypt(ByteView ek, ByteView m, ByteView r, uint8_t* c) {
    PolyVec t;
    for (std::size_t i = 0; i < kK; ++i) byte_decode<12>(ek.data() + i * kPolyBytes, t[i]);
    Matrix a;
    expand_matrix(ek.subspan(kPkeKeyBytes, 32), a);

    PolyVec y, e1, u{};
    Poly e2, v{}, mu;
    WipeOnExit wipe_y(y), wipe_e1(e1), wipe_u(u);
    WipeOnExit wipe_e2(e2), wipe_v(v), wipe_mu(mu);
    uint8_t n = 0;
    for (auto& p : y) sample_cbd2(r, n++, p);
    for (auto& p : e1) sample_cbd2(r, n++, p);
    sample_cbd2(r, n++, e2);
    for (auto& p : y) ntt(p);

    // u = A^T y + e1
    for (std::size_t i = 0; i < kK; ++i) {
        for (std::size_t j = 0; j < kK; ++j) mul_acc(u[i], a[j][i], y[j]);
        inv_ntt(u[i]);
        add_to(u[i], e1[i]);
        compress_encode<kDu>(u[i], c + i * 32 * kDu);
    }
    // v = t^T y + e2 + Decompress_1(m)
    for (std::size_t j = 0; j < kK; ++j) mul_acc(v, t[j], y[j]);
    inv_ntt(v);
    add_to(v, e2);
    decode_decompress<1>(m.data(), mu);
    add_to(v, mu);
    compress_encode<kDv>(v, c + kC1Bytes);
}

// m = Decrypt(dk_pke, c), 32 bytes.
void pke_decrypt(ByteView dk_pke, ByteView c, uint8_t* m) {
    PolyVec u, s;
    Poly v, w{};
    WipeOnExit wipe_s(s);
    WipeOnExit wipe_w(w);
    for (std::size_t i = 0; i < kK; ++i) {
        decode_decompress<kDu>(c.data() + i * 32 * kDu, u[i]);
        ntt(u[i]);
        byte_decode<12>(dk_pke.data() + i * kPolyBytes, s[i]);
        mul_acc(w, s[i], u[i]);
    }
    decode_decompress<kDv>(c.data() + kC1Bytes, v);
    inv_ntt(w);
    for (std::size_t i = 0; i < kN; ++i) w[i] = fq_sub(v[i], w[i]);
    compress_encode<1>(w, m);
}

// Keeps the optimiser from turning mask arithmetic back into a branch.
uint32_t value_barrier(uint32_t x) {
    __asm__("" : "+r"(x));
    return x;
}

// 0xFF when a == b, else 0; reads every byte whatever the contents.
uint8_t equal_mask(ByteView a, ByteView b) {
    uint32_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return static_cast<uint8_t>((value_barrier(diff) - 1) >> 8);
}

PrimitiveResult<void> check_encaps_key(ByteView ek) {
    if (ek.size() != kMlKem768EncapsKeySize) return std::unexpected(PrimitiveError::BadLength);
    if (!mlkem768_encaps_key_valid(ek)) return std::unexpected(PrimitiveError::BadPublicKey);
    return {};
}

}  // namespace

MlKem768KeyPair mlkem768_keygen(const Secret<64>& seed) {
    MlKem768KeyPair kp;
    kp.encaps_key.resize(kMlKem768EncapsKeySize);
    kp.decaps_key.resize(kMlKem768DecapsKeySize);
    uint8_t* dk = kp.decaps_key.data();
    pke_keygen(seed.view().first(32), kp.encaps_key.data(), dk);
    std::memcpy(dk + kDkEkAt, kp.encaps_key.data(), kMlKem768EncapsKeySize);
    digest(sha3().sha3_256, {kp.encaps_key}, MutByteView(dk + kDkHashAt, 32));
    std::memcpy(dk + kDkZAt, seed.data() + 32, 32);
    return kp;
}

PrimitiveResult<MlKem768KeyPair> mlkem768_keygen(ByteView seed) {
    if (seed.size() != kMlKem768SeedSize) return std::unexpected(PrimitiveError::BadLength);
    return mlkem768_keygen(Secret<64>(seed));
}

bool mlkem768_encaps_key_valid(ByteView ek) {
    if (ek.size() != kMlKem768EncapsKeySize) return false;
    // ByteEncode12(ByteDecode12(ek)) == ek: no coefficient at or above q.
    std::array<uint8_t, kPolyBytes> again;
    for (std::size_t i = 0; i < kK; ++i) {
        Poly p;
        byte_decode<12>(ek.data() + i * kPolyBytes, p);
        byte_encode<12>(p, again.data());
        if (std::memcmp(again.data(), ek.data() + i * kPolyBytes, kPolyBytes) != 0) return false;
    }
    return true;
}

PrimitiveResult<MlKem768Encapsulation> mlkem768_encaps(ByteView ek, const Secret<32>& m) {
    VELMORA_TRY_VOID(check_encaps_key(ek));
    std::array<uint8_t, 32> h;
    digest(sha3().sha3_256, {ek}, h);
    Secret<64> k_r;  // (K, r) = G(m || H(ek))
    digest(sha3().sha3_512, {m.view(), ByteView(h)}, k_r.mut());

    MlKem768Encapsulation out{Bytes(kMlKem768CiphertextSize), Secret<32>(k_r.view().first(32))};
    pke_encrypt(ek, m.view(), k_r.view().subspan(32), out.ciphertext.data());
    return out;
}

PrimitiveResult<MlKem768Encapsulation> mlkem768_encaps(ByteView ek, RandomSource& random) {
    VELMORA_TRY_VOID(check_encaps_key(ek));
    Secret<32> m;
    random.fill(m.mut());
    return mlkem768_encaps(ek, m);
}

PrimitiveResult<Secret<32>> mlkem768_decaps(ByteView dk, ByteView c) {
    if (dk.size() != kMlKem768DecapsKeySize || c.size() != kMlKem768CiphertextSize)
        return std::unexpected(PrimitiveError::BadLength);
    const ByteView dk_pke = dk.first(kPkeKeyBytes);
    const ByteView ek = dk.subspan(kDkEkAt, kMlKem768EncapsKeySize);
    const ByteView h = dk.subspan(kDkHashAt, 32);
    const ByteView z = dk.subspan(kDkZAt, 32);

    // The key carries its encapsulation key and that key's hash; a mismatch means the key was
    // damaged or put together from parts of different keys.
    std::array<uint8_t, 32> h_again;
    digest(sha3().sha3_256, {ek}, h_again);
    if (!ct_equal(h_again, h)) return std::unexpected(PrimitiveError::BadPublicKey);

    Secret<32> m;
    pke_decrypt(dk_pke, c, m.data());
    Secret<64> k_r;  // (K', r') = G(m' || h)
    digest(sha3().sha3_512, {m.view(), h}, k_r.mut());
    Secret<32> rejected;  // J(z || c)
    digest(sha3().shake256, {z, c}, rejected.mut());

    std::array<uint8_t, kMlKem768CiphertextSize> c_again;
    WipeOnExit wipe_c_again(c_again);
    pke_encrypt(ek, m.view(), k_r.view().subspan(32), c_again.data());

    // Implicit rejection: K' when the ciphertext re-encrypts to itself, J(z || c) otherwise,
    // chosen by mask so that neither the comparison nor the choice shows in timing.
    const uint8_t keep = equal_mask(c, c_again);
    Secret<32> out;
    for (std::size_t i = 0; i < 32; ++i)
        out[i] =
            static_cast<uint8_t>((k_r[i] & keep) | (rejected[i] & static_cast<uint8_t>(~keep)));
    return out;
}

}  // namespace velmora::crypto
