// The double ratchet that seals and opens every direct message of a pair. Four decisions the
// peer relies on: the handshake's ephemeral keys are the first ratchet keys; the responder may
// send before it has received (its first sending chain is the initiator's first receiving
// chain); the sending half of a ratchet step waits for the next send; and every receive works on
// a copy of the state that replaces it only when the message opens, so a refused message changes
// nothing.
//
// Skipped message keys live in one wiping buffer rather than one allocation each: a receive
// copies the whole state, and a copy then costs one allocation, not up to a thousand.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/random.h"
#include "base/secret.h"
#include "core/dm/error.h"
#include "wire/dm_frames.h"

namespace velmora::dm {

inline constexpr std::size_t kMaxSkippedKeys = 1000;
inline constexpr std::size_t kMaxRetiredChains = 64;
inline constexpr uint64_t kSkippedKeyLifetimeS = 604800;
// The caller's part of the associated data: the first 16 bytes of the pair scope identifier.
inline constexpr std::size_t kAdPrefixSize = 16;
inline constexpr std::size_t kAssociatedDataSize = kAdPrefixSize + 32 + 4 + 4;
// The AEAD's length limit: a plaintext of this many bytes or more is never sealed.
inline constexpr uint64_t kMaxPlaintext = (uint64_t{1} << 38) - 64;

struct SkippedKey {
    ByteArray<32> ratchet_key{};  // the peer's ratchet key of the chain it belongs to
    uint32_t number = 0;          // its message number on that chain
    uint64_t stored_at = 0;       // Unix seconds when it was derived
    ByteArray<32> message_key{};  // only ever inside a wiping buffer (SkippedKeys)
    VELMORA_RECORD(SkippedKey, ratchet_key, number, stored_at, message_key);
};
using SkippedKeys = std::vector<SkippedKey, SecureAllocator<SkippedKey>>;

struct RetiredChain {
    ByteArray<32> ratchet_key{};
    uint32_t final_count = 0;  // every message numbered below it was opened or skipped
    VELMORA_RECORD(RetiredChain, ratchet_key, final_count);
};
using RetiredChains = std::vector<RetiredChain, SecureAllocator<RetiredChain>>;

// Move-only; `clone` copies. Every key is wiped when the state is released.
struct RatchetState {
    Secret<32> root_key;
    std::optional<Secret<32>> send_secret;
    std::optional<ByteArray<32>> remote_key;
    std::optional<Secret<32>> send_chain;
    std::optional<Secret<32>> recv_chain;
    uint32_t send_count = 0;
    uint32_t recv_count = 0;
    uint32_t prev_send_count = 0;
    SkippedKeys skipped;
    RetiredChains retired;
    // Not stored: the public key of send_secret, computed once per sending key pair.
    ByteArray<32> send_public{};

    RatchetState() = default;
    RatchetState(RatchetState&&) noexcept = default;
    RatchetState& operator=(RatchetState&&) noexcept = default;
    RatchetState clone() const;
    // The stored fields (keys in constant time).
    friend bool operator==(const RatchetState& a, const RatchetState& b);
};

// Why a stored state is refused: each breaks what the send path relies on.
bool ratchet_state_sound(const RatchetState& s);

struct RatchetHeader {
    ByteArray<32> ratchet_key{};
    uint32_t prev_chain_len = 0;
    uint32_t message_number = 0;
    friend bool operator==(const RatchetHeader&, const RatchetHeader&) = default;
};

struct SealedMessage {
    RatchetHeader header;
    Bytes ciphertext;  // plaintext length + 16
};

// The Sealed frame that carries a sealed message on the peer protocol, and back.
wire::DmSealed to_sealed_frame(SealedMessage m);
SealedMessage from_sealed_frame(wire::DmSealed f);

// The caller's bytes, then the header with its counters big-endian.
Bytes ratchet_associated_data(ByteView prefix, const RatchetHeader& h);

// The send path's refusals of a state it cannot use; states made by this module only reach
// the first (after 4,294,967,295 messages on one chain) and the plaintext limit.
enum class RatchetSendError : uint8_t {
    ChainExhausted,     // "DM sending chain exhausted"
    PlaintextTooLarge,  // "DM plaintext exceeds AEAD limit"
    InvalidRemoteKey,   // "invalid remote ratchet key"
};
std::string_view to_text(RatchetSendError e) noexcept;

// Wipes `root`. Decrypt when the responder's key gives an all-zero X25519 output.
std::expected<RatchetState, RatchetError> ratchet_start_initiator(
    Secret<32>& root, const ByteArray<32>& responder_key, RandomSource& rng);
// Wipes `root`; `own_secret` is copied (it is the responder's handshake ephemeral secret).
RatchetState ratchet_start_responder(Secret<32>& root, const Secret<32>& own_secret);

std::expected<SealedMessage, RatchetSendError> ratchet_encrypt(RatchetState& s, ByteView plaintext,
                                                               ByteView ad, RandomSource& rng);

// Opens on a copy of `s`, which replaces `s` only on success.
std::expected<SecretBytes, RatchetError> ratchet_decrypt(RatchetState& s, const RatchetHeader& h,
                                                         ByteView ciphertext, ByteView ad,
                                                         uint64_t now);

// Derives and keeps the message keys of the receiving chain up to `target`.
std::expected<void, RatchetError> skip_message_keys(RatchetState& s, uint32_t target, uint64_t now);

// Zeroes every key, counter and list entry and empties both lists.
void wipe_ratchet(RatchetState& s);

}  // namespace velmora::dm

namespace velmora {

// The stored form: fields in declaration order. A state the send path could not use is refused
// on reading (a sending chain without its secret, neither a sending chain nor a remote key, more
// than 1,000 skipped keys or 64 retired chains).
template <>
struct Codec<dm::RatchetState> {
    template <class W>
    static void write(W& w, const dm::RatchetState& s) {
        w.write(s.root_key);
        w.write(s.send_secret);
        w.write(s.remote_key);
        w.write(s.send_chain);
        w.write(s.recv_chain);
        w.write(s.send_count);
        w.write(s.recv_count);
        w.write(s.prev_send_count);
        w.write(s.skipped);
        w.write(s.retired);
    }
    static bool read(Reader& r, dm::RatchetState& s);
};

}  // namespace velmora
