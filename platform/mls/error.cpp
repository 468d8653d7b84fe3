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

constexpr std::array<std::string_view, 10> kKeyPackageNames = {
    "LifetimeNotValid",       "LifetimeMissing",
    "UnsupportedExtension",   "KeyPackageSignature",
    "LeafSignature",          "NotKeyPackageSource",
    "InitKeyIsEncryptionKey", "ProtocolVersion",
    "ForbiddenExtension",     "Internal",
};
constexpr std::array<std::string_view, 12> kFramingNames = {
    "WrongGroup",
    "WrongEpoch",
    "Signature",
    "MembershipTag",
    "ConfirmationTag",
    "BlankSender",
    "HandshakePrivateMessage",
    "UnsupportedSender",
    "UnsupportedWireFormat",
    "Decryption",
    "Padding",
    "ContentMismatch",
};
constexpr std::array<std::string_view, 8> kProposalNames = {
    "RemoveBlankLeaf",  "DuplicateRemove", "RemoveSelfByCommitter", "DuplicateMember",
    "WrongCipherSuite", "Unsupported",     "MissingReference",      "NotMember",
};
constexpr std::array<std::string_view, 5> kCommitNames = {
    "MissingPath", "DuplicateExtension", "StandardExtension", "CredentialWithNewSigner",
    "NoNewSigner",
};
constexpr std::array<std::string_view, 8> kWelcomeNames = {
    "NoMatchingSecret", "PskPresent", "GroupInfoSignature", "ConfirmationTag",
    "NoRatchetTree",    "NoOwnLeaf",  "CipherSuite",        "Decryption",
};
constexpr std::array<std::string_view, 7> kStateNames = {
    "NoPendingCommit", "Inactive", "OwnCommit",    "PendingCommit",
    "NoSuchGroup",     "Corrupt",  "wrong parent",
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

std::string_view name(KeyPackageError e) {
    return lookup(kKeyPackageNames, static_cast<uint16_t>(e));
}
std::string_view name(FramingError e) {
    return lookup(kFramingNames, static_cast<uint16_t>(e));
}
std::string_view name(ProposalError e) {
    return lookup(kProposalNames, static_cast<uint16_t>(e));
}
std::string_view name(CommitError e) {
    return lookup(kCommitNames, static_cast<uint16_t>(e));
}
std::string_view name(WelcomeError e) {
    return lookup(kWelcomeNames, static_cast<uint16_t>(e));
}
std::string_view name(StateError e) {
    return lookup(kStateNames, static_cast<uint16_t>(e));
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
        case ErrorKind::KeyPackage:
            out = "mls key package: ";
            out += lookup(kKeyPackageNames, code);
            break;
        case ErrorKind::Framing:
            out = "mls framing: ";
            out += lookup(kFramingNames, code);
            break;
        case ErrorKind::Proposal:
            out = "mls proposal: ";
            out += lookup(kProposalNames, code);
            break;
        case ErrorKind::Commit:
            out = "mls commit: ";
            out += lookup(kCommitNames, code);
            break;
        case ErrorKind::Welcome:
            out = "mls welcome: ";
            out += lookup(kWelcomeNames, code);
            break;
        case ErrorKind::State:
            out = "mls state: ";
            out += lookup(kStateNames, code);
            break;
        case ErrorKind::Storage:
            out = "mls storage: ";
            out += detail;
            break;
        default:
            out = "mls error";
            break;
    }
    return out;
}

}  // namespace velmora::mls
