// A group's public state, held without any secret: the tree, the group context, both
// transcript hashes and the confirmation tag. It is rebuilt from a ratchet tree and a signed
// GroupInfo, follows the group commit by commit as an observer, and is stored as the records
// "Tree", "InterimTranscriptHash", "ConfirmationTag" and "GroupContext".
//
// An observer checks what it can without the epoch's secrets: a commit's signature by its
// member sender, its proposals against the tree, and a path's leaf and parent hashes. The
// membership tag and the confirmation tag cannot be checked; the tag is carried over as sent.
// Nothing here draws randomness, so a provider without a generator serves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/mls/group.h"

namespace velmora::mls {

using PublicProcessed = std::variant<StagedCommit, QueuedProposal>;

class PublicGroup {
  public:
    PublicGroup(PublicGroup&&) noexcept;
    PublicGroup& operator=(PublicGroup&&) noexcept;
    PublicGroup(const PublicGroup&);
    ~PublicGroup();

    // The checks of joining from a GroupInfo and a tree: the GroupInfo's signature by its
    // signer's leaf, the tree hash against its group context, the parent hashes, every leaf
    // valid at `now`, unique keys. The proposal queue starts empty.
    static Result<PublicGroup> from_group_info(CryptoProvider& p, const RatchetTree& tree,
                                               const GroupInfo& group_info, uint64_t now);
    // nullopt when the storage holds none of the four records.
    static Result<std::optional<PublicGroup>> load(CryptoProvider& p, Storage& storage,
                                                   ByteView group_id);
    Result<void> store(Storage& storage) const;

    const Bytes& group_id() const;
    uint64_t epoch() const;
    const GroupContext& context() const;
    const Tree& tree() const;
    std::vector<MemberLeaf> members() const;
    const Bytes& confirmed_transcript_hash() const;
    const Bytes& interim_transcript_hash() const;
    const Bytes& confirmation_tag() const;

    // A public message of the current epoch: a commit comes back staged (merge it with
    // merge_staged_commit), a proposal with its reference (queue it with queue_proposal).
    Result<PublicProcessed> process_message(CryptoProvider& p, ByteView message,
                                            uint64_t now) const;
    void queue_proposal(const QueuedProposal& proposal);
    // Refuses a commit staged on another state ("wrong parent"); writes the four records.
    Result<void> merge_staged_commit(Storage& storage, const StagedCommit& staged);

  private:
    struct State;
    explicit PublicGroup(std::unique_ptr<State> state);
    Result<StagedCommit> observe_commit(CryptoProvider& p, const PublicMessage& m,
                                        uint64_t now) const;
    std::unique_ptr<State> s_;
};

}  // namespace velmora::mls
