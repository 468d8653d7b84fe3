#include "platform/mls/error.h"

#include <array>

namespace velmora::mls {

namespace {

constexpr std::array<std::string_view, 20> kDecodeNames = {
    "Truncated",           "NonMinimalLength",      "LongLengthForm",
    "LengthTooLarge",      "BadPresence",           "TrailingBytes",
    "UnknownVersion",      "UnknownWireFormat",     "UnknownCipherSuite",
    "UnknownSenderType",   "UnknownContentType",    "UnknownCredentialType",
    "UnknownProposalType", "UnknownLeafNodeSource", "UnknownNodeType",
    "UnknownPskType",      "UnknownPskUsage",       "UnknownProposalOrRefType",
    "NoProgress",          "Unencodable",
};

constexpr std::array<std::string_view, kCryptoErrorCount> kCryptoNames = {
    "CryptoLibraryError",
    "AeadDecryptionError",
    "HpkeDecryptionError",
    "HpkeEncryptionError",
    "UnsupportedSignatureScheme",
    "KdfLabelTooLarge",
    "KdfSerializationError",
    "HkdfOutputLengthInvalid",
    "InsufficientRandomness",
    "InvalidSignature",
    "UnsupportedAeadAlgorithm",
    "UnsupportedKdf",
    "InvalidLength",
    "UnsupportedHashAlgorithm",
    "SignatureEncodingError",
    "SignatureDecodingError",
    "SenderSetupError",
    "ReceiverSetupError",
    "ExporterError",
    "UnsupportedCiphersuite",
    "TlsSerializationError",
    "TooMuchData",
    "SigningError",
    "InvalidPublicKey",
};

constexpr std::array<std::string_view, 2> kRandNames = {"LockPoisoned", "NotEnoughRandomness"};

constexpr std::array<std::string_view, 7> kTreeNames = {
    "ParentHash", "TreeHash",   "UnmergedLeaves", "DuplicateKey",
    "Malformed",  "NoSuchLeaf", "PathMismatch",
};

constexpr std::array<std::string_view, 5> kLeafNames = {
    "Signature", "Lifetime", "UnsupportedExtension", "UnsupportedCredential", "CipherSuite",
};

constexpr std::array<std::string_view, 4> kSecretTreeNames = {
    "KeyAlreadyUsed",
    "GenerationTooOld",
    "GenerationTooFar",
    "NoSuchLeaf",
};

template <std::size_t N>
std::string_view lookup(const std::array<std::string_view, N>& table, uint16_t code) {
    return code < N ? table[code] : std::string_view("Unknown");
}

}  // namespace

std::string_view name(DecodeError e) {
    return lookup(kDecodeNames, static_cast<uint16_t>(e));
}
std::string_view name(CryptoError e) {
    return lookup(kCryptoNames, static_cast<uint16_t>(e));
}
std::string_view name(RandError e) {
    return lookup(kRandNames, static_cast<uint16_t>(e));
}
std::string_view name(TreeError e) {
    return lookup(kTreeNames, static_cast<uint16_t>(e));
}
std::string_view name(LeafError e) {
    return lookup(kLeafNames, static_cast<uint16_t>(e));
}
std::string_view name(SecretTreeError e) {
    return lookup(kSecretTreeNames, static_cast<uint16_t>(e));
}

std::string Error::text() const {
    std::string out;
    switch (kind) {
        case ErrorKind::Decode:
            out = "mls decode: ";
            out += lookup(kDecodeNames, code);
            break;
        case ErrorKind::Crypto:
            out = "mls crypto: ";
            out += lookup(kCryptoNames, code);
            break;
        case ErrorKind::Rand:
            out = "mls rand: ";
            out += lookup(kRandNames, code);
            break;
        case ErrorKind::Tree:
            out = "mls tree: ";
            out += lookup(kTreeNames, code);
            break;
        case ErrorKind::InvalidLeaf:
            out = "mls invalid leaf: ";
            out += lookup(kLeafNames, code);
            break;
        case ErrorKind::SecretTree:
            out = "mls secret tree: ";
            out += lookup(kSecretTreeNames, code);
            break;
        default:
            out = "mls error";
            break;
    }
    return out;
}

}  // namespace velmora::mls
