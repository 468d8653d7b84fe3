// A member's group: its epoch state (context, tree, own leaf and keys, epoch secrets, message
// secrets, transcript hashes), the two past epochs kept for late messages, the pending commit
// and the active flag. Every operation that changes state writes it to the Storage it is given
// (see storage.h for the records); loading reads it back.
//
// Handshake messages are public messages both ways; application messages are private
// messages. A proposal or commit sent as a private message is refused with its own error.
//
// Commits: the builder takes inline Adds and Removes only. A commit carries a path exactly when
// it removes someone, carries no proposal at all, or is a forced self-update (new leaf
// parameters or a new signer ask for one too, since only a path carries a new leaf); an
// Add-only commit never does. A received commit must carry a path when it removes or updates
// someone, changes the group context extensions or has no proposal; whether an Add-only commit
// may carry one is the group layer's rule, since the protocol allows it.
//
// Receiving takes more than building makes: proposals by reference (Add, Remove, Update from
// another member, PreSharedKey, GroupContextExtensions) once queued, and inline PreSharedKey
// and GroupContextExtensions proposals. External PSKs come from the "Psk" record, resumption
// PSKs from the group's kept epochs.
//
// Proposal references: the protocol names only proposals sent on their own; inline proposals
// here get one as well, RefHash("MLS 1.0 Proposal Reference", the encoded Proposal), so that a
// staged commit lists every proposal the same way.
//
// Randomness: building a KeyPackage, creating a group, building a commit and sending an
// application message draw from the provider; processing, merging and joining draw nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/key_package.h"
#include "platform/mls/key_schedule.h"
#include "platform/mls/protection.h"
#include "platform/mls/ratchet_tree.h"
#include "platform/mls/secret_tree.h"
#include "platform/mls/storage.h"
#include "platform/mls/structs.h"
#include "platform/mls/treekem.h"

namespace velmora::mls {

// The group's own exporter labels.
inline constexpr std::string_view kExportRendezvousRoot = "velmora/rdv-root/v1";
inline constexpr std::string_view kExportWelcomeExtras = "velmora/welcome-extras/v1";
inline constexpr std::string_view kExportVoice = "velmora/voice/v1";
inline constexpr std::string_view kExportChannel = "velmora/channel/v1";
// The voice exporter's context: be32(channel index) || the 8-byte call id.
Bytes voice_export_context(uint32_t channel_index, ByteView call_id);

struct JoinConfig {
    uint32_t max_past_epochs = 2;            // past epochs whose application messages still open
    uint32_t padding_size = 0;               // zero bytes after each private message's content
    uint8_t use_ratchet_tree_extension = 1;  // the Welcome's GroupInfo carries the tree
    VELMORA_MLS_STRUCT(JoinConfig, max_past_epochs, padding_size, use_ratchet_tree_extension);
};

struct GroupCreateParams {
    Bytes group_id;  // 32 bytes
    CipherSuite suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Credential credential;
    Capabilities capabilities;  // versions set to MLS 1.0 by the engine
    Extensions leaf_extensions;
    Lifetime lifetime;
    JoinConfig config;
};

// A leaf parameter set for the committer's new path leaf; a field left empty keeps the old one.
struct LeafParams {
    std::optional<Credential> credential;
    std::optional<Capabilities> capabilities;
    std::optional<Extensions> extensions;
};

// A new signing identity for the committer's leaf: the old signer signs the commit content,
// the new one the leaf and both GroupInfos.
struct NewSignerBundle {
    Credential credential;
    const Signer* signer = nullptr;
};

// Members' leaves as the group sees them.
struct MemberLeaf {
    uint32_t leaf_index = 0;
    LeafNode leaf;  // credential, keys, capabilities, extensions, source
};

// A proposal with its reference: for one sent on its own, RefHash("MLS 1.0 Proposal
// Reference", its encoded AuthenticatedContent); for an inline one, the same hash over the
// encoded Proposal.
struct QueuedProposal {
    Bytes reference;
    Proposal proposal;
    Sender sender;
    VELMORA_MLS_STRUCT(QueuedProposal, reference, proposal, sender);
};

class Group;

// What processing a commit found; merge it with Group::merge_staged_commit.
struct StagedCommit {
    std::vector<QueuedProposal> proposals;
    std::optional<LeafNode> path_leaf;
    bool extensions_change = false;
    bool self_removed = false;
    uint64_t new_epoch = 0;
    uint32_t committer = 0;

    // The stored form: a format version, the fields above, the state it was staged on (group
    // id, epoch, confirmed transcript hash, tree hash) and the new epoch with its secrets,
    // hence a wiped buffer. Reading it back checks only its form; merging checks the parent.
    Result<SecretBytes> serialize() const;
    static Result<StagedCommit> deserialize(CryptoProvider& p, ByteView bytes);

  private:
    friend class Group;
    friend class PublicGroup;
    struct Next;
    std::shared_ptr<const Next> next_;
    bool restored_ = false;
};

struct ApplicationMessage {
    uint32_t sender_leaf = 0;
    Credential credential;  // the sender's credential in the epoch it sent in
    uint64_t epoch = 0;
    Bytes authenticated_data;
    Bytes data;
};

// A proposal sent on its own comes back with its reference and is not queued; a commit may
// name it only once Group::queue_proposal has queued it.
using ProcessedMessage = std::variant<ApplicationMessage, StagedCommit, QueuedProposal>;

struct CommitOutput {
    MlsMessage commit;                     // a public message
    std::optional<MlsMessage> welcome;     // when the commit adds members
    std::optional<MlsMessage> group_info;  // the publication GroupInfo, when asked for
};

struct BuiltCommit {
    CommitOutput output;
    StagedCommit staged;
};

class CommitBuilder {
  public:
    CommitBuilder& add(KeyPackage key_package);
    CommitBuilder& remove(uint32_t leaf_index);
    CommitBuilder& force_self_update();
    CommitBuilder& leaf_params(LeafParams params);
    CommitBuilder& authenticated_data(Bytes aad);
    CommitBuilder& publication_group_info();
    // Extra GroupInfo extensions: types the standard does not define, each at most once.
    Result<void> group_info_extensions(Extensions extras);

  private:
    friend class Group;
    std::vector<KeyPackage> adds_;
    std::vector<uint32_t> removes_;
    bool force_update_ = false;
    std::optional<LeafParams> leaf_params_;
    Bytes aad_;
    bool publication_ = false;
    Extensions extras_;
};

// The check of extra GroupInfo extensions.
Result<void> check_group_info_extensions(const Extensions& extras);

class Group {
  public:
    Group(Group&&) noexcept;
    Group& operator=(Group&&) noexcept;
    ~Group();

    static Result<Group> create(CryptoProvider& p, Storage& storage, const Signer& signer,
                                const GroupCreateParams& params);
    // nullopt when the storage holds no group under the id.
    static Result<std::optional<Group>> load(CryptoProvider& p, Storage& storage,
                                             ByteView group_id);
    // Writes every record of the group.
    Result<void> store(Storage& storage) const;

    const Bytes& group_id() const;
    uint64_t epoch() const;
    uint32_t own_leaf() const;
    const GroupContext& context() const;
    const Tree& tree() const;
    std::vector<MemberLeaf> members() const;
    const Bytes& confirmation_tag() const;
    const Bytes& confirmed_transcript_hash() const;
    const Bytes& interim_transcript_hash() const;
    bool has_pending_commit() const;
    bool active() const;
    const JoinConfig& join_config() const;
    // A new past-epoch retention drops the epochs beyond it and rewrites "MessageSecrets".
    Result<void> set_join_config(Storage& storage, const JoinConfig& config);

    Result<SecretBytes> export_secret(CryptoProvider& p, std::string_view label, ByteView context,
                                      std::size_t length) const;
    const SecretBytes& epoch_authenticator() const;

    // The current epoch's GroupInfo, signed by the own leaf, with the ratchet tree or without;
    // its extensions end with external_pub.
    Result<MlsMessage> export_group_info(CryptoProvider& p, const Signer& signer,
                                         bool with_tree) const;

    Result<BuiltCommit> build_commit(CryptoProvider& p, const Signer& signer,
                                     const CommitBuilder& builder, uint64_t now) const;
    Result<BuiltCommit> build_commit(CryptoProvider& p, const Signer& signer,
                                     const CommitBuilder& builder, const NewSignerBundle& bundle,
                                     uint64_t now) const;
    // Keeps the commit as the pending commit and writes "GroupState".
    Result<void> stage_commit(Storage& storage, const StagedCommit& staged);
    Result<void> merge_pending_commit(Storage& storage);
    Result<void> clear_pending_commit(Storage& storage);

    // An application message as a private message (MLSMessage bytes).
    Result<Bytes> create_message(CryptoProvider& p, Storage& storage, const Signer& signer,
                                 ByteView authenticated_data, ByteView data);
    // One MLSMessage: application data (the message secrets are written back), or a staged
    // commit that changes nothing until merged.
    Result<ProcessedMessage> process_message(CryptoProvider& p, Storage& storage, ByteView message,
                                             uint64_t now);
    Result<void> merge_staged_commit(Storage& storage, const StagedCommit& staged);

    // Appends a received proposal to the queue that commits resolve references against; the
    // queue empties when an epoch ends. Writes "QueuedProposal" and "ProposalQueueRefs".
    Result<void> queue_proposal(Storage& storage, const QueuedProposal& proposal);
    const std::vector<QueuedProposal>& queued_proposals() const;

    struct State;

  private:
    friend class StagedWelcome;
    explicit Group(std::unique_ptr<State> state);
    Result<BuiltCommit> build(CryptoProvider& p, const Signer& signer, const CommitBuilder& builder,
                              const NewSignerBundle* bundle, uint64_t now) const;
    Result<StagedCommit> stage_received(CryptoProvider& p, Storage& storage,
                                        const PublicMessage& message, uint64_t now) const;
    Result<SecretBytes> psk_secret_of(CryptoProvider& p, Storage& storage,
                                      const std::vector<PreSharedKeyId>& ids) const;
    Result<QueuedProposal> receive_proposal(CryptoProvider& p, const PublicMessage& message) const;
    Result<ApplicationMessage> open_application(CryptoProvider& p, Storage& storage,
                                                const PrivateMessage& message);
    Result<void> advance(Storage& storage, const StagedCommit::Next& next, bool removed);

    std::unique_ptr<State> s_;
};

// An external PSK's secret, the "Psk" record under its id with an empty nonce (the secret does
// not depend on the nonce a Welcome or proposal pairs it with).
Result<void> store_external_psk(Storage& storage, ByteView psk_id, ByteView psk);
Result<std::optional<SecretBytes>> load_external_psk(Storage& storage, ByteView psk_id);

// ---- joining ----------------------------------------------------------------------------

// Phase one: the Welcome decoded, and the KeyPackage reference of each of its secrets.
class WelcomeMessage {
  public:
    // An MLSMessage carrying a Welcome.
    static Result<WelcomeMessage> decode(ByteView message);
    const Welcome& welcome() const { return welcome_; }
    std::vector<Bytes> new_member_refs() const;

  private:
    Welcome welcome_;
};

// Phase two: everything checked, the group ready to be stored.
class StagedWelcome {
  public:
    // Looks for a KeyPackage of the Welcome in each storage in turn; the group is kept in the
    // first storage that holds one. `external_tree` stands in for a missing ratchet_tree
    // extension.
    static Result<StagedWelcome> stage(CryptoProvider& p, std::span<Storage* const> storages,
                                       const WelcomeMessage& welcome, const JoinConfig& config,
                                       const RatchetTree* external_tree, uint64_t now);
    const GroupInfo& group_info() const { return group_info_; }
    std::size_t storage_index() const { return storage_index_; }
    // Writes the group's records into its storage and deletes the KeyPackage it joined with.
    Result<Group> into_group(std::span<Storage* const> storages) &&;

  private:
    StagedWelcome() = default;
    GroupInfo group_info_;
    std::size_t storage_index_ = 0;
    Bytes key_package_ref_;
    std::shared_ptr<Group> group_;
};

// The steps of a Welcome on their own (for vectors and diagnostics).
Result<GroupSecrets> decrypt_group_secrets(CryptoProvider& p, CipherSuite suite,
                                           ByteView init_private_key,
                                           const EncryptedGroupSecrets& secrets,
                                           ByteView encrypted_group_info);
// `psk` is the PSK secret of the Welcome's PSKs; empty for none.
Result<GroupInfo> decrypt_group_info(CryptoProvider& p, CipherSuite suite, ByteView joiner_secret,
                                     ByteView encrypted_group_info, ByteView psk = {});
Result<void> verify_group_info(CryptoProvider& p, CipherSuite suite, ByteView signer_key,
                               const GroupInfo& group_info);
// The confirmation tag of the GroupInfo against the epoch the joiner secret opens.
Result<void> check_group_info_confirmation(CryptoProvider& p, CipherSuite suite,
                                           ByteView joiner_secret, const GroupInfo& group_info);

}  // namespace velmora::mls
