// The one entry through which every sent or received message, and every change to an earlier
// one, reaches the vault: a new message is inserted with its index, thread, claim and size
// bookkeeping; a change is applied to its target by stamp, so that all devices converge
// whatever the order of arrival; a passing signal stores nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "core/vault/msgstore/shared.h"

namespace velmora::vault {

inline constexpr uint64_t kAuthorBoundMessages = 16'384;
inline constexpr uint64_t kAuthorBoundBytes = 2'097'152;

// (first, changed): first is set when a bounded list dropped the new entry at once.
struct StoreOutcome {
    bool first = false;
    bool changed = false;
    friend bool operator==(const StoreOutcome&, const StoreOutcome&) = default;
};

VaultResult<StoreOutcome> store_message_rows(MsgStoreCtx& ctx, VaultTxn& txn,
                                             const StoredMessage& m, uint8_t flag);
VaultResult<StoreOutcome> insert_new_message(MsgStoreCtx& ctx, VaultTxn& txn,
                                             const StoredMessage& m, uint8_t flag);

// Last-writer-wins marks: true when the new mark replaced the stored one.
bool apply_edit_mark(std::optional<MessageEdit>& mark, MessageEdit edit);
bool apply_pin_mark(std::optional<PinMark>& mark, PinMark pin);
bool apply_highlight_mark(std::optional<HighlightMark>& mark, HighlightMark hl);

// The stamp a change message gives its changes.
ChangeStamp stamp_of(const StoredMessage& m);
// received_at x 1,000 + one day, saturating.
uint64_t change_limit_ms(uint64_t received_at_s);

// Fills the size index from the committed messages when it is not filled yet.
VaultResult<void> ensure_size_index(MsgStoreCtx& ctx, const VaultHandle& v);
void refresh_size_entry(MsgStoreCtx& ctx, VaultTxn& txn, uint64_t position, const StoredMessage& m);
// Deletes the author's oldest messages of the conversation (never the newest) while the author
// holds more than 16,384 messages or 2,097,152 bytes there.
VaultResult<void> apply_author_bound(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                                     const Id32& author);

// Removes a message row that does not open or decode, with its state and acknowledgement rows
// and its size entries.
VaultResult<void> remove_broken_message_row(MsgStoreCtx& ctx, VaultTxn& txn,
                                            const wire::ConvRef& conv, uint64_t position);

}  // namespace velmora::vault
