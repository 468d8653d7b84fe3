// The message-side reads through the vault's generic typed reads: each runs in a read
// transaction of its own, so it never waits for the writer and sees the last commit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vault/msgstore/purge.h"
#include "core/vault/msgstore/row_records.h"
#include "core/vault/msgstore/small_records.h"
#include "core/vault/typed.h"

namespace velmora::vault {

// A conversation's messages: ascending or newest first, at most `limit`.
VaultResult<std::vector<PositionedMessage>> scan_messages(const VaultHandle& v, const Id32& own,
                                                          const wire::ConvRef& conv, bool reverse,
                                                          uint64_t limit);
// Ascending, after the cursor position.
VaultResult<std::vector<PositionedMessage>> scan_messages_after(const VaultHandle& v,
                                                                const Id32& own,
                                                                const wire::ConvRef& conv,
                                                                uint64_t after, uint64_t limit);
// Newest first, before the cursor position.
VaultResult<std::vector<PositionedMessage>> scan_messages_before(const VaultHandle& v,
                                                                 const Id32& own,
                                                                 const wire::ConvRef& conv,
                                                                 uint64_t before, uint64_t limit);

struct PositionedReply {
    uint64_t position = 0;
    ThreadRepliesRecord reply;
};
// A thread's replies in position order, after the cursor position when given.
VaultResult<std::vector<PositionedReply>> scan_thread_replies(const VaultHandle& v, const Id32& own,
                                                              const wire::ConvRef& conv,
                                                              const Id32& root,
                                                              std::optional<uint64_t> after,
                                                              uint64_t limit);

struct NumberedActivity {
    uint64_t number = 0;
    ActivityRecord item;
};
// The newest activity items, before the cursor number when given.
VaultResult<std::vector<NumberedActivity>> scan_activity(const VaultHandle& v,
                                                         std::optional<uint64_t> before,
                                                         uint64_t limit);

VaultResult<std::vector<SavedItem>> scan_saved(const VaultHandle& v);
VaultResult<std::vector<HoldRow>> scan_holds(const VaultHandle& v);
VaultResult<std::vector<ScheduleRow>> scan_schedules(const VaultHandle& v);

VaultResult<std::optional<StoredMessage>> read_stored_message(const VaultHandle& v, const Id32& own,
                                                              const wire::ConvRef& conv,
                                                              uint64_t position);
VaultResult<std::optional<StoredMessage>> txn_read_stored_message(VaultTxn& txn, const Id32& own,
                                                                  const wire::ConvRef& conv,
                                                                  uint64_t position);

}  // namespace velmora::vault
