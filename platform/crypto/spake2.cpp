#include "platform/crypto/spake2.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/fatal.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::crypto {

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

// The field prime 2^255 - 19.
BnPtr field_prime() {
    BnPtr p(BN_new(), BN_free);
    if (!p || BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1) {
        fatal("SPAKE2 field prime");
    }
    return p;
}

const ByteArray<32>& blinding_m() {
    static const ByteArray<32> m = spake2_arbitrary_element(as_bytes("M"));
    return m;
}
const ByteArray<32>& blinding_n() {
    static const ByteArray<32> n = spake2_arbitrary_element(as_bytes("N"));
    return n;
}
const ByteArray<32>& blinding_of(Spake2Side side) {
    return side == Spake2Side::A ? blinding_m() : blinding_n();
}

Secret<32> sha256_secret(ByteView data) {
    ByteArray<32> digest = sha256(data);
    WipeOnExit wipe(digest);
    return Secret<32>(digest);
}

Secret<32> transcript(ByteView password_hash, ByteView id_a_hash, ByteView id_b_hash,
                      ByteView x_star, ByteView y_star, ByteView k) {
    SecretBytes input;
    input.reserve(96 + x_star.size() + y_star.size() + k.size());
    for (ByteView part : {password_hash, id_a_hash, id_b_hash, x_star, y_star, k}) {
        input.insert(input.end(), part.begin(), part.end());
    }
    return sha256_secret(view(input));
}

}  // namespace

Secret<32> spake2_password_scalar(ByteView password) {
    // 48 bytes (384 bits) make the reduction modulo the 253-bit order practically unbiased.
    auto wide = hkdf_sha256({}, password, as_bytes("SPAKE2 pw"), 48);
    if (!wide) fatal("SPAKE2 HKDF output length");
    // The construction reads the output big-endian; the reduction takes 64 little-endian bytes.
    Secret<64> little;
    std::reverse_copy(wide->begin(), wide->end(), little.data());
    Secret<32> w;
    crypto_core_ed25519_scalar_reduce(w.data(), little.data());
    return w;
}

// The seed's HKDF output picks a y coordinate; the first y from there upwards that is on the curve
// (with the even x) gives the point, multiplied by the cofactor into the prime-order group. Nobody
// knows the discrete logarithm of the result, which SPAKE2's blinding elements need.
ByteArray<32> spake2_arbitrary_element(ByteView seed) {
    auto wide = hkdf_sha256({}, seed, as_bytes("SPAKE2 arbitrary element"), 48);
    if (!wide) fatal("SPAKE2 HKDF output length");
    BnPtr p = field_prime();
    BnPtr y(BN_bin2bn(wide->data(), static_cast<int>(wide->size()), nullptr), BN_free);
    BnCtxPtr ctx(BN_CTX_new(), BN_CTX_free);
    if (!y || !ctx || BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) != 1) {
        fatal("SPAKE2 arbitrary element arithmetic");
    }
    for (;;) {
        // y < p leaves the top bit clear, which asks the decoder for the even x.
        ByteArray<32> candidate{};
        if (BN_bn2lebinpad(y.get(), candidate.data(), 32) != 32) {
            fatal("SPAKE2 arbitrary element arithmetic");
        }
        ByteArray<32> twice{}, four{}, eight{};
        // Adding decodes the point and fails when y has no x on the curve.
        if (crypto_core_ed25519_add(twice.data(), candidate.data(), candidate.data()) == 0 &&
            crypto_core_ed25519_add(four.data(), twice.data(), twice.data()) == 0 &&
            crypto_core_ed25519_add(eight.data(), four.data(), four.data()) == 0 &&
            crypto_core_ed25519_is_valid_point(eight.data()) == 1) {
            return eight;
        }
        if (BN_add_word(y.get(), 1) != 1) fatal("SPAKE2 arbitrary element arithmetic");
        if (BN_cmp(y.get(), p.get()) >= 0 && BN_sub(y.get(), y.get(), p.get()) != 1) {
            fatal("SPAKE2 arbitrary element arithmetic");
        }
    }
}

Secret<32> spake2_transcript_key(ByteView password, ByteView id_a, ByteView id_b, ByteView x_star,
                                 ByteView y_star, ByteView k) {
    return transcript(sha256_secret(password).view(), sha256(id_a), sha256(id_b), x_star, y_star,
                      k);
}

PrimitiveResult<Spake2> Spake2::start(Spake2Side side, ByteView password, ByteView id_a,
                                      ByteView id_b, const Secret<64>& random) {
    ensure_sodium();
    Spake2 s;
    s.side_ = side;
    crypto_core_ed25519_scalar_reduce(s.scalar_.data(), random.data());
    s.password_scalar_ = spake2_password_scalar(password);
    s.password_hash_ = sha256_secret(password);
    s.id_a_hash_ = sha256(id_a);
    s.id_b_hash_ = sha256(id_b);

    // Either half alone would let an eavesdropper test passwords offline.
    ByteArray<32> own{}, blind{};
    WipeOnExit wipe_own(own), wipe_blind(blind);
    s.message_[0] = static_cast<uint8_t>(side);
    if (crypto_scalarmult_ed25519_base_noclamp(own.data(), s.scalar_.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(blind.data(), s.password_scalar_.data(),
                                          blinding_of(side).data()) != 0 ||
        crypto_core_ed25519_add(s.message_.data() + 1, own.data(), blind.data()) != 0) {
        return std::unexpected(PrimitiveError::Internal);
    }
    return s;
}

PrimitiveResult<Secret<32>> Spake2::finish(ByteView peer_message) const {
    if (peer_message.size() != kSpake2MessageSize)
        return std::unexpected(PrimitiveError::BadLength);
    const Spake2Side peer = side_ == Spake2Side::A ? Spake2Side::B : Spake2Side::A;
    if (peer_message[0] != static_cast<uint8_t>(peer)) {
        return std::unexpected(PrimitiveError::BadPublicKey);
    }
    const ByteView peer_element = peer_message.subspan(1);
    // Canonical, on the curve, in the prime-order group, not of small order (so not the identity).
    if (crypto_core_ed25519_is_valid_point(peer_element.data()) != 1) {
        return std::unexpected(PrimitiveError::BadPublicKey);
    }
    ByteArray<32> blind{}, unblinded{}, k{};
    WipeOnExit wipe_blind(blind), wipe_unblinded(unblinded), wipe_k(k);
    if (crypto_scalarmult_ed25519_noclamp(blind.data(), password_scalar_.data(),
                                          blinding_of(peer).data()) != 0 ||
        crypto_core_ed25519_sub(unblinded.data(), peer_element.data(), blind.data()) != 0) {
        return std::unexpected(PrimitiveError::Internal);
    }
    // Refuses a peer element equal to w*N (or w*M): the unblinded point would be the identity.
    if (crypto_scalarmult_ed25519_noclamp(k.data(), scalar_.data(), unblinded.data()) != 0) {
        return std::unexpected(PrimitiveError::BadPublicKey);
    }
    const ByteView own_element = ByteView(message_).subspan(1);
    const bool a = side_ == Spake2Side::A;
    return transcript(password_hash_.view(), id_a_hash_, id_b_hash_, a ? own_element : peer_element,
                      a ? peer_element : own_element, k);
}

}  // namespace velmora::crypto
