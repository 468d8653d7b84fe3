// The structures of the group-messaging protocol (RFC 9420) as plain records, each with
// `read` (from a TlsReader), `write` (to a TlsWriter) and equality, most of them from their
// field list (see codec.h). `decode<T>` reads a whole input with no byte left over; `encode<T>`
// writes one structure.
//
// Enumerated fields are checked while decoding: an unknown wire format, sender type, content
// type, credential type, proposal type, leaf-node source, node type or PSK type is an error, and
// so is a cipher suite outside 1..7 where a structure names its suite. Lists of values that a
// peer may extend (capabilities, extension types) are kept as raw numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "platform/mls/codec.h"
#include "platform/mls/error.h"

namespace velmora::mls {

inline constexpr uint16_t kProtocolVersionMls10 = 1;

enum class CipherSuite : uint16_t {
    Mls128DhkemX25519Aes128GcmSha256Ed25519 = 1,
    Mls128DhkemP256Aes128GcmSha256P256 = 2,
    Mls128DhkemX25519ChaCha20Poly1305Sha256Ed25519 = 3,
    Mls256DhkemX448Aes256GcmSha512Ed448 = 4,
    Mls256DhkemP521Aes256GcmSha512P521 = 5,
    Mls256DhkemX448ChaCha20Poly1305Sha512Ed448 = 6,
    Mls256DhkemP384Aes256GcmSha384P384 = 7,
};

enum class WireFormat : uint16_t {
    PublicMessage = 1,
    PrivateMessage = 2,
    Welcome = 3,
    GroupInfo = 4,
    KeyPackage = 5,
};

enum class ContentType : uint8_t { Application = 1, Proposal = 2, Commit = 3 };

inline constexpr uint16_t kCredentialTypeBasic = 1;
inline constexpr uint16_t kCredentialTypeX509 = 2;
// Private-use credential that holds the member's 32-byte identity key, laid out like basic.
inline constexpr uint16_t kCredentialTypeMemberKey = 0xF0A1;

inline constexpr uint16_t kProposalTypeAdd = 1;
inline constexpr uint16_t kProposalTypeUpdate = 2;
inline constexpr uint16_t kProposalTypeRemove = 3;
inline constexpr uint16_t kProposalTypePreSharedKey = 4;
inline constexpr uint16_t kProposalTypeReInit = 5;
inline constexpr uint16_t kProposalTypeExternalInit = 6;
inline constexpr uint16_t kProposalTypeGroupContextExtensions = 7;
inline constexpr uint16_t kProposalTypeSelfRemove = 0x000A;

// The enumerations a decoder checks where a structure names them.
VELMORA_MLS_ENUM(CipherSuite, Mls128DhkemX25519Aes128GcmSha256Ed25519,
                 Mls256DhkemP384Aes256GcmSha384P384, UnknownCipherSuite);
VELMORA_MLS_ENUM(WireFormat, PublicMessage, KeyPackage, UnknownWireFormat);
VELMORA_MLS_ENUM(ContentType, Application, Commit, UnknownContentType);

// ---- tree and key package structures ----------------------------------------------------

struct Extension {
    uint16_t extension_type = 0;
    Bytes extension_data;
    VELMORA_MLS_STRUCT(Extension, extension_type, extension_data);
};
using Extensions = std::vector<Extension>;

struct Lifetime {
    uint64_t not_before = 0;
    uint64_t not_after = 0;
    VELMORA_MLS_STRUCT(Lifetime, not_before, not_after);
};

struct Capabilities {
    std::vector<uint16_t> versions;
    std::vector<uint16_t> cipher_suites;
    std::vector<uint16_t> extensions;
    std::vector<uint16_t> proposals;
    std::vector<uint16_t> credentials;
    VELMORA_MLS_STRUCT(Capabilities, versions, cipher_suites, extensions, proposals, credentials);
};

struct BasicCredential {
    Bytes identity;
    VELMORA_MLS_STRUCT(BasicCredential, identity);
};
struct X509Credential {
    std::vector<Bytes> certificates;
    VELMORA_MLS_STRUCT(X509Credential, certificates);
};
struct MemberKeyCredential {
    Bytes member_key;
    VELMORA_MLS_STRUCT(MemberKeyCredential, member_key);
};
struct Credential {
    std::variant<BasicCredential, X509Credential, MemberKeyCredential> value;
    uint16_t credential_type() const;
    VELMORA_MLS_STRUCT(Credential, value);
};
VELMORA_MLS_VARIANT(decltype(Credential::value), uint16_t, UnknownCredentialType,
                    kCredentialTypeBasic, kCredentialTypeX509, kCredentialTypeMemberKey);

// Leaf-node source: key_package (with its lifetime), update, commit (with its parent hash).
struct UpdateSource {
    VELMORA_MLS_STRUCT(UpdateSource);
};
struct CommitSource {
    Bytes parent_hash;
    VELMORA_MLS_STRUCT(CommitSource, parent_hash);
};
using LeafNodeSource = std::variant<Lifetime, UpdateSource, CommitSource>;
VELMORA_MLS_VARIANT(LeafNodeSource, uint8_t, UnknownLeafNodeSource, 1, 2, 3);

struct LeafNode {
    Bytes encryption_key;
    Bytes signature_key;
    Credential credential;
    Capabilities capabilities;
    LeafNodeSource source;
    Extensions extensions;
    Bytes signature;
    VELMORA_MLS_STRUCT(LeafNode, encryption_key, signature_key, credential, capabilities, source,
                       extensions, signature);
};

struct ParentNode {
    Bytes encryption_key;
    Bytes parent_hash;
    std::vector<uint32_t> unmerged_leaves;
    VELMORA_MLS_STRUCT(ParentNode, encryption_key, parent_hash, unmerged_leaves);
};

struct Node {
    std::variant<LeafNode, ParentNode> value;
    VELMORA_MLS_STRUCT(Node, value);
};
VELMORA_MLS_VARIANT(decltype(Node::value), uint8_t, UnknownNodeType, 1, 2);

// optional<Node> ratchet_tree<V>
struct RatchetTree {
    std::vector<std::optional<Node>> nodes;
    VELMORA_MLS_STRUCT(RatchetTree, nodes);
};

struct HpkeCiphertext {
    Bytes kem_output;
    Bytes ciphertext;
    VELMORA_MLS_STRUCT(HpkeCiphertext, kem_output, ciphertext);
};

struct UpdatePathNode {
    Bytes encryption_key;
    std::vector<HpkeCiphertext> encrypted_path_secret;
    VELMORA_MLS_STRUCT(UpdatePathNode, encryption_key, encrypted_path_secret);
};

struct UpdatePath {
    LeafNode leaf_node;
    std::vector<UpdatePathNode> nodes;
    VELMORA_MLS_STRUCT(UpdatePath, leaf_node, nodes);
};

struct KeyPackage {
    uint16_t version = kProtocolVersionMls10;
    CipherSuite cipher_suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Bytes init_key;
    LeafNode leaf_node;
    Extensions extensions;
    Bytes signature;
    VELMORA_MLS_STRUCT(KeyPackage, version, cipher_suite, init_key, leaf_node, extensions,
                       signature);
};

// ---- group structures -------------------------------------------------------------------

struct GroupContext {
    uint16_t version = kProtocolVersionMls10;
    CipherSuite cipher_suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Bytes group_id;
    uint64_t epoch = 0;
    Bytes tree_hash;
    Bytes confirmed_transcript_hash;
    Extensions extensions;
    VELMORA_MLS_STRUCT(GroupContext, version, cipher_suite, group_id, epoch, tree_hash,
                       confirmed_transcript_hash, extensions);
};

struct GroupInfo {
    GroupContext group_context;
    Extensions extensions;
    Bytes confirmation_tag;
    uint32_t signer = 0;
    Bytes signature;
    VELMORA_MLS_STRUCT(GroupInfo, group_context, extensions, confirmation_tag, signer, signature);
};

struct ExternalPsk {
    Bytes psk_id;
    VELMORA_MLS_STRUCT(ExternalPsk, psk_id);
};
enum class ResumptionPskUsage : uint8_t { Application = 1, Reinit = 2, Branch = 3 };
VELMORA_MLS_ENUM(ResumptionPskUsage, Application, Branch, UnknownPskUsage);
struct ResumptionPsk {
    ResumptionPskUsage usage = ResumptionPskUsage::Application;
    Bytes psk_group_id;
    uint64_t psk_epoch = 0;
    VELMORA_MLS_STRUCT(ResumptionPsk, usage, psk_group_id, psk_epoch);
};
struct PreSharedKeyId {
    std::variant<ExternalPsk, ResumptionPsk> psk;
    Bytes psk_nonce;
    VELMORA_MLS_STRUCT(PreSharedKeyId, psk, psk_nonce);
};
VELMORA_MLS_VARIANT(decltype(PreSharedKeyId::psk), uint8_t, UnknownPskType, 1, 2);

struct GroupSecrets {
    Bytes joiner_secret;
    std::optional<Bytes> path_secret;
    std::vector<PreSharedKeyId> psks;
    VELMORA_MLS_STRUCT(GroupSecrets, joiner_secret, path_secret, psks);
};

struct EncryptedGroupSecrets {
    Bytes new_member;  // KeyPackageRef
    HpkeCiphertext encrypted_group_secrets;
    VELMORA_MLS_STRUCT(EncryptedGroupSecrets, new_member, encrypted_group_secrets);
};

struct Welcome {
    CipherSuite cipher_suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    std::vector<EncryptedGroupSecrets> secrets;
    Bytes encrypted_group_info;
    VELMORA_MLS_STRUCT(Welcome, cipher_suite, secrets, encrypted_group_info);
};

// ---- proposals and commits --------------------------------------------------------------

struct Add {
    KeyPackage key_package;
    VELMORA_MLS_STRUCT(Add, key_package);
};
struct Update {
    LeafNode leaf_node;
    VELMORA_MLS_STRUCT(Update, leaf_node);
};
struct Remove {
    uint32_t removed = 0;
    VELMORA_MLS_STRUCT(Remove, removed);
};
struct PreSharedKey {
    PreSharedKeyId psk;
    VELMORA_MLS_STRUCT(PreSharedKey, psk);
};
struct ReInit {
    Bytes group_id;
    uint16_t version = kProtocolVersionMls10;
    CipherSuite cipher_suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Extensions extensions;
    VELMORA_MLS_STRUCT(ReInit, group_id, version, cipher_suite, extensions);
};
struct ExternalInit {
    Bytes kem_output;
    VELMORA_MLS_STRUCT(ExternalInit, kem_output);
};
struct GroupContextExtensions {
    Extensions extensions;
    VELMORA_MLS_STRUCT(GroupContextExtensions, extensions);
};
struct SelfRemove {
    VELMORA_MLS_STRUCT(SelfRemove);
};

struct Proposal {
    std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions,
                 SelfRemove>
        value;
    uint16_t proposal_type() const;
    VELMORA_MLS_STRUCT(Proposal, value);
};
VELMORA_MLS_VARIANT(decltype(Proposal::value), uint16_t, UnknownProposalType, kProposalTypeAdd,
                    kProposalTypeUpdate, kProposalTypeRemove, kProposalTypePreSharedKey,
                    kProposalTypeReInit, kProposalTypeExternalInit,
                    kProposalTypeGroupContextExtensions, kProposalTypeSelfRemove);

struct ProposalRef {
    Bytes reference;
    VELMORA_MLS_STRUCT(ProposalRef, reference);
};

struct ProposalOrRef {
    std::variant<Proposal, ProposalRef> value;
    VELMORA_MLS_STRUCT(ProposalOrRef, value);
};
VELMORA_MLS_VARIANT(decltype(ProposalOrRef::value), uint8_t, UnknownProposalOrRefType, 1, 2);

struct Commit {
    std::vector<ProposalOrRef> proposals;
    std::optional<UpdatePath> path;
    VELMORA_MLS_STRUCT(Commit, proposals, path);
};

// ---- framing ----------------------------------------------------------------------------

struct MemberSender {
    uint32_t leaf_index = 0;
    VELMORA_MLS_STRUCT(MemberSender, leaf_index);
};
struct ExternalSender {
    uint32_t sender_index = 0;
    VELMORA_MLS_STRUCT(ExternalSender, sender_index);
};
struct NewMemberProposalSender {
    VELMORA_MLS_STRUCT(NewMemberProposalSender);
};
struct NewMemberCommitSender {
    VELMORA_MLS_STRUCT(NewMemberCommitSender);
};
// Sender types 1..4 in variant order.
struct Sender {
    std::variant<MemberSender, ExternalSender, NewMemberProposalSender, NewMemberCommitSender>
        value;
    uint8_t sender_type() const { return static_cast<uint8_t>(value.index() + 1); }
    VELMORA_MLS_STRUCT(Sender, value);
};
VELMORA_MLS_VARIANT(decltype(Sender::value), uint8_t, UnknownSenderType, 1, 2, 3, 4);

struct ApplicationData {
    Bytes data;
    VELMORA_MLS_STRUCT(ApplicationData, data);
};

struct FramedContent {
    Bytes group_id;
    uint64_t epoch = 0;
    Sender sender;
    Bytes authenticated_data;
    std::variant<ApplicationData, Proposal, Commit> content;
    ContentType content_type() const { return static_cast<ContentType>(content.index() + 1); }
    VELMORA_MLS_STRUCT(FramedContent, group_id, epoch, sender, authenticated_data, content);
};
VELMORA_MLS_VARIANT(decltype(FramedContent::content), ContentType, UnknownContentType,
                    ContentType::Application, ContentType::Proposal, ContentType::Commit);

// The confirmation tag is present exactly for commits and the membership tag exactly for member
// senders; the encoder writes an empty tag where one is due but absent.
struct PublicMessage {
    FramedContent content;
    Bytes signature;
    std::optional<Bytes> confirmation_tag;
    std::optional<Bytes> membership_tag;
    friend bool operator==(const PublicMessage&, const PublicMessage&) = default;
};

struct PrivateMessage {
    Bytes group_id;
    uint64_t epoch = 0;
    ContentType content_type = ContentType::Application;
    Bytes authenticated_data;
    Bytes encrypted_sender_data;
    Bytes ciphertext;
    VELMORA_MLS_STRUCT(PrivateMessage, group_id, epoch, content_type, authenticated_data,
                       encrypted_sender_data, ciphertext);
};

// Wire formats 1..5 in variant order.
struct MlsMessage {
    uint16_t version = kProtocolVersionMls10;
    std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;
    WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }
    friend bool operator==(const MlsMessage&, const MlsMessage&) = default;
};
VELMORA_MLS_VARIANT(decltype(MlsMessage::body), WireFormat, UnknownWireFormat,
                    WireFormat::PublicMessage, WireFormat::PrivateMessage, WireFormat::Welcome,
                    WireFormat::GroupInfo, WireFormat::KeyPackage);

// Where the parts of a public message lie in the input (absolute offsets), so that the
// signed content and the confirmed transcript input can be taken as spans of the bytes received.
struct PublicMessageOffsets {
    std::size_t content_start = 0;    // first byte of the FramedContent
    std::size_t signature_start = 0;  // first byte of the signature's size prefix
    std::size_t signature_end = 0;    // first byte after the signature
    std::size_t end = 0;              // first byte after the message
};

struct DecodedMlsMessage {
    MlsMessage message;
    std::size_t consumed = 0;  // bytes of the input that the message took; the rest is the caller's
    std::optional<PublicMessageOffsets> public_offsets;
};

// ---- read / write -----------------------------------------------------------------------

// The two structures whose fields depend on each other keep hand-written codecs: a public
// message carries its tags only for some senders and contents, and a message envelope checks
// its version and records where a public message's parts lie.
void read(TlsReader& r, PublicMessage& v);
void write(TlsWriter& w, const PublicMessage& v);
void read(TlsReader& r, MlsMessage& v);
void write(TlsWriter& w, const MlsMessage& v);

// A public message body, recording where its parts lie.
void read_public_message(TlsReader& r, PublicMessage& v, PublicMessageOffsets* offsets);

template <class T>
Result<T> decode(ByteView input) {
    TlsReader r(input);
    T v{};
    read(r, v);
    r.expect_end();
    if (!r.ok()) return std::unexpected(Error::decode(*r.error()));
    return v;
}

template <class T>
Result<Bytes> encode(const T& v) {
    TlsWriter w;
    write(w, v);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return w.take();
}

// One MLSMessage from the front of the input; the bytes after it are left to the caller.
Result<DecodedMlsMessage> decode_mls_message(ByteView input);

}  // namespace velmora::mls
