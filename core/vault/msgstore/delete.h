// Deleting one stored message with its whole family: blob claims, message, state,
// acknowledgement and index rows, its thread reply, and (after the commit) its search entry and
// size. Also the acknowledgement row's read and write.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vault/msgstore/shared.h"

namespace velmora::vault {

// The stored blobs the content references, in content order.
std::vector<content::BlobRef> content_blobs(const content::MessageContent& c);

// Removes the MsgState row, then the Acks row, at (conversation, position).
VaultResult<void> remove_message_state_row(MsgStoreCtx& ctx, VaultTxn& txn,
                                           const wire::ConvRef& conv, uint64_t position);

VaultResult<std::vector<msgstate::AckEntry>> read_acks_row(MsgStoreCtx& ctx, VaultTxn& txn,
                                                           const wire::ConvRef& conv,
                                                           uint64_t position);
VaultResult<void> write_acks_row(VaultTxn& txn, const wire::ConvRef& conv, const Id32& own,
                                 uint64_t position, const std::vector<msgstate::AckEntry>& acks);

struct DeletedThread {
    Id32 root;
    std::optional<ThreadSummaryRecord> summary;
};
// Done: none when the message was no thread reply.
VaultResult<std::optional<DeletedThread>> delete_message_rows(MsgStoreCtx& ctx, VaultTxn& txn,
                                                              uint64_t position,
                                                              const StoredMessage& m);
VaultResult<void> delete_message_with_notice(MsgStoreCtx& ctx, VaultTxn& txn, uint64_t position,
                                             StoredMessage m);

// Queues the message's search-entry update for after the commit.
void update_search_terms(MsgStoreCtx& ctx, VaultTxn& txn, const StoredMessage& m);

}  // namespace velmora::vault
