// The key schedule between a finished Noise handshake and the key that seals one direct message:
// the handshake split into a ratchet root and a pair secret (classic, or hybrid with the KEM's
// shared secret), the start of a ratchet, its root and chain steps and the per-message AEAD key
// and nonce. Every label is an ASCII string used literally; HKDF is HKDF-SHA256 and the zero salt
// is 32 zero bytes. Every intermediate key is wiped once used.
#pragma once

#include <array>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/dm/error.h"
#include "platform/noise/handshake.h"

namespace velmora::dm {

inline constexpr std::string_view kLabelRoot = "velmora/dm/dr-root/v1";
inline constexpr std::string_view kLabelPairSecret = "velmora/dm/pair-secret/v1";
inline constexpr std::string_view kLabelRootHybrid = "velmora/dm/dr-root/v2";
inline constexpr std::string_view kLabelPairSecretHybrid = "velmora/dm/pair-secret/v2";
inline constexpr std::string_view kLabelDhRoot = "velmora/dm/dh-root/v1";
inline constexpr std::string_view kLabelFirstChain = "velmora/dm/initial-responder/v1";
inline constexpr std::string_view kLabelRatchetRoot = "velmora/dm/ratchet-root/v1";
inline constexpr std::string_view kLabelMessage = "velmora/dm/message/v1";

struct HandshakeSecrets {
    bool hybrid = false;  // a post-quantum secret took part
    Secret<32> root;
    Secret<32> pair_secret;
};

struct RatchetStart {
    Secret<32> dh_root;
    Secret<32> first_chain;
};

struct RootStep {
    Secret<32> root_key;
    Secret<32> chain_key;
};

struct ChainStep {
    Secret<32> chain_key;
    Secret<32> message_key;
};

struct MessageKeys {
    Secret<32> key;
    Secret<12> nonce;
};

// Of a finished handshake whose hash is 32 bytes; otherwise Handshake.
DmResult<HandshakeSecrets> split_handshake(const noise::HandshakeState& hs, const Secret<32>* pq);

HandshakeSecrets derive_handshake_secrets(const ByteArray<32>& h, const Secret<32>& k1,
                                          const Secret<32>& k2, const Secret<32>* pq);

// Wipes `root`.
RatchetStart derive_ratchet_start(Secret<32>& root);

RootStep root_step(const Secret<32>& root_key, const Secret<32>& dh_output);

// Not HKDF: HMAC-SHA256 over the byte 0x02 (next chain key) and 0x01 (message key).
ChainStep chain_step(const Secret<32>& chain_key);

MessageKeys message_keys(const Secret<32>& message_key);

struct InventoryEntry {
    std::string_view name;
    std::string_view value;
};

struct RatchetInventory {
    std::array<InventoryEntry, 4> primitives;  // (step name, primitive)
    std::array<InventoryEntry, 8> labels;      // (purpose, label)
};

RatchetInventory ratchet_crypto_inventory();

}  // namespace velmora::dm
