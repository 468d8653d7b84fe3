// Handshake patterns as tables of tokens, and the protocol names built from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/noise/error.h"

namespace velmora::noise {

enum class Token : uint8_t { E, S, EE, ES, SE, SS, Psk };

struct HandshakePattern {
    std::string name;                          // with its modifiers, e.g. "XXpsk0"
    std::vector<Token> initiator_pre;          // tokens of the initiator's pre-message (e, s)
    std::vector<Token> responder_pre;          // tokens of the responder's pre-message
    std::vector<std::vector<Token>> messages;  // alternating, the first from the initiator
    bool one_way = false;  // N, K, X and their psk forms: only the initiator sends
    bool has_psk = false;

    bool from_initiator(std::size_t message) const { return message % 2 == 0; }
};

// A fundamental, one-way or deferred pattern, optionally with psk modifiers ("XXpsk0",
// "NNpsk0+psk2"). UnsupportedProtocol for anything else.
NoiseResult<HandshakePattern> find_pattern(std::string_view name);

// The base pattern names this build knows, in table order.
std::vector<std::string_view> known_patterns();

// "Noise_<pattern>_25519_ChaChaPoly_BLAKE2s": the only suite this build runs.
NoiseResult<HandshakePattern> parse_protocol_name(std::string_view protocol_name);

}  // namespace velmora::noise
