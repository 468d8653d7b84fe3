// The error of the Noise protocol framework, and the sizes every part of it shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace velmora::noise {

inline constexpr std::size_t kKeySize = 32;   // cipher keys and pre-shared keys
inline constexpr std::size_t kHashSize = 32;  // BLAKE2s output: h, ck
inline constexpr std::size_t kDhSize = 32;    // X25519 public keys and shared secrets
inline constexpr std::size_t kTagSize = 16;   // ChaChaPoly tag
// The largest Noise message, handshake or transport, tag included.
inline constexpr std::size_t kMaxMessageSize = 65535;
// The one nonce value a cipher never seals or opens with: it is kept for rekeying.
inline constexpr uint64_t kReservedNonce = UINT64_MAX;

enum class NoiseError {
    UnsupportedProtocol,  // a protocol name, pattern or modifier this build does not run
    MissingKey,           // a key the pattern needs, pre-shared keys that do not match its psk
                          // tokens, no ephemeral to take, or a cipher without a key
    WrongTurn,            // a write or read out of turn, or after the last handshake message
    Unfinished,           // Split or transport asked for before the handshake has ended
    TooShort,             // a message shorter than its keys and tag
    TooLong,              // a message over 65,535 bytes
    DecryptFailed,        // a tag that does not verify
    DhFailed,             // a Diffie-Hellman result refused (a low-order peer key)
    NonceExhausted,       // the counter reached 2^64 - 1
};

std::string_view to_text(NoiseError e);

template <class T>
using NoiseResult = std::expected<T, NoiseError>;

}  // namespace velmora::noise
