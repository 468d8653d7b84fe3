#include "platform/crypto/error.h"

namespace velmora::crypto {

std::string_view to_text(PrimitiveError e) {
    switch (e) {
        case PrimitiveError::BadLength:
            return "bad key, nonce or data length";
        case PrimitiveError::AuthFailed:
            return "authentication failed";
        case PrimitiveError::BadSignature:
            return "bad signature";
        case PrimitiveError::BadPublicKey:
            return "bad public key";
        case PrimitiveError::ZeroSharedSecret:
            return "all-zero shared secret";
        case PrimitiveError::TooLong:
            return "output too long";
        case PrimitiveError::Internal:
            return "crypto library failure";
    }
    return "crypto error";
}

}  // namespace velmora::crypto
