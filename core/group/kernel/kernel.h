// The group kernel: checking one intent against the state, applying a commit's intents, and
// choosing and ordering the intents a committer puts into its commit. Pure functions of the state,
// the roster and the intents: every member that applies the same commit reaches the same state.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/group/kernel/intent.h"
#include "core/group/kernel/rights.h"
#include "core/group/kernel/state.h"

namespace velmora::group {

inline constexpr uint64_t kParentWindow = 16;
inline constexpr uint64_t kMaxMembers = 1000;
inline constexpr std::size_t kMaxBatchBody = 6144;
inline constexpr std::size_t kMaxNameBytes = 100;
inline constexpr uint64_t kMaxIconBytes = 65536;
inline constexpr std::size_t kMaxHostBytes = 253;
inline constexpr uint64_t kSlotEpochReach = 1024;
inline constexpr uint16_t kPublicInviteUses = 1000;

Check validate_intent(const Id32& group_id, const ValidationContext& ctx,
                      const AppliedIntent& applied);

// The consumed marker a Refresh adds: RefreshSlot with the author's largest roster slot epoch
// when the roster holds slot certificates of the author, else Refresh.
ConsumedKey refresh_marker(const Roster& roster, const GhostKey& author);

// The state after a commit's intents, with what the commit's MLS proposals must match.
struct Applied {
    KernelState state;                                       // with its marker list
    std::vector<std::pair<GhostKey, ByteArray<32>>> joined;  // author key, leaf key
    std::vector<uint32_t> removed;                           // leaf indexes
};

std::expected<Applied, Refused> apply_intent(const ValidationContext& ctx, const Id32& group_id,
                                             std::span<const AppliedIntent> intents);

Check committer_may_commit(const Roster& roster, uint32_t own_leaf, const wire::Intent& intent);

struct RefusalRecord {
    IntentId id{};
    Refused refused;
    friend bool operator==(const RefusalRecord&, const RefusalRecord&) = default;
};
struct CommitChoice {
    std::vector<AppliedIntent> accepted;  // in application order
    Applied result;
    std::vector<RefusalRecord> refusals;
};
CommitChoice kernel_commit_intents(const ValidationContext& ctx, const Id32& group_id,
                                   uint32_t own_leaf, std::span<const AppliedIntent> candidates);

// The working copy a commit starts from: markers 17 or more epochs old dropped, the rest in
// marker order, the digest recomputed.
KernelState kernel_working_copy(const KernelState& state, uint64_t epoch);

// ---- The commit payload ----

struct IntentBatchBody {
    uint8_t version = 1;
    std::vector<wire::Intent> intents;
    VELMORA_RECORD(IntentBatchBody, version, intents);
};
struct KernelCommitPayload {
    ByteArray<32> state_hash{};
    uint8_t version = 1;
    std::vector<wire::Intent> intents;  // in application order
    VELMORA_RECORD(KernelCommitPayload, state_hash, version, intents);
};
Bytes encode_intent_batch_body(uint8_t version, std::span<const wire::Intent> intents);
Bytes encode_kernel_commit_payload(const ByteArray<32>& state_hash, uint8_t version,
                                   std::span<const wire::Intent> intents);
// The whole input, and only its canonical encoding; otherwise Malformed.
std::expected<KernelCommitPayload, Refused> decode_kernel_commit_payload(ByteView bytes);

// ---- Choosing a committer ----

struct CommitterChoice {
    uint32_t leaf = 0;
    uint16_t precedence = 0;
    friend bool operator==(const CommitterChoice&, const CommitterChoice&) = default;
};
// Among the listed peers other than this device that may commit some pending intent, the one of
// the strongest precedence, ties to the lowest leaf.
std::optional<CommitterChoice> best_other_committer(std::span<const GhostKey> peers,
                                                    const GhostKey& own_member_key,
                                                    const Roster& roster, const KernelState& state,
                                                    std::span<const AppliedIntent> pool);

// ---- Pool selections ----

// Channel ids named by Rekey operations, in batch order.
std::vector<uint32_t> batch_channel_ids(std::span<const wire::Intent> batch);
// Channel ids named by pooled Delete operations.
std::vector<uint32_t> pooled_channel_ids(const PendingPool& pool);
// Pooled intents that validation now refuses.
std::vector<IntentId> now_refused_intents(const PendingPool& pool, const Id32& group_id,
                                          const ValidationContext& ctx);

// What the status function makes of one pooled channel creation; the byte's meaning is the
// caller's.
struct PooledStatus {
    IntentId intent{};
    uint32_t channel = 0;
    uint8_t status = 0;
    friend bool operator==(const PooledStatus&, const PooledStatus&) = default;
};
using PooledStatusFn =
    std::function<std::optional<PooledStatus>(const IntentId&, const AppliedIntent&)>;
// The statuses of the member's own pooled intents, those the function answers for.
std::vector<PooledStatus> member_pooled_statuses(const PendingPool& pool, const GhostKey& member,
                                                 const PooledStatusFn& status);

}  // namespace velmora::group
