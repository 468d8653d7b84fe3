#include "core/vault/msgstore/state_rows.h"

#include <utility>

#include "base/try.h"
#include "core/vault/typed.h"

namespace velmora::vault {
namespace {

RowKey state_key(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv, uint64_t position) {
    return row_key_be64(*txn.vault().index_keys, RowKind::MsgState, conv, ctx.own, position);
}

VaultResult<void> write_state(MsgStoreCtx& ctx, VaultTxn& txn, const StoredMessage& target,
                              uint64_t position, const MessageState& state) {
    return vault_put_record(txn, RowKind::MsgState, state_key(ctx, txn, target.conv, position),
                            state);
}

// Reads the state of the wanted variant, folds with `fn`, writes when it changed.
template <class State, class Fn>
VaultResult<StoreOutcome> fold_state(MsgStoreCtx& ctx, VaultTxn& txn, const StoredMessage& target,
                                     uint64_t position, Fn&& fn) {
    VELMORA_TRY(state, read_state_for(ctx, txn, target, position));
    if (!*state) return StoreOutcome{};
    auto* s = std::get_if<State>(&**state);
    if (!s) return StoreOutcome{};
    const StoreOutcome out = fn(*s);
    if (out.changed) VELMORA_TRY_VOID(write_state(ctx, txn, target, position, **state));
    return out;
}

}  // namespace

StoreOutcome outcome_of(msgstate::StateOutcome o) {
    if (o.refused) return StoreOutcome{true, false};
    return StoreOutcome{false, o == msgstate::changed};
}

VaultResult<std::optional<MessageState>> read_state_for(MsgStoreCtx& ctx, VaultTxn& txn,
                                                        const StoredMessage& target,
                                                        uint64_t position) {
    if (!target.content) return std::optional<MessageState>{};
    auto initial = msgstate::initial_state(state_target_of(*target.content));
    if (!initial) return std::optional<MessageState>{};
    VELMORA_TRY(row,
                vault_get_row(txn, RowKind::MsgState, state_key(ctx, txn, target.conv, position)));
    if (!*row) return initial;
    VELMORA_TRY(state, decode_message_state_row(std::move(**row)));
    if (state->index() != initial->index()) return corrupt();
    return std::optional<MessageState>(std::move(*state));
}

VaultResult<StoreOutcome> update_message_state(MsgStoreCtx& ctx, VaultTxn& txn,
                                               const StoredMessage& target, uint64_t position,
                                               const ChecklistChange& change) {
    const auto* list =
        target.content ? std::get_if<content::ChecklistBody>(&*target.content) : nullptr;
    const std::size_t created = list ? list->items.size() : 0;
    return fold_state<msgstate::ChecklistState>(
        ctx, txn, target, position, [&](msgstate::ChecklistState& s) {
            if (const auto* check = std::get_if<content::ChecklistCheck>(&change.op))
                return outcome_of(msgstate::apply_check(
                    s, msgstate::CheckEntry{check->item, check->on, change.by, change.stamp}));
            const auto& add = std::get<content::ChecklistAdd>(change.op);
            return outcome_of(msgstate::apply_added_item(
                s, msgstate::ItemEntry{add.text, change.by, change.stamp}, created));
        });
}

VaultResult<StoreOutcome> update_message_state_b(MsgStoreCtx& ctx, VaultTxn& txn,
                                                 const StoredMessage& target, uint64_t position,
                                                 msgstate::RsvpEntry answer) {
    return fold_state<msgstate::EventState>(
        ctx, txn, target, position,
        [&](msgstate::EventState& s) { return outcome_of(msgstate::apply_rsvp(s, answer)); });
}

VaultResult<StoreOutcome> update_message_state_c(MsgStoreCtx& ctx, VaultTxn& txn,
                                                 const StoredMessage& target, uint64_t position,
                                                 const msgstate::ForumMark& mark) {
    return fold_state<msgstate::ForumPostState>(
        ctx, txn, target, position, [&](msgstate::ForumPostState& s) {
            return outcome_of(msgstate::apply_forum_mark(s, mark));
        });
}

VaultResult<StoreOutcome> update_message_state_d(MsgStoreCtx& ctx, VaultTxn& txn,
                                                 StoredMessage& target, uint64_t position,
                                                 msgstate::VoteEntry vote) {
    bool votes_changed = false;
    VELMORA_TRY(out, fold_state<msgstate::PollState>(
                         ctx, txn, target, position, [&](msgstate::PollState& s) {
                             auto f = msgstate::apply_poll_vote(s, target.votes, std::move(vote));
                             votes_changed = f.votes_changed;
                             return StoreOutcome{false, f.state_changed};
                         }));
    return StoreOutcome{false, out->changed || votes_changed};
}

VaultResult<StoreOutcome> update_poll_close(MsgStoreCtx& ctx, VaultTxn& txn, StoredMessage& target,
                                            uint64_t position, msgstate::PollCloseEntry close) {
    bool votes_changed = false;
    VELMORA_TRY(out, fold_state<msgstate::PollState>(
                         ctx, txn, target, position, [&](msgstate::PollState& s) {
                             auto f = msgstate::apply_poll_close(s, target.votes, std::move(close));
                             votes_changed = f.votes_changed;
                             return StoreOutcome{false, f.state_changed};
                         }));
    return StoreOutcome{false, out->changed || votes_changed};
}

}  // namespace velmora::vault
