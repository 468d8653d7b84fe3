// The one error type of the group-messaging library: a kind, a detail code within the kind and a
// stable display text. The group layer passes the text on verbatim, so the texts never change.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::mls {

enum class ErrorKind : uint8_t {
    Decode = 0,
    Crypto = 1,
    Rand = 2,
    Tree = 3,         // a ratchet tree or update path that does not hold together
    InvalidLeaf = 4,  // a leaf node refused; the code is its LeafError
    SecretTree = 5,   // a message key the secret tree cannot give
    KeyPackage = 6,   // a KeyPackage refused by its validation; the code is its KeyPackageError
    Framing = 7,      // a message that does not open or verify in this group
    Proposal = 8,     // a proposal that cannot apply to the group
    Commit = 9,       // a commit whose shape (path, extensions, signer) is refused
    Welcome = 10,     // a Welcome this member cannot join from
    State = 11,       // an operation the group's state does not allow now
    Storage = 12,     // the storage's own failure: its code, and its text in `detail`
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

// One row per refusal of a KeyPackage's validation.
enum class KeyPackageError : uint16_t {
    LifetimeNotValid = 0,        // the leaf's lifetime does not cover `now`
    LifetimeMissing = 1,         // the leaf's source is not a lifetime
    UnsupportedExtension = 2,    // a KeyPackage extension the leaf's capabilities do not list
    KeyPackageSignature = 3,     // the KeyPackage signature does not verify
    LeafSignature = 4,           // the leaf node's signature does not verify
    NotKeyPackageSource = 5,     // the leaf node's source is not the key_package source
    InitKeyIsEncryptionKey = 6,  // the init key equals the leaf's encryption key
    ProtocolVersion = 7,         // not MLS 1.0
    ForbiddenExtension = 8,      // an extension type a KeyPackage may not carry
    Internal = 9,                // anything else (a suite the provider cannot verify, encoding)
};

enum class FramingError : uint16_t {
    WrongGroup = 0,
    WrongEpoch = 1,  // an epoch neither current nor kept
    Signature = 2,
    MembershipTag = 3,
    ConfirmationTag = 4,
    BlankSender = 5,              // the sender's leaf is blank or outside the tree
    HandshakePrivateMessage = 6,  // a proposal or commit sent as a private message
    UnsupportedSender = 7,        // a sender other than a member
    UnsupportedWireFormat = 8,    // not a public or private message, or application in public
    Decryption = 9,               // the sender data or content does not decrypt
    Padding = 10,                 // padding that is not all zero
    ContentMismatch = 11,         // decrypted content whose type differs from the header's
};

enum class ProposalError : uint16_t {
    RemoveBlankLeaf = 0,  // a Remove of a blank leaf or one outside the tree
    DuplicateRemove = 1,
    RemoveSelfByCommitter = 2,  // a committer removing its own leaf
    DuplicateMember = 3,        // an Add whose signature or encryption key is already in use
    WrongCipherSuite = 4,       // an Add whose KeyPackage names another suite
    Unsupported = 5,            // a proposal type this engine does not take
    MissingReference = 6,       // a commit naming a proposal reference the queue does not hold
    Psk = 7,      // a PreSharedKey proposal whose PSK is unknown, repeated or of a wrong nonce size
    Invalid = 8,  // an Update or GroupContextExtensions that cannot apply (see apply_proposals)
};

enum class CommitError : uint16_t {
    MissingPath = 0,              // a commit that must carry a path and does not
    DuplicateExtension = 1,       // a GroupInfo extension type given twice
    StandardExtension = 2,        // a GroupInfo extra of a type the standard defines
    CredentialWithNewSigner = 3,  // leaf parameters with a credential beside a new signer
    NoNewSigner = 4,              // a new-signer bundle without its signer
};

enum class WelcomeError : uint16_t {
    NoMatchingSecret = 0,  // no secret names a KeyPackage this member holds
    PskPresent = 1,        // the group secrets name a PSK this joiner does not hold
    GroupInfoSignature = 2,
    ConfirmationTag = 3,
    NoRatchetTree = 4,  // neither a ratchet_tree extension nor a tree given
    NoOwnLeaf = 5,      // the KeyPackage's leaf is not in the tree
    CipherSuite = 6,    // the Welcome's suite differs from the KeyPackage's
    Decryption = 7,     // the group secrets or the GroupInfo do not decrypt
};

enum class StateError : uint16_t {
    NoPendingCommit = 0,
    Inactive = 1,
    OwnCommit = 2,      // a received commit this member sent itself
    PendingCommit = 3,  // a commit built while another is pending
    NoSuchGroup = 4,    // no stored group under the id
    Corrupt = 5,        // a stored record that does not decode
    WrongParent = 6,    // a stored staged commit merged into a state it was not staged on
};

std::string_view name(DecodeError e);
std::string_view name(CryptoError e);
std::string_view name(RandError e);
std::string_view name(TreeError e);
std::string_view name(LeafError e);
std::string_view name(SecretTreeError e);
std::string_view name(KeyPackageError e);
std::string_view name(FramingError e);
std::string_view name(ProposalError e);
std::string_view name(CommitError e);
std::string_view name(WelcomeError e);
std::string_view name(StateError e);

struct Error {
    ErrorKind kind = ErrorKind::Decode;
    uint16_t code = 0;
    std::string detail;  // the storage's own text; empty for every other kind

    Error() = default;
    Error(ErrorKind k, uint16_t c, std::string d = {}) : kind(k), code(c), detail(std::move(d)) {}

    static Error decode(DecodeError e) { return {ErrorKind::Decode, static_cast<uint16_t>(e)}; }
    static Error crypto(CryptoError e) { return {ErrorKind::Crypto, static_cast<uint16_t>(e)}; }
    static Error rand(RandError e) { return {ErrorKind::Rand, static_cast<uint16_t>(e)}; }
    static Error tree(TreeError e) { return {ErrorKind::Tree, static_cast<uint16_t>(e)}; }
    static Error leaf(LeafError e) { return {ErrorKind::InvalidLeaf, static_cast<uint16_t>(e)}; }
    static Error secret_tree(SecretTreeError e) {
        return {ErrorKind::SecretTree, static_cast<uint16_t>(e)};
    }

    static Error key_package(KeyPackageError e) {
        return {ErrorKind::KeyPackage, static_cast<uint16_t>(e)};
    }
    static Error framing(FramingError e) { return {ErrorKind::Framing, static_cast<uint16_t>(e)}; }
    static Error proposal(ProposalError e) {
        return {ErrorKind::Proposal, static_cast<uint16_t>(e)};
    }
    static Error commit(CommitError e) { return {ErrorKind::Commit, static_cast<uint16_t>(e)}; }
    static Error welcome(WelcomeError e) { return {ErrorKind::Welcome, static_cast<uint16_t>(e)}; }
    static Error state(StateError e) { return {ErrorKind::State, static_cast<uint16_t>(e)}; }
    static Error storage(uint16_t code, std::string text) {
        return {ErrorKind::Storage, code, std::move(text)};
    }

    bool is(DecodeError e) const { return *this == decode(e); }
    bool is(CryptoError e) const { return *this == crypto(e); }
    bool is(RandError e) const { return *this == rand(e); }
    bool is(TreeError e) const { return *this == tree(e); }
    bool is(LeafError e) const { return *this == leaf(e); }
    bool is(SecretTreeError e) const { return *this == secret_tree(e); }
    bool is(KeyPackageError e) const { return *this == key_package(e); }
    bool is(FramingError e) const { return *this == framing(e); }
    bool is(ProposalError e) const { return *this == proposal(e); }
    bool is(CommitError e) const { return *this == commit(e); }
    bool is(WelcomeError e) const { return *this == welcome(e); }
    bool is(StateError e) const { return *this == state(e); }

    // "mls decode: Truncated", "mls crypto: InvalidSignature", "mls rand: LockPoisoned",
    // "mls tree: ParentHash", "mls invalid leaf: Lifetime", "mls secret tree: KeyAlreadyUsed".
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace velmora::mls
