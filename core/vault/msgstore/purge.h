// A conversation's stored messages as a whole: listing, loading one with what its view needs,
// purging them all, and trimming the history to a byte budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/vault/msgstore/shared.h"

namespace velmora::vault {

inline constexpr std::size_t kTrimMaxDeletions = 128;

struct ChecklistItemView {
    std::string text;
    bool checked = false;
    friend bool operator==(const ChecklistItemView&, const ChecklistItemView&) = default;
};

// A stored message with everything a view of it needs.
struct MessageEntry {
    StoredMessage message;
    std::vector<bool> own_reaction;  // per reaction entry: the own Ghost's
    std::optional<ThreadSummaryRecord> thread;
    std::vector<Bytes> blob_rows;  // attachment kinds: the stored rows of their blobs
    std::optional<MessageState> state;
    // Event answers: 0, 1 and any other answer, each in the state's order; the own answer.
    std::vector<Id32> going, maybe, declined;
    std::optional<uint8_t> own_answer;
    // Checklist: the items with their current check state.
    std::vector<ChecklistItemView> items;
    uint32_t checked_count = 0, item_count = 0;
    // Forum post marks.
    std::optional<bool> resolved;
    std::optional<Id32> resolved_by;
    std::optional<Id32> answer;
    std::optional<Id32> answer_by;
};

// Fills the entry's derived fields from the message's state.
void apply_message_state(MessageEntry& entry, const MessageState& state, const Id32& own);

VaultResult<MessageEntry> load_message_entry(MsgStoreCtx& ctx, VaultTxn& txn, StoredMessage m);

struct PositionedMessage {
    uint64_t position = 0;
    StoredMessage message;
};
// The conversation's messages in position order, from just after `after` (or the first) and up
// to `before` (excluded; or the last); newest first with `reverse`. Corrupt when one row does
// not open or decode.
VaultResult<std::vector<PositionedMessage>> scan_messages(VaultTxn& txn, const Id32& own,
                                                          const wire::ConvRef& conv,
                                                          std::optional<uint64_t> after,
                                                          std::optional<uint64_t> before,
                                                          bool reverse, uint64_t limit);

// Deletes every message of the conversation with its rows; a row that does not open or decode
// is removed by key with its state and acknowledgement rows.
VaultResult<void> purge_conversation_messages(MsgStoreCtx& ctx, VaultTxn& txn,
                                              const wire::ConvRef& conv);
// Deletes the oldest messages of the largest conversations while the history is over budget, at
// most 128 per call; the bytes freed.
VaultResult<uint64_t> trim_history_to_budget(MsgStoreCtx& ctx, VaultTxn& txn, uint64_t budget);

}  // namespace velmora::vault
