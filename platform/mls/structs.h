// The structures of the group-messaging protocol (RFC 9420) as plain records, each with
// `read` (from a TlsReader), `write` (to a TlsWriter) and equality. `decode<T>` reads a whole
// input with no byte left over; `encode<T>` writes one structure.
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

// ---- primitives -------------------------------------------------------------------------

inline void read(TlsReader& r, uint8_t& v) { v = r.u8(); }
inline void read(TlsReader& r, uint16_t& v) { v = r.u16(); }
inline void read(TlsReader& r, uint32_t& v) { v = r.u32(); }
inline void read(TlsReader& r, uint64_t& v) { v = r.u64(); }
inline void read(TlsReader& r, Bytes& v) { v = r.opaque(); }
inline void write(TlsWriter& w, uint8_t v) { w.u8(v); }
inline void write(TlsWriter& w, uint16_t v) { w.u16(v); }
inline void write(TlsWriter& w, uint32_t v) { w.u32(v); }
inline void write(TlsWriter& w, uint64_t v) { w.u64(v); }
inline void write(TlsWriter& w, const Bytes& v) { w.opaque(v); }

void read(TlsReader& r, CipherSuite& v);
inline void write(TlsWriter& w, CipherSuite v) { w.u16(static_cast<uint16_t>(v)); }

// T elements<V>
template <class T>
void read(TlsReader& r, std::vector<T>& out) {
    out.clear();
    TlsReader body = r.sub(r.length());
    while (body.ok() && body.remaining() > 0) {
        std::size_t before = body.offset();
        T item{};
        read(body, item);
        if (body.ok() && body.offset() == before) body.fail(DecodeError::NoProgress);
        if (!body.ok()) break;
        out.push_back(std::move(item));
    }
}

template <class T>
void write(TlsWriter& w, const std::vector<T>& v) {
    w.vector([&](TlsWriter& inner) {
        for (const auto& item : v) write(inner, item);
    });
}

// optional<T>
template <class T>
void read(TlsReader& r, std::optional<T>& out) {
    out.reset();
    if (r.presence()) {
        T item{};
        read(r, item);
        if (r.ok()) out = std::move(item);
    }
}

template <class T>
void write(TlsWriter& w, const std::optional<T>& v) {
    w.presence(v.has_value());
    if (v) write(w, *v);
}

// ---- tree and key package structures ----------------------------------------------------

struct Extension {
    uint16_t extension_type = 0;
    Bytes extension_data;
    friend bool operator==(const Extension&, const Extension&) = default;
};
using Extensions = std::vector<Extension>;

struct Lifetime {
    uint64_t not_before = 0;
    uint64_t not_after = 0;
    friend bool operator==(const Lifetime&, const Lifetime&) = default;
};

struct Capabilities {
    std::vector<uint16_t> versions;
    std::vector<uint16_t> cipher_suites;
    std::vector<uint16_t> extensions;
    std::vector<uint16_t> proposals;
    std::vector<uint16_t> credentials;
    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct BasicCredential {
    Bytes identity;
    friend bool operator==(const BasicCredential&, const BasicCredential&) = default;
};
struct X509Credential {
    std::vector<Bytes> certificates;
    friend bool operator==(const X509Credential&, const X509Credential&) = default;
};
struct MemberKeyCredential {
    Bytes member_key;
    friend bool operator==(const MemberKeyCredential&, const MemberKeyCredential&) = default;
};
struct Credential {
    std::variant<BasicCredential, X509Credential, MemberKeyCredential> value;
    uint16_t credential_type() const;
    friend bool operator==(const Credential&, const Credential&) = default;
};

// Leaf-node source: key_package (with its lifetime), update, commit (with its parent hash).
struct UpdateSource {
    friend bool operator==(const UpdateSource&, const UpdateSource&) = default;
};
struct CommitSource {
    Bytes parent_hash;
    friend bool operator==(const CommitSource&, const CommitSource&) = default;
};
using LeafNodeSource = std::variant<Lifetime, UpdateSource, CommitSource>;

struct LeafNode {
    Bytes encryption_key;
    Bytes signature_key;
    Credential credential;
    Capabilities capabilities;
    LeafNodeSource source;
    Extensions extensions;
    Bytes signature;
    friend bool operator==(const LeafNode&, const LeafNode&) = default;
};

struct ParentNode {
    Bytes encryption_key;
    Bytes parent_hash;
    std::vector<uint32_t> unmerged_leaves;
    friend bool operator==(const ParentNode&, const ParentNode&) = default;
};

struct Node {
    std::variant<LeafNode, ParentNode> value;
    friend bool operator==(const Node&, const Node&) = default;
};

// optional<Node> ratchet_tree<V>
struct RatchetTree {
    std::vector<std::optional<Node>> nodes;
    friend bool operator==(const RatchetTree&, const RatchetTree&) = default;
};

struct HpkeCiphertext {
    Bytes kem_output;
    Bytes ciphertext;
    friend bool operator==(const HpkeCiphertext&, const HpkeCiphertext&) = default;
};

struct UpdatePathNode {
    Bytes encryption_key;
    std::vector<HpkeCiphertext> encrypted_path_secret;
    friend bool operator==(const UpdatePathNode&, const UpdatePathNode&) = default;
};

struct UpdatePath {
    LeafNode leaf_node;
    std::vector<UpdatePathNode> nodes;
    friend bool operator==(const UpdatePath&, const UpdatePath&) = default;
};

struct KeyPackage {
    uint16_t version = kProtocolVersionMls10;
    CipherSuite cipher_suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Bytes init_key;
    LeafNode leaf_node;
    Extensions extensions;
    Bytes signature;
    friend bool operator==(const KeyPackage&, const KeyPackage&) = default;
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
    friend bool operator==(const GroupContext&, const GroupContext&) = default;
};

struct GroupInfo {
    GroupContext group_context;
    Extensions extensions;
    Bytes confirmation_tag;
    uint32_t signer = 0;
    Bytes signature;
    friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};

struct ExternalPsk {
    Bytes psk_id;
    friend bool operator==(const ExternalPsk&, const ExternalPsk&) = default;
};
enum class ResumptionPskUsage : uint8_t { Application = 1, Reinit = 2, Branch = 3 };
struct ResumptionPsk {
    ResumptionPskUsage usage = ResumptionPskUsage::Application;
    Bytes psk_group_id;
    uint64_t psk_epoch = 0;
    friend bool operator==(const ResumptionPsk&, const ResumptionPsk&) = default;
};
struct PreSharedKeyId {
    std::variant<ExternalPsk, ResumptionPsk> psk;
    Bytes psk_nonce;
    friend bool operator==(const PreSharedKeyId&, const PreSharedKeyId&) = default;
};

struct GroupSecrets {
    Bytes joiner_secret;
    std::optional<Bytes> path_secret;
    std::vector<PreSharedKeyId> psks;
    friend bool operator==(const GroupSecrets&, const GroupSecrets&) = default;
};

struct EncryptedGroupSecrets {
    Bytes new_member;  // KeyPackageRef
    HpkeCiphertext encrypted_group_secrets;
    friend bool operator==(const EncryptedGroupSecrets&, const EncryptedGroupSecrets&) = default;
};

struct Welcome {
    CipherSuite cipher_suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    std::vector<EncryptedGroupSecrets> secrets;
    Bytes encrypted_group_info;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

// ---- proposals and commits --------------------------------------------------------------

struct Add {
    KeyPackage key_package;
    friend bool operator==(const Add&, const Add&) = default;
};
struct Update {
    LeafNode leaf_node;
    friend bool operator==(const Update&, const Update&) = default;
};
struct Remove {
    uint32_t removed = 0;
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct PreSharedKey {
    PreSharedKeyId psk;
    friend bool operator==(const PreSharedKey&, const PreSharedKey&) = default;
};
struct ReInit {
    Bytes group_id;
    uint16_t version = kProtocolVersionMls10;
    CipherSuite cipher_suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Extensions extensions;
    friend bool operator==(const ReInit&, const ReInit&) = default;
};
struct ExternalInit {
    Bytes kem_output;
    friend bool operator==(const ExternalInit&, const ExternalInit&) = default;
};
struct GroupContextExtensions {
    Extensions extensions;
    friend bool operator==(const GroupContextExtensions&, const GroupContextExtensions&) = default;
};
struct SelfRemove {
    friend bool operator==(const SelfRemove&, const SelfRemove&) = default;
};

struct Proposal {
    std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions,
                 SelfRemove>
        value;
    uint16_t proposal_type() const;
    friend bool operator==(const Proposal&, const Proposal&) = default;
};

struct ProposalRef {
    Bytes reference;
    friend bool operator==(const ProposalRef&, const ProposalRef&) = default;
};

struct ProposalOrRef {
    std::variant<Proposal, ProposalRef> value;
    friend bool operator==(const ProposalOrRef&, const ProposalOrRef&) = default;
};

struct Commit {
    std::vector<ProposalOrRef> proposals;
    std::optional<UpdatePath> path;
    friend bool operator==(const Commit&, const Commit&) = default;
};

// ---- framing ----------------------------------------------------------------------------

struct MemberSender {
    uint32_t leaf_index = 0;
    friend bool operator==(const MemberSender&, const MemberSender&) = default;
};
struct ExternalSender {
    uint32_t sender_index = 0;
    friend bool operator==(const ExternalSender&, const ExternalSender&) = default;
};
struct NewMemberProposalSender {
    friend bool operator==(const NewMemberProposalSender&, const NewMemberProposalSender&) = default;
};
struct NewMemberCommitSender {
    friend bool operator==(const NewMemberCommitSender&, const NewMemberCommitSender&) = default;
};
// Sender types 1..4 in variant order.
struct Sender {
    std::variant<MemberSender, ExternalSender, NewMemberProposalSender, NewMemberCommitSender> value;
    uint8_t sender_type() const { return static_cast<uint8_t>(value.index() + 1); }
    friend bool operator==(const Sender&, const Sender&) = default;
};

struct ApplicationData {
    Bytes data;
    friend bool operator==(const ApplicationData&, const ApplicationData&) = default;
};

struct FramedContent {
    Bytes group_id;
    uint64_t epoch = 0;
    Sender sender;
    Bytes authenticated_data;
    std::variant<ApplicationData, Proposal, Commit> content;
    ContentType content_type() const { return static_cast<ContentType>(content.index() + 1); }
    friend bool operator==(const FramedContent&, const FramedContent&) = default;
};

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
    friend bool operator==(const PrivateMessage&, const PrivateMessage&) = default;
};

// Wire formats 1..5 in variant order.
struct MlsMessage {
    uint16_t version = kProtocolVersionMls10;
    std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;
    WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }
    friend bool operator==(const MlsMessage&, const MlsMessage&) = default;
};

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

#define VELMORA_MLS_CODEC(T)          \
    void read(TlsReader& r, T& v);    \
    void write(TlsWriter& w, const T& v);

VELMORA_MLS_CODEC(Extension)
VELMORA_MLS_CODEC(Lifetime)
VELMORA_MLS_CODEC(Capabilities)
VELMORA_MLS_CODEC(Credential)
VELMORA_MLS_CODEC(LeafNodeSource)
VELMORA_MLS_CODEC(LeafNode)
VELMORA_MLS_CODEC(ParentNode)
VELMORA_MLS_CODEC(Node)
VELMORA_MLS_CODEC(RatchetTree)
VELMORA_MLS_CODEC(HpkeCiphertext)
VELMORA_MLS_CODEC(UpdatePathNode)
VELMORA_MLS_CODEC(UpdatePath)
VELMORA_MLS_CODEC(KeyPackage)
VELMORA_MLS_CODEC(GroupContext)
VELMORA_MLS_CODEC(GroupInfo)
VELMORA_MLS_CODEC(PreSharedKeyId)
VELMORA_MLS_CODEC(GroupSecrets)
VELMORA_MLS_CODEC(EncryptedGroupSecrets)
VELMORA_MLS_CODEC(Welcome)
VELMORA_MLS_CODEC(Add)
VELMORA_MLS_CODEC(Update)
VELMORA_MLS_CODEC(Remove)
VELMORA_MLS_CODEC(PreSharedKey)
VELMORA_MLS_CODEC(ReInit)
VELMORA_MLS_CODEC(ExternalInit)
VELMORA_MLS_CODEC(GroupContextExtensions)
VELMORA_MLS_CODEC(Proposal)
VELMORA_MLS_CODEC(ProposalOrRef)
VELMORA_MLS_CODEC(Commit)
VELMORA_MLS_CODEC(Sender)
VELMORA_MLS_CODEC(FramedContent)
VELMORA_MLS_CODEC(PublicMessage)
VELMORA_MLS_CODEC(PrivateMessage)
VELMORA_MLS_CODEC(MlsMessage)

#undef VELMORA_MLS_CODEC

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
