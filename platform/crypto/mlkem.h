// ML-KEM-768 key encapsulation (FIPS 203): the post-quantum half of hybrid direct-message
// handshakes. Keys travel in the standard's encodings: a 1,184-byte encapsulation key, a
// 2,400-byte decapsulation key (dk_pke || ek || H(ek) || z) and a 1,088-byte ciphertext.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/random.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

inline constexpr std::size_t kMlKem768EncapsKeySize = 1184;
inline constexpr std::size_t kMlKem768DecapsKeySize = 2400;
inline constexpr std::size_t kMlKem768CiphertextSize = 1088;
inline constexpr std::size_t kMlKem768SeedSize = 64;
inline constexpr std::size_t kMlKem768SharedSize = 32;

struct MlKem768KeyPair {
    SecretBytes decaps_key;  // 2,400 bytes
    Bytes encaps_key;        // 1,184 bytes
};

struct MlKem768Encapsulation {
    Bytes ciphertext;  // 1,088 bytes
    Secret<32> shared;
};

// Key generation from the 64-byte seed d || z. Deterministic: the same seed gives the same keys.
MlKem768KeyPair mlkem768_keygen(const Secret<64>& seed);
// The same from a seed held elsewhere; a seed of any length but 64 is BadLength.
PrimitiveResult<MlKem768KeyPair> mlkem768_keygen(ByteView seed);

// The encapsulation-key check: the right length and every coefficient below the modulus.
bool mlkem768_encaps_key_valid(ByteView encaps_key);

// Encapsulation with the caller's 32 bytes of randomness m. A key of the wrong length is
// BadLength; a key that fails the modulus check is BadPublicKey.
PrimitiveResult<MlKem768Encapsulation> mlkem768_encaps(ByteView encaps_key, const Secret<32>& m);
// Encapsulation with 32 bytes drawn from `random`.
PrimitiveResult<MlKem768Encapsulation> mlkem768_encaps(ByteView encaps_key, RandomSource& random);

// Decapsulation with implicit rejection: a well-formed ciphertext that was not made for this key
// gives a pseudorandom key derived from the key's secret z, never an error. A key or ciphertext
// of the wrong length is BadLength; a key whose embedded encapsulation key does not match its
// stored hash is BadPublicKey.
PrimitiveResult<Secret<32>> mlkem768_decaps(ByteView decaps_key, ByteView ciphertext);

}  // namespace velmora::crypto
