// Ed25519 signatures (RFC 8032) with strict verification.
#pragma once

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"

namespace velmora::crypto {

using Ed25519Public = ByteArray<32>;
using Ed25519Signature = ByteArray<64>;

struct Ed25519KeyPair {
    Secret<32> seed;
    Ed25519Public public_key;
};

Ed25519KeyPair ed25519_from_seed(const Secret<32>& seed);
Ed25519KeyPair ed25519_generate();
Ed25519Signature ed25519_sign(const Ed25519KeyPair& key, ByteView message);
// Strict: S must be canonical (below the group order), A and R must not be of small order, and
// A must be a canonical point encoding. A signature of any length other than 64 fails.
bool ed25519_verify(const Ed25519Public& key, ByteView message, ByteView signature);
// Strict check of a public key alone: a canonical encoding of a curve point that is not of small
// order and lies in the prime-order subgroup. Mixed-order points (a prime-order point plus a
// torsion component) are refused too: no key made from a seed is one.
bool ed25519_public_key_ok(const Ed25519Public& key);
// The X25519 form of an Ed25519 key pair's secret and public key (birational map).
PrimitiveResult<ByteArray<32>> ed25519_public_to_x25519(const Ed25519Public& key);
Secret<32> ed25519_seed_to_x25519(const Secret<32>& seed);

}  // namespace velmora::crypto
