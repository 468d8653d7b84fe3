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
    Tree = 3,         // a ratchet tree or update path that does not hold together
    InvalidLeaf = 4,  // a leaf node refused; the code is its LeafError
    SecretTree = 5,   // a message key the secret tree cannot give
};

// Why a structure did not decode (or encode).
enum class DecodeError : uint16_t {
    Truncated = 0,         // the input ends inside a field
    NonMinimalLength = 1,  // a length prefix written longer than needed
    LongLengthForm = 2,    // the 8-byte length prefix form
    LengthTooLarge = 3,    // a length beyond what the remaining input holds
    BadPresence = 4,       // an optional's presence byte other than 0 or 1
    TrailingBytes = 5,     // bytes left after a structure that must fill its input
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
    NoProgress = 18,   // a list element that consumed nothing
    Unencodable = 19,  // a value too long for its length prefix (encoding only)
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

enum class TreeError : uint16_t {
    ParentHash = 0,      // a parent-hash chain that does not hold
    TreeHash = 1,        // a tree hash other than the expected one
    UnmergedLeaves = 2,  // an unmerged leaf that is blank or not below its parent
    DuplicateKey = 3,    // an encryption or signature key used twice
    Malformed = 4,       // a node of the wrong type at its position, or no leaf at all
    NoSuchLeaf = 5,      // a leaf index outside the tree, or a blank leaf where a member is due
    PathMismatch = 6,    // an update path whose shape or keys do not fit the tree
};

enum class LeafError : uint16_t {
    Signature = 0,
    Lifetime = 1,               // a key-package lifetime that does not cover `now`
    UnsupportedExtension = 2,   // an extension the leaf's capabilities do not list
    UnsupportedCredential = 3,  // a credential type some member does not support
    CipherSuite = 4,            // a signature key the suite's scheme refuses
};

enum class SecretTreeError : uint16_t {
    KeyAlreadyUsed = 0,    // the generation was used and its key deleted
    GenerationTooOld = 1,  // the generation lies behind the kept window
    GenerationTooFar = 2,  // the generation lies beyond the maximum forward distance
    NoSuchLeaf = 3,
};

std::string_view name(DecodeError e);
std::string_view name(CryptoError e);
std::string_view name(RandError e);
std::string_view name(TreeError e);
std::string_view name(LeafError e);
std::string_view name(SecretTreeError e);

struct Error {
    ErrorKind kind = ErrorKind::Decode;
    uint16_t code = 0;

    static Error decode(DecodeError e) { return {ErrorKind::Decode, static_cast<uint16_t>(e)}; }
    static Error crypto(CryptoError e) { return {ErrorKind::Crypto, static_cast<uint16_t>(e)}; }
    static Error rand(RandError e) { return {ErrorKind::Rand, static_cast<uint16_t>(e)}; }
    static Error tree(TreeError e) { return {ErrorKind::Tree, static_cast<uint16_t>(e)}; }
    static Error leaf(LeafError e) { return {ErrorKind::InvalidLeaf, static_cast<uint16_t>(e)}; }
    static Error secret_tree(SecretTreeError e) {
        return {ErrorKind::SecretTree, static_cast<uint16_t>(e)};
    }

    bool is(DecodeError e) const { return *this == decode(e); }
    bool is(CryptoError e) const { return *this == crypto(e); }
    bool is(RandError e) const { return *this == rand(e); }
    bool is(TreeError e) const { return *this == tree(e); }
    bool is(LeafError e) const { return *this == leaf(e); }
    bool is(SecretTreeError e) const { return *this == secret_tree(e); }

    // "mls decode: Truncated", "mls crypto: InvalidSignature", "mls rand: LockPoisoned",
    // "mls tree: ParentHash", "mls invalid leaf: Lifetime", "mls secret tree: KeyAlreadyUsed".
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace velmora::mls
