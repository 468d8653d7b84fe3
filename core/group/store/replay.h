// Replaying one stored commit: from the group's state at epoch E and the commit the log stored
// for E, the state at E + 1. The checks that the commit belongs to this group and epoch and comes
// from a member run here, before the MLS layer stages anything; the MLS work itself (parsing,
// the observer check, staging, merging) and the replication reducers are reached through
// ReplayServices.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "core/group/error/error.h"
#include "core/group/store/log_rows.h"

namespace velmora::group::store {

// The group's view at epoch E: one entry per leaf, none for a vacant leaf.
struct ReplayView {
    uint64_t epoch = 0;
    std::vector<std::optional<GhostKey>> leaves;
};

// What parsing a stored commit tells before anything is checked.
struct StoredCommitHead {
    Bytes group_id;  // as the message carries it: any length
    uint64_t epoch = 0;
    uint32_t sender_leaf = 0;
};

struct CommitterPosition {
    uint32_t position = 0;
    uint16_t detail = 0;
};

class ReplayServices {
  public:
    virtual ~ReplayServices() = default;
    virtual std::expected<StoredCommitHead, Refused> parse(ByteView commit) = 0;
    // The group's own extension on the sender's leaf.
    virtual std::expected<ByteArray<32>, Refused> sender_extension(uint32_t leaf) = 0;
    virtual std::expected<void, Refused> collect_bindings() = 0;
    // The MLS library reads the message as an outside observer; false when it cannot.
    virtual bool observe() = 0;
    // Stages the commit against the public group; false when it cannot.
    virtual bool stage() = 0;
    // The staged commit as the kernel's changes.
    virtual std::expected<void, Refused> reduce() = 0;
    // Applies the changes and the commit's intents to a copy of the reduced state.
    virtual std::expected<void, Refused> apply(StoredStateRow& state) = 0;
    virtual ByteArray<32> commit_id() = 0;
    virtual CommitterPosition committer(uint32_t leaf) = 0;
    // Merges the staged commit into the public tree; false when it fails.
    virtual bool merge() = 0;
};

struct ReplayResult {
    ByteArray<32> commit_id{};
    uint64_t epoch = 0;  // E + 1
    ByteArray<32> commit_id_again{};
    CommitterPosition committer;
};

// On success `state` holds the state at E + 1; on any refusal it is left as it was.
std::expected<ReplayResult, Refused> apply_stored_commit(const Id32& group, const ReplayView& view,
                                                         ReplayServices& mls, StoredStateRow& state,
                                                         ByteView commit);

}  // namespace velmora::group::store
