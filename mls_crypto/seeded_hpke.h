// HPKE sealing whose only randomness is a keystream seeded by the caller: every seal of the
// provider runs on a fresh RFC 8439 ChaCha20 keystream (key = a 32-byte seed drawn from the
// provider's random source, nonce = 12 zero bytes, block counter from 0), so a provider built
// from a given seed performs the same encryptions byte for byte. The ephemeral key pair is
// DeriveKeyPair over the first 32 keystream bytes.
//
// A keystream serves exactly one seal and is wiped afterwards. Seeding with another length than
// 32 bytes or drawing from an unseeded keystream are broken invariants that stop the process.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/crypto.h"

namespace velmora::mls_crypto {

struct HpkeKeystream {
    bool seeded = false;
    Secret<32> key;
    uint64_t next_block = 0;  // RFC 8439 block counter of the next block to generate
    Secret<64> block;         // the current block
    uint8_t position = 0;     // bytes of `block` already used; 0 also means none buffered

    // True when unseeded and every state byte is zero.
    bool is_clear() const;
};

void seed_hpke_keystream(HpkeKeystream& ks, ByteView seed);
void draw_seeded_hpke_bytes(HpkeKeystream& ks, MutByteView out);
void clear_hpke_keystream(HpkeKeystream& ks);

// SealBase with the ephemeral key from the keystream; the keystream is cleared on every path.
// Supports DHKEM(X25519, HKDF-SHA256) with HKDF-SHA256 and AEAD 1 or 3.
mls::CryptoValue<mls::HpkeCiphertext> seeded_hpke_seal(HpkeKeystream& ks,
                                                       const mls::HpkeConfig& config,
                                                       ByteView public_key, ByteView info,
                                                       ByteView aad, ByteView plaintext);

}  // namespace velmora::mls_crypto
