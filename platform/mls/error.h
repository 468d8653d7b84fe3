// The one error type of the group-messaging library: a kind, a detail code within the kind and a
// stable display text. The group layer passes the text on verbatim, so the texts never change.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::mls {

enum class ErrorKind : uint8_t {
    Decode = 0,
    Crypto = 1,
    Rand = 2,
};

// Why a structure did not decode (or encode).
enum class DecodeError : uint16_t {
    Truncated = 0,          // the input ends inside a field
    NonMinimalLength = 1,   // a length prefix written longer than needed
    LongLengthForm = 2,     // the 8-byte length prefix form
    LengthTooLarge = 3,     // a length beyond what the remaining input holds
    BadPresence = 4,        // an optional's presence byte other than 0 or 1
    TrailingBytes = 5,      // bytes left after a structure that must fill its input
    UnknownVersion = 6,
    UnknownWireFormat = 7,
    UnknownCipherSuite = 8,
    UnknownSenderType = 9,
    UnknownContentType = 10,
    UnknownCredentialType = 11,
    UnknownProposalType = 12,
    UnknownLeafNodeSource = 13,
    UnknownNodeType = 14,
    UnknownPskType = 15,
    UnknownPskUsage = 16,
    UnknownProposalOrRefType = 17,
    NoProgress = 18,        // a list element that consumed nothing
    Unencodable = 19,       // a value too long for its length prefix (encoding only)
};

// The provider's error values, in the order of the provider interface.
enum class CryptoError : uint16_t {
    CryptoLibraryError = 0,
    AeadDecryptionError,
    HpkeDecryptionError,
    HpkeEncryptionError,
    UnsupportedSignatureScheme,
    KdfLabelTooLarge,
    KdfSerializationError,
    HkdfOutputLengthInvalid,
    InsufficientRandomness,
    InvalidSignature,
    UnsupportedAeadAlgorithm,
    UnsupportedKdf,
    InvalidLength,
    UnsupportedHashAlgorithm,
    SignatureEncodingError,
    SignatureDecodingError,
    SenderSetupError,
    ReceiverSetupError,
    ExporterError,
    UnsupportedCiphersuite,
    TlsSerializationError,
    TooMuchData,
    SigningError,
    InvalidPublicKey,
};
inline constexpr uint16_t kCryptoErrorCount = 24;

enum class RandError : uint16_t {
    LockPoisoned = 0,
    NotEnoughRandomness = 1,
};

std::string_view name(DecodeError e);
std::string_view name(CryptoError e);
std::string_view name(RandError e);

struct Error {
    ErrorKind kind = ErrorKind::Decode;
    uint16_t code = 0;

    static Error decode(DecodeError e) { return {ErrorKind::Decode, static_cast<uint16_t>(e)}; }
    static Error crypto(CryptoError e) { return {ErrorKind::Crypto, static_cast<uint16_t>(e)}; }
    static Error rand(RandError e) { return {ErrorKind::Rand, static_cast<uint16_t>(e)}; }

    bool is(DecodeError e) const { return *this == decode(e); }
    bool is(CryptoError e) const { return *this == crypto(e); }
    bool is(RandError e) const { return *this == rand(e); }

    // "mls decode: Truncated", "mls crypto: InvalidSignature", "mls rand: LockPoisoned".
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace velmora::mls
