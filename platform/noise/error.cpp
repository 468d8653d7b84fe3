#include "platform/noise/error.h"

namespace velmora::noise {

std::string_view to_text(NoiseError e) {
    switch (e) {
        case NoiseError::UnsupportedProtocol:
            return "unsupported Noise protocol";
        case NoiseError::MissingKey:
            return "Noise key missing";
        case NoiseError::WrongTurn:
            return "Noise message out of turn";
        case NoiseError::Unfinished:
            return "Noise handshake not finished";
        case NoiseError::TooShort:
            return "Noise message too short";
        case NoiseError::TooLong:
            return "Noise message too long";
        case NoiseError::DecryptFailed:
            return "Noise decryption failed";
        case NoiseError::DhFailed:
            return "Noise Diffie-Hellman rejected";
        case NoiseError::NonceExhausted:
            return "Noise nonce exhausted";
    }
    return "Noise error";
}

}  // namespace velmora::noise
