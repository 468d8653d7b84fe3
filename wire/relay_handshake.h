// The Noise NK handshake with a relay: the client credential and its proof, the init datagram
// (with or without a cookie), the classification of handshake-layer datagrams, and the opening
// of a session from the relay's answer. The one random value, the ephemeral key, comes from the
// environment's random source; the Noise library gets a source it must never draw from.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/random.h"
#include "platform/noise/dh.h"
#include "platform/noise/handshake.h"
#include "wire/relay_session.h"

namespace velmora::wire {

inline constexpr std::string_view kRelayProtocol = "Noise_NK_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view kRelayPrologue = "velmora-relay/1";
inline constexpr uint8_t kRelayHandshakeLayer = 0x20;
inline constexpr std::size_t kRelayMessage1Size = 1152;
inline constexpr std::size_t kRelayProofPlaintext = 1104;
inline constexpr std::size_t kRelayResponsePlaintextMax = 778;
inline constexpr std::size_t kRelayCredentialMax = 32;

// ---- Handshake-layer datagrams ----

struct HandshakeInitMsg {
    std::optional<ByteArray<16>> cookie;
    ByteView message;  // 1,152 bytes
};
struct HandshakeResponseMsg {
    ByteArray<4> session_id{};
    ByteView message;
};
struct CookieMsg {
    ByteArray<16> cookie{};
};
struct RefusalMsg {
    uint8_t code = 0;  // 1 to 4
};
// Types 4, 5, 7 and 9: relay-client messages this layer only names.
struct OtherHandshakeMsg {
    uint8_t type = 0;
    ByteView body;  // after the two header bytes
};
using HandshakeDatagram =
    std::variant<HandshakeInitMsg, HandshakeResponseMsg, CookieMsg, RefusalMsg, OtherHandshakeMsg>;

WireResult<HandshakeDatagram> relay_handshake_datagram_decode(ByteView datagram);

// The relay views' name of a refusal code: code n is value n - 1 of "unknownReleaseKey",
// "retiredRelease", "invalidProof", "noManifest". Empty for a code outside 1 to 4.
std::string_view relay_refusal_name(uint8_t code);

// ---- Credential and proof ----

struct ClientCredential {
    std::string version;  // a semantic version of 1 to 32 bytes
    crypto::Ed25519KeyPair key;
};

// On a refusal the signing key is dropped (and wiped with it).
WireResult<ClientCredential> make_client_credential(std::string_view version,
                                                    crypto::Ed25519KeyPair key);

struct ClientProof {
    Bytes credential;
    crypto::Ed25519Public public_key{};
    crypto::Ed25519Signature signature{};
};

// The handshake hash right after the node's ephemeral key is mixed in.
ByteArray<32> relay_handshake_hash(const ByteArray<32>& relay_static,
                                   const ByteArray<32>& ephemeral);
ClientProof relay_client_proof(const ClientCredential& credential, const ByteArray<32>& h);

// ---- Crypto plumbing ----

// Holds the one ephemeral private key of a handshake until the Noise library takes it.
class EphemeralSlot {
  public:
    explicit EphemeralSlot(Secret<32> key) : key_(std::move(key)) {}
    // Empties the slot; a second take stops the process.
    Secret<32> take();

  private:
    std::mutex mu_;
    std::optional<Secret<32>> key_;
};

struct RelayEphemeral {
    std::shared_ptr<EphemeralSlot> slot;
    ByteArray<32> public_key{};
};
RelayEphemeral relay_ephemeral_keypair(RandomSource& rng);

// The Diffie-Hellman object handed to the Noise library: key generation takes the pinned
// ephemeral out of its slot; an all-zero agreement is refused.
class PinnedDh final : public noise::Dh {
  public:
    explicit PinnedDh(std::shared_ptr<EphemeralSlot> slot) : slot_(std::move(slot)) {}
    noise::KeyPair generate(RandomSource& rng) override;
    noise::PublicKey public_key(const noise::PrivateKey& secret) override;
    noise::NoiseResult<Secret<32>> dh(const noise::PrivateKey& secret,
                                      const noise::PublicKey& peer) override;

  private:
    std::shared_ptr<EphemeralSlot> slot_;
};

// ---- Handshake ----

struct PendingRelayHandshake {
    noise::HandshakeState state;
    Bytes message1;
    Bytes credential;
    crypto::Ed25519Public credential_key{};
    RelayDescriptor descriptor;
};

struct RelayHandshakeStart {
    PendingRelayHandshake pending;
    Bytes datagram;
};

WireResult<RelayHandshakeStart> relay_session_handshake(const RelayDescriptor& descriptor,
                                                        const ClientCredential& credential,
                                                        const std::optional<ByteArray<16>>& cookie,
                                                        RandomSource& rng);
Bytes relay_handshake_retry(const PendingRelayHandshake& pending, const ByteArray<16>& cookie);

struct RelayOpenError {
    enum class Kind : uint8_t { Wire, Refused, Noise };
    Kind kind = Kind::Wire;
    WireError error;   // Wire and Noise
    uint8_t code = 0;  // Refused: 1 to 4
    static RelayOpenError wire(WireError e) { return {Kind::Wire, std::move(e), 0}; }
    static RelayOpenError refused(uint8_t c) { return {Kind::Refused, {}, c}; }
    static RelayOpenError noise(WireError e) { return {Kind::Noise, std::move(e), 0}; }
    friend bool operator==(const RelayOpenError&, const RelayOpenError&) = default;
};

// The descriptor in the relay's answer is checked against the build's trust roots and `now`.
std::expected<RelaySession, RelayOpenError> relay_session_open(PendingRelayHandshake pending,
                                                               ByteView datagram, uint64_t now,
                                                               const TrustRoots& roots);

}  // namespace velmora::wire
