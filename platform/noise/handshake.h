// The Noise handshake state machine, driven by the pattern tables, and the transport state it
// ends in. Suite: 25519, ChaChaPoly, BLAKE2s.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/noise/cipher_state.h"
#include "platform/noise/dh.h"
#include "platform/noise/error.h"
#include "platform/noise/pattern.h"

namespace velmora::noise {

enum class Role { Initiator, Responder };

struct HandshakeConfig {
    std::string protocol_name;  // e.g. "Noise_IK_25519_ChaChaPoly_BLAKE2s"
    Role role = Role::Initiator;
    Bytes prologue;
    std::optional<PrivateKey> local_static;
    // A pinned ephemeral private key: taken by the "e" token instead of a draw from `rng`.
    std::optional<PrivateKey> local_ephemeral;
    // The peer's static key when the pattern has it known beforehand (IK, NK); otherwise unused:
    // the peer then sends its key in the handshake, and the caller checks what it learned.
    std::optional<PublicKey> remote_static;
    // Pre-shared keys in the order of the pattern's psk tokens.
    std::vector<Secret<kKeySize>> psks;
    std::shared_ptr<Dh> dh;             // null: X25519Dh
    std::shared_ptr<RandomSource> rng;  // null: no source; an ephemeral must then be pinned
};

// The two keys of Split, in Split order: k1 seals initiator to responder, k2 the other way.
struct SplitKeys {
    Secret<kKeySize> k1;
    Secret<kKeySize> k2;
};

struct TransportState {
    CipherState send;
    CipherState receive;
    ByteArray<kHashSize> handshake_hash{};
    std::optional<PublicKey> remote_static;
};

class HandshakeState {
  public:
    // Checks the protocol name and that every key the pattern needs of this role is present.
    static NoiseResult<HandshakeState> create(HandshakeConfig config);

    HandshakeState(HandshakeState&&) noexcept;
    HandshakeState& operator=(HandshakeState&&) noexcept;
    ~HandshakeState();

    // The next message of this side with `payload` inside. On any failure the state is as
    // before the call.
    NoiseResult<Bytes> write_message(ByteView payload);
    // Reads the peer's next message and returns its payload. On any failure (a tampered or
    // truncated message) the state is as before the call, so a good message can still follow.
    NoiseResult<SecretBytes> read_message(ByteView message);

    Role role() const;
    const HandshakePattern& pattern() const;
    const std::string& protocol_name() const;
    // True when it is this side's turn to write.
    bool is_my_turn() const;
    bool is_finished() const;
    // h: the transcript hash so far; after the last message, the handshake hash.
    const ByteArray<kHashSize>& handshake_hash() const;
    std::optional<PublicKey> remote_static() const;
    std::optional<PublicKey> remote_ephemeral() const;
    std::optional<PublicKey> local_ephemeral() const;

    // After the last message.
    NoiseResult<SplitKeys> split() const;
    // After the last message: the two directions of this side. In a one-way pattern the
    // responder's sending and the initiator's receiving cipher have no key.
    NoiseResult<TransportState> transport() const;

    struct State;  // opaque

  private:
    explicit HandshakeState(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace velmora::noise
