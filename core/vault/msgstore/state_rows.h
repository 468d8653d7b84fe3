// The vault side of the message-state folds: read a target's MsgState row (or start from its
// kind's initial state), fold one change in, and write the row only when it changed.
#pragma once

#include <cstdint>
#include <optional>

#include "core/msgstate/state.h"
#include "core/vault/msgstore/store.h"

namespace velmora::vault {

// The state row of (conversation, position), or the target kind's initial state; none for a
// target without state. Corrupt when the row holds the state of another kind.
VaultResult<std::optional<MessageState>> read_state_for(MsgStoreCtx& ctx, VaultTxn& txn,
                                                        const StoredMessage& target,
                                                        uint64_t position);

struct ChecklistChange {
    content::ChecklistAction op;
    Id32 by;
    ChangeStamp stamp;
};

// A checklist tick or added item.
VaultResult<StoreOutcome> update_message_state(MsgStoreCtx& ctx, VaultTxn& txn,
                                               const StoredMessage& target, uint64_t position,
                                               const ChecklistChange& change);
// An event answer.
VaultResult<StoreOutcome> update_message_state_b(MsgStoreCtx& ctx, VaultTxn& txn,
                                                 const StoredMessage& target, uint64_t position,
                                                 msgstate::RsvpEntry answer);
// A forum mark.
VaultResult<StoreOutcome> update_message_state_c(MsgStoreCtx& ctx, VaultTxn& txn,
                                                 const StoredMessage& target, uint64_t position,
                                                 const msgstate::ForumMark& mark);
// A poll vote; the target's effective votes follow (changed: rewrite the target).
VaultResult<StoreOutcome> update_message_state_d(MsgStoreCtx& ctx, VaultTxn& txn,
                                                 StoredMessage& target, uint64_t position,
                                                 msgstate::VoteEntry vote);
// A poll close.
VaultResult<StoreOutcome> update_poll_close(MsgStoreCtx& ctx, VaultTxn& txn, StoredMessage& target,
                                            uint64_t position, msgstate::PollCloseEntry close);

StoreOutcome outcome_of(msgstate::StateOutcome o);

}  // namespace velmora::vault
