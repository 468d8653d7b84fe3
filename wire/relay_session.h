// The session with a relay after its handshake: transport datagrams sealed with the session's
// Noise ciphers, a send counter that never repeats and a 1,024-message replay window.
#pragma once
#include <array>
#include <cstdint>

#include "platform/noise/cipher_state.h"
#include "wire/relay_descriptor.h"

namespace velmora::wire {

// The relay code's error for a failed Noise step: key agreement and decryption keep their own
// kinds.
WireErrorKind noise_kind(noise::NoiseError e);

inline constexpr uint8_t kRelayTransportKind = 0x21;
inline constexpr std::size_t kRelayTransportHeader = 13;
inline constexpr std::size_t kRelayTransportOverhead = 29;  // header and tag
inline constexpr std::size_t kRelayDatagramMax = 1200;
inline constexpr uint64_t kReplayWindow = 1024;

struct ReplayWindow {
    bool started = false;
    uint64_t highest = 0;
    std::array<uint64_t, 16> bits{};  // bit i stands for counter highest - i
    friend bool operator==(const ReplayWindow&, const ReplayWindow&) = default;
};

struct RelaySession {
    noise::CipherState send;     // node to relay
    noise::CipherState receive;  // relay to node
    ByteArray<4> session_id{};
    uint64_t send_counter = 0;
    bool exhausted = false;
    ReplayWindow window;
    // What the handshake learned.
    RelayDescriptor descriptor;
    uint64_t handshake_time = 0;
    uint64_t cert_not_after = 0;
    uint64_t relay_clock = 0;
    Bytes credential;  // the credential bytes (the client's version text)
    crypto::Ed25519Public credential_key{};
};

WireResult<Bytes> relay_transport_seal(RelaySession& s, ByteView message);
WireResult<Bytes> relay_transport_open(RelaySession& s, ByteView datagram);

}  // namespace velmora::wire
