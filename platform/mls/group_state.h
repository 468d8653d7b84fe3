// The inside of a Group, shared by the files that implement it, and the records it is stored
// as. Not for use outside the group engine.
#pragma once

#include <deque>
#include <optional>
#include <set>

#include "base/try.h"
#include "platform/mls/group.h"

namespace velmora::mls {

struct NodeKeyRecord {
    uint32_t node = 0;
    SecretBytes private_key;
    VELMORA_MLS_STRUCT(NodeKeyRecord, node, private_key);
};

// An epoch as a member holds it.
struct EpochState {
    GroupContext context;
    Tree tree;
    TreePrivateKeys keys;  // keys.leaf is the own leaf
    EpochSecrets secrets;
    SecretTree secret_tree{CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519, 1, {}};
    Bytes interim_transcript_hash;
    Bytes confirmation_tag;
};

// The stored form of a whole epoch (the pending commit's next epoch).
struct EpochStateRecord {
    GroupContext context;
    RatchetTree tree;
    uint32_t own_leaf = 0;
    std::vector<NodeKeyRecord> keys;
    EpochSecrets secrets;
    SecretTreeRecord secret_tree;
    Bytes interim_transcript_hash;
    Bytes confirmation_tag;
    VELMORA_MLS_STRUCT(EpochStateRecord, context, tree, own_leaf, keys, secrets, secret_tree,
                       interim_transcript_hash, confirmation_tag);
};

// What a late application message of a past epoch needs.
struct PastEpoch {
    GroupContext context;
    SecretBytes sender_data_secret;
    SecretTree secret_tree{CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519, 1, {}};
    std::vector<std::optional<LeafNode>> leaves;
};

struct PastEpochRecord {
    GroupContext context;
    SecretBytes sender_data_secret;
    SecretTreeRecord secret_tree;
    std::vector<std::optional<LeafNode>> leaves;
    VELMORA_MLS_STRUCT(PastEpochRecord, context, sender_data_secret, secret_tree, leaves);
};

struct MessageSecretsRecord {
    SecretTreeRecord current;
    std::vector<PastEpochRecord> past;  // newest first
    VELMORA_MLS_STRUCT(MessageSecretsRecord, current, past);
};

struct GroupStateRecord {
    uint8_t active = 1;
    std::optional<EpochStateRecord> pending;
    VELMORA_MLS_STRUCT(GroupStateRecord, active, pending);
};

struct ResumptionPskEntry {
    uint64_t epoch = 0;
    SecretBytes psk;
    VELMORA_MLS_STRUCT(ResumptionPskEntry, epoch, psk);
};

struct KeyPairRecord {
    Bytes public_key;
    SecretBytes private_key;
    VELMORA_MLS_STRUCT(KeyPairRecord, public_key, private_key);
};

struct StagedCommit::Next {
    EpochState state;  // without secrets and private keys when public_only
    bool public_only = false;
    // The state it was staged on.
    Bytes parent_confirmed_transcript_hash;
    Bytes parent_tree_hash;
};

// The stored form of a StagedCommit.
struct StagedCommitRecord {
    std::vector<QueuedProposal> proposals;
    std::optional<LeafNode> path_leaf;
    uint8_t extensions_change = 0;
    uint8_t self_removed = 0;
    uint64_t new_epoch = 0;
    uint32_t committer = 0;
    Bytes parent_confirmed_transcript_hash;
    Bytes parent_tree_hash;
    EpochStateRecord next;
    uint8_t public_only = 0;
    VELMORA_MLS_STRUCT(StagedCommitRecord, proposals, path_leaf, extensions_change, self_removed,
                       new_epoch, committer, parent_confirmed_transcript_hash, parent_tree_hash,
                       next, public_only);
};

struct Group::State {
    EpochState epoch;
    std::deque<PastEpoch> past;  // newest first
    std::vector<ResumptionPskEntry> resumption_psks;
    JoinConfig config;
    bool active = true;
    std::optional<EpochState> pending;
    std::vector<QueuedProposal> queue;  // received proposals, in arrival order
};

// What a commit's proposal list does to a tree (Removes first, then Adds into the leftmost
// blank leaves).
struct AppliedProposals {
    std::vector<std::pair<uint32_t, const KeyPackage*>> adds;  // new leaf, its KeyPackage
    std::set<uint32_t> added;
    std::set<uint32_t> removed;
    std::set<uint32_t> updated;
    std::vector<PreSharedKeyId> psks;      // in the commit's order
    std::optional<Extensions> extensions;  // new group context extensions
    // A commit carries a path when it has no proposal, or an Update, Remove or new extensions.
    bool path_required(bool no_proposals) const {
        return no_proposals || !removed.empty() || !updated.empty() || extensions.has_value();
    }
};
// Updates (by reference, from members other than the committer), then Removes, then Adds;
// PreSharedKeys and GroupContextExtensions are collected.
Result<AppliedProposals> apply_proposals(CryptoProvider& p, Tree& tree,
                                         const std::vector<QueuedProposal>& props,
                                         uint32_t committer, const GroupContext& context,
                                         uint64_t now);

// A received commit's proposals: inline ones with their reference, referenced ones looked up
// in `queue` (a missing one is ProposalError::MissingReference).
Result<std::vector<QueuedProposal>> resolve_proposals(CryptoProvider& p, CipherSuite suite,
                                                      const Commit& commit, uint32_t committer,
                                                      const std::vector<QueuedProposal>& queue);

// A public proposal message checked against the epoch (the signature by its member sender),
// with its reference.
Result<QueuedProposal> proposal_with_reference(CryptoProvider& p, const GroupContext& context,
                                               const Tree& tree, const PublicMessage& m);

// Queue records.
Result<void> write_queue(Storage& storage, ByteView group_id,
                         const std::vector<QueuedProposal>& queue);
Result<void> clear_queue(Storage& storage, ByteView group_id,
                         const std::vector<QueuedProposal>& queue);
Result<std::vector<QueuedProposal>> read_queue(Storage& storage, ByteView group_id);

inline Error corrupt() {
    return Error::state(StateError::Corrupt);
}

inline GroupKey gkey(ByteView group_id) {
    return GroupKey{Bytes(group_id.begin(), group_id.end())};
}

// One record in the stored form; the encoded bytes are wiped once written or read.
template <class T>
Result<void> put(Storage& s, RecordKind kind, const RecordKey& key, const T& value) {
    VELMORA_TRY(bytes, store_value(value));
    auto ok = s.write(kind, key, *bytes);
    secure_wipe(*bytes);
    return ok;
}

template <class T>
Result<std::optional<T>> get(Storage& s, RecordKind kind, const RecordKey& key) {
    VELMORA_TRY(bytes, s.read(kind, key));
    if (!*bytes) return std::optional<T>{};
    auto v = load_value<T>(**bytes);
    secure_wipe(**bytes);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>{std::move(*v)};
}

// Every record of a group's state.
Result<void> store_state(Storage& storage, const Group::State& state);
EpochStateRecord save_epoch(const EpochState& e);
Result<EpochState> restore_epoch(CryptoProvider& p, const EpochStateRecord& r);
PastEpoch past_from(const EpochState& e);

// The key schedule's outcome for an epoch a commit or a Welcome opens.
Result<SecretTree> secret_tree_for(const EpochState& e);

// GroupInfoTBS signed by `signer`.
Result<GroupInfo> sign_group_info(const Signer& signer, GroupContext context, Extensions extensions,
                                  Bytes confirmation_tag, uint32_t signer_leaf);
Result<Extension> ratchet_tree_extension(const Tree& tree);
Result<Extension> external_pub_extension(CryptoProvider& p, CipherSuite suite,
                                         const EpochSecrets& secrets);

}  // namespace velmora::mls
