// The birth of a Ghost's identity from a fresh seed, the recovery phrase that writes the seed
// down, the wire-revision labels and the names of the vault row kinds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/random.h"
#include "base/secret.h"

namespace velmora::identity {

inline constexpr std::string_view kGhostRootLabel = "velmora/ghost/v2/root";
inline constexpr std::string_view kGhostEd25519Label = "velmora/ghost/v2/ed25519";
inline constexpr std::string_view kGhostX25519Label = "velmora/ghost/v2/x25519";

// The Ghost's key material: the seed itself, then the keys derived from it.
struct GhostKeys {
    Secret<32> seed;
    Secret<32> root;     // from the seed
    Secret<32> ed25519;  // signing key seed, from the root
    Secret<32> x25519;   // key-agreement secret, from the root
};

GhostKeys derive_ghost_keys(const Secret<32>& seed);

// The 24 English BIP-39 words of the seed, joined by single spaces. The phrase is the seed in
// another form, so it lives only in wiped memory.
SecretString recovery_phrase(const Secret<32>& seed);

struct NewIdentity {
    GhostKeys keys;
    SecretString phrase;
};

// Draws the seed from `random` (the environment's keystream in the node).
NewIdentity new_identity_seed(RandomSource& random);

// "velmora/{n}" for n from `highest` down to `lowest`; empty when lowest > highest.
std::vector<std::string> revision_labels(uint16_t lowest, uint16_t highest);
inline constexpr uint16_t kNewestRevision = 35;

}  // namespace velmora::identity
