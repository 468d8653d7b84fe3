// The error of the primitive wrappers.
#pragma once

#include <expected>
#include <string_view>

namespace velmora::crypto {

enum class PrimitiveError {
    BadLength,         // a key, nonce, tag or output length the primitive does not take
    AuthFailed,        // an AEAD tag or MAC that does not match
    BadSignature,      // a signature that does not verify (or is not canonical)
    BadPublicKey,      // a public key that is not a valid point, or of small order
    ZeroSharedSecret,  // an X25519 result of all zeros (a low-order peer key)
    TooLong,           // an output longer than the primitive can give
    Internal,          // the underlying library refused for another reason
};

std::string_view to_text(PrimitiveError e);

template <class T>
using PrimitiveResult = std::expected<T, PrimitiveError>;

}  // namespace velmora::crypto
