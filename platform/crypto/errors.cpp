#include "platform/crypto/error.h"

namespace velmora::crypto {

std::string_view to_text(CryptoError e) {
    switch (e) {
        case CryptoError::BadLength: return "bad key, nonce or data length";
        case CryptoError::AuthFailed: return "authentication failed";
        case CryptoError::BadSignature: return "bad signature";
        case CryptoError::BadPublicKey: return "bad public key";
        case CryptoError::ZeroSharedSecret: return "all-zero shared secret";
        case CryptoError::TooLong: return "output too long";
        case CryptoError::Internal: return "crypto library failure";
    }
    return "crypto error";
}

}  // namespace velmora::crypto
