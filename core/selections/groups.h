// Selections over group data for the group engine: the classes of queued proposals, the leaves
// that queued removals take out, and the keys of a time map that are due.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/bytes.h"

namespace velmora::selection {

enum class ProposalKind : uint8_t {
    Add,
    Update,
    Remove,
    PreSharedKey,
    ReInit,
    ExternalInit,
    GroupContextExtensions,
    SelfRemove,
    Custom,
};

struct QueuedProposal {
    ProposalKind kind = ProposalKind::Add;
    uint32_t removed_leaf = 0;  // Remove
    uint16_t custom_type = 0;   // Custom
};

// A group's queue: the proposal references in order and the proposals by reference.
struct ProposalQueue {
    std::vector<Bytes> refs;
    std::map<Bytes, QueuedProposal> proposals;
};

// tag 0 Add, 1 Remove, 2 GroupContextExtensions, 3 Other (code: the MLS proposal type).
struct ProposalClass {
    uint16_t tag = 0;
    uint16_t code = 0;
    friend bool operator==(const ProposalClass&, const ProposalClass&) = default;
};

// One class per queued proposal in queue order; references without a proposal are skipped.
std::vector<ProposalClass> classify_queued_proposals(const ProposalQueue& queue);
std::vector<uint32_t> removed_leaves(const ProposalQueue& queue);
// Only Add and Remove proposals may be committed by group replication.
bool only_adds_and_removes(const std::vector<ProposalClass>& classes);

// A recorded time; nanoseconds with all bits set mark an entry without a time.
struct GroupTime {
    uint64_t secs = 0;
    uint32_t nanos = 0;
};
inline constexpr uint32_t kNoTimeNanos = 0xFFFFFFFF;

// The keys whose time is at or before (secs, nanos), ascending.
std::vector<Id32> keys_at_or_before(const std::map<Id32, GroupTime>& map, uint64_t secs,
                                    uint32_t nanos);

}  // namespace velmora::selection
