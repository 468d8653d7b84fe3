// Thread rows, activity rows and the notices handed to the node after a commit.
#pragma once

#include <cstdint>
#include <optional>

#include "core/vault/msgstore/shared.h"

namespace velmora::vault {

inline constexpr std::size_t kThreadRecountReplies = 256;
inline constexpr std::size_t kRecentRepliers = 3;
inline constexpr std::size_t kUnreadLookLimit = 200;
inline constexpr uint64_t kDayMs = 86'400'000;

enum class ActivityFlag : uint8_t { None, Reaction, Announce };

VaultResult<std::optional<ThreadSummaryRecord>> read_thread_summary(const VaultHandle& v,
                                                                    const Id32& own,
                                                                    const wire::ConvRef& conv,
                                                                    const Id32& root);
VaultResult<std::optional<ThreadSummaryRecord>> read_thread_summary_in_txn(
    VaultTxn& txn, const Id32& own, const wire::ConvRef& conv, const Id32& root);

// Writes the reply's row and counts it into its thread's summary; `flag` is set on the summary.
VaultResult<ThreadSummaryRecord> add_thread_reply(MsgStoreCtx& ctx, VaultTxn& txn,
                                                  const wire::ConvRef& conv, const Id32& root,
                                                  uint64_t position, const Id32& replier,
                                                  uint64_t at, bool flag);
// Removes the reply's row; recounts the summary from the 256 newest replies left, or removes it
// with the last reply. None when no summary existed or it was removed.
VaultResult<std::optional<ThreadSummaryRecord>> remove_thread_reply(MsgStoreCtx& ctx, VaultTxn& txn,
                                                                    const wire::ConvRef& conv,
                                                                    const Id32& root,
                                                                    uint64_t position);

// Writes the next activity entry about `target` (unless the actor is the own Ghost or the
// conversation is excluded) and queues its notice with the unread count.
VaultResult<void> record_activity(MsgStoreCtx& ctx, VaultTxn& txn, ActivityKind kind,
                                  const Id32& actor, uint64_t at, const StoredMessage& target,
                                  uint8_t flag);
// The same over a full read of the feed: the reference the bounded form is checked against.
VaultResult<void> record_activity_full_read(MsgStoreCtx& ctx, VaultTxn& txn, ActivityKind kind,
                                            const Id32& actor, uint64_t at,
                                            const StoredMessage& target, uint8_t flag);

// The thread and activity bookkeeping after `target` (at `position`) was changed by `change`.
VaultResult<void> settle_changed_target(MsgStoreCtx& ctx, VaultTxn& txn,
                                        const StoredMessage& change, const StoredMessage& target,
                                        uint64_t position, ActivityFlag activity,
                                        const std::optional<Id32>& thread_root);

// Hands the notice to the node's sink once the transaction has committed; dropped unrun when it
// does not commit, and dropped at once when no sink is installed.
void queue_commit_notice(MessageStoreShared& shared, VaultTxn& txn, Notice notice);

// The activity time of a change: its send time clamped to a day either side of its arrival.
uint64_t clamped_activity_time(uint64_t sent_at_ms, uint64_t received_at_s);

// The thread root of a reply's content, none for other content.
std::optional<Id32> thread_root_of(const std::optional<content::MessageContent>& c);

}  // namespace velmora::vault
