// SPAKE2 over the Ed25519 group, two-identity form: side A and side B each send one message of a
// side byte ('A' or 'B') and a 32-byte group element, and both derive the same 32-byte key when
// they used the same password and the same two identities.
//
// The construction, so that other implementations can match it:
//   w = big-endian HKDF-SHA256(salt = "", ikm = password, info = "SPAKE2 pw", 48 bytes) mod L
//   M, N = spake2_arbitrary_element("M"), spake2_arbitrary_element("N")
//   side A sends 'A' || x*B + w*M, side B sends 'B' || y*B + w*N
//   K = x*(Y* - w*N) on side A, y*(X* - w*M) on side B
//   key = SHA-256(SHA-256(password) || SHA-256(idA) || SHA-256(idB) || X* || Y* || K)
//
// SPAKE2 itself does not tell a wrong password: the two sides then hold different keys, which the
// callers' key confirmation catches.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

enum class Spake2Side : uint8_t { A = 0x41, B = 0x42 };

inline constexpr std::size_t kSpake2MessageSize = 33;
using Spake2Message = ByteArray<kSpake2MessageSize>;

// One side of one exchange. Its secrets are wiped when it is released.
class Spake2 {
  public:
    // `random` is 64 bytes of the caller's randomness, reduced modulo the group order into the
    // secret scalar. Identities are always given in the order A, B, whichever side this is.
    // Fails (Internal) only for a scalar or password scalar of zero, which no real input reaches.
    static PrimitiveResult<Spake2> start(Spake2Side side, ByteView password, ByteView id_a,
                                         ByteView id_b, const Secret<64>& random);

    Spake2Side side() const { return side_; }
    // This side's message, to send to the peer.
    const Spake2Message& message() const { return message_; }

    // The shared key from the peer's message. A message of another length is BadLength; one with
    // this side's own byte or an unknown byte, or whose element is not a canonical point of the
    // prime-order group other than the identity, is BadPublicKey.
    PrimitiveResult<Secret<32>> finish(ByteView peer_message) const;

  private:
    Spake2() = default;

    Spake2Side side_ = Spake2Side::A;
    Secret<32> scalar_;
    Secret<32> password_scalar_;
    Secret<32> password_hash_;
    ByteArray<32> id_a_hash_{};
    ByteArray<32> id_b_hash_{};
    Spake2Message message_{};
};

// The building blocks, public for their known answers.
Secret<32> spake2_password_scalar(ByteView password);
ByteArray<32> spake2_arbitrary_element(ByteView seed);
Secret<32> spake2_transcript_key(ByteView password, ByteView id_a, ByteView id_b, ByteView x_star,
                                 ByteView y_star, ByteView k);

}  // namespace velmora::crypto
