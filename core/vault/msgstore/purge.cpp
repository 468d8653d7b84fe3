#include "core/vault/msgstore/purge.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/try.h"
#include "core/vault/msgstore/delete.h"
#include "core/vault/msgstore/lookup.h"
#include "core/vault/msgstore/small_records.h"
#include "core/vault/msgstore/state_rows.h"
#include "core/vault/msgstore/store.h"
#include "core/vault/msgstore/threads.h"
#include "core/vault/walk.h"

namespace velmora::vault {
namespace {

uint64_t be64_tail(ByteView key) {
    uint64_t n = 0;
    for (std::size_t i = key.size() - 8; i < key.size(); ++i) n = (n << 8) | key[i];
    return n;
}

// The message at (conversation, position): none when the row is absent; a row that does not
// open or decode answers `broken`.
struct ReadRow {
    std::optional<StoredMessage> message;
    bool broken = false;
};
VaultResult<ReadRow> read_row_tolerant(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                                       uint64_t position) {
    auto row = vault_get_row(txn, RowKind::Messages,
                             message_row_key(txn.vault(), ctx.own, conv, position));
    if (!row) {
        if (row.error().kind() == VaultErrorKind::Corrupt) return ReadRow{std::nullopt, true};
        return std::unexpected(row.error());
    }
    if (!*row) return ReadRow{};
    auto m = read_stored_message_row(std::move(**row));
    if (!m) return ReadRow{std::nullopt, true};
    return ReadRow{std::move(*m), false};
}

}  // namespace

void apply_message_state(MessageEntry& entry, const MessageState& state, const Id32& own) {
    if (const auto* ev = std::get_if<msgstate::EventState>(&state)) {
        std::vector<EventAnswer> answers;
        for (const auto& a : ev->answers) answers.push_back({a.by, a.answer});
        EventTally tally = tally_event_answers(answers, own);
        entry.going = std::move(tally.going);
        entry.maybe = std::move(tally.maybe);
        entry.declined = std::move(tally.cant);
        entry.own_answer = tally.mine;
    } else if (const auto* cl = std::get_if<msgstate::ChecklistState>(&state)) {
        const auto* body = entry.message.content
                               ? std::get_if<content::ChecklistBody>(&*entry.message.content)
                               : nullptr;
        if (!body) return;
        entry.items.clear();
        for (const auto& t : body->items) entry.items.push_back({t, false});
        for (const auto& a : cl->added) entry.items.push_back({a.text, false});
        for (const auto& c : cl->checks)
            if (c.item < entry.items.size()) entry.items[c.item].checked = c.checked;
        entry.item_count = static_cast<uint32_t>(entry.items.size());
        entry.checked_count = static_cast<uint32_t>(std::count_if(
            entry.items.begin(), entry.items.end(), [](const auto& i) { return i.checked; }));
    } else if (const auto* fp = std::get_if<msgstate::ForumPostState>(&state)) {
        if (fp->resolved) {
            entry.resolved = fp->resolved->resolved;
            entry.resolved_by = fp->resolved->by;
        }
        if (fp->answer && fp->answer->answer) {
            entry.answer = *fp->answer->answer;
            entry.answer_by = fp->answer->by;
        }
    }
}

VaultResult<MessageEntry> load_message_entry(MsgStoreCtx& ctx, VaultTxn& txn, StoredMessage m) {
    MessageEntry e;
    e.message = std::move(m);
    for (const auto& r : e.message.reactions) e.own_reaction.push_back(r.reactor == ctx.own);
    VELMORA_TRY(summary, read_thread_summary_in_txn(txn, ctx.own, e.message.conv, e.message.id));
    e.thread = std::move(*summary);
    if (!e.message.content) return e;
    const std::size_t kind = e.message.content->index();
    const bool attachment_kind = kind == 8 || kind == 14 || kind == 20 || kind == 32;
    if (attachment_kind && ctx.blobs) {
        for (const auto& blob : content_blobs(*e.message.content)) {
            VELMORA_TRY(row, ctx.blobs->read_blob_row(txn, blob));
            if (*row) e.blob_rows.push_back(std::move(**row));
        }
    }
    auto initial = msgstate::initial_state(state_target_of(*e.message.content));
    if (!initial) return e;
    VELMORA_TRY(found, read_message_index_for(txn, ctx.own, e.message.conv, e.message.id));
    MessageState state = std::move(*initial);
    if (*found) {
        VELMORA_TRY(read, read_state_for(ctx, txn, e.message, (*found)->position));
        if (*read) state = std::move(**read);
    }
    apply_message_state(e, state, ctx.own);
    e.state = std::move(state);
    return e;
}

VaultResult<std::vector<PositionedMessage>> scan_messages(VaultTxn& txn, const Id32& own,
                                                          const wire::ConvRef& conv,
                                                          std::optional<uint64_t> after,
                                                          std::optional<uint64_t> before,
                                                          bool reverse, uint64_t limit) {
    const VaultHandle& v = txn.vault();
    std::optional<RowKey> start, upper;
    if (after) start = message_row_key(v, own, conv, *after);
    if (before) upper = message_row_key(v, own, conv, *before);
    VELMORA_TRY(rows, range_walk_in_txn(txn, RowKind::Messages,
                                        conv_prefix(*v.index_keys, RowKind::Messages, conv, own),
                                        start ? &*start : nullptr, upper ? &*upper : nullptr,
                                        reverse, limit));
    std::vector<PositionedMessage> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        if (row.key.size() < 8) return corrupt();
        VELMORA_TRY(m, read_stored_message_row(std::move(row.value)));
        out.push_back({be64_tail(row.key), std::move(*m)});
    }
    return out;
}

VaultResult<void> purge_conversation_messages(MsgStoreCtx& ctx, VaultTxn& txn,
                                              const wire::ConvRef& conv) {
    VELMORA_TRY(
        keys, list_row_keys(txn, RowKind::Messages,
                            conv_prefix(*txn.vault().index_keys, RowKind::Messages, conv, ctx.own),
                            false, UINT64_MAX));
    for (const auto& key : *keys) {
        if (key.size() < 8) return corrupt();
        const uint64_t position = be64_tail(key);
        VELMORA_TRY(row, read_row_tolerant(ctx, txn, conv, position));
        if (row->message) {
            VELMORA_TRY_VOID(delete_message_rows(ctx, txn, position, *row->message));
        } else if (row->broken) {
            VELMORA_TRY_VOID(remove_broken_message_row(ctx, txn, conv, position));
        }
    }
    return {};
}

VaultResult<uint64_t> trim_history_to_budget(MsgStoreCtx& ctx, VaultTxn& txn, uint64_t budget) {
    VELMORA_TRY_VOID(ensure_size_index(ctx, txn.vault()));
    uint64_t freed = 0;
    for (std::size_t round = 0; round < kTrimMaxDeletions; ++round) {
        const auto entries = size_entries_seen(ctx, txn);
        uint64_t total = 0;
        std::map<Bytes, uint64_t> per_conv;
        for (const auto& [key, e] : entries) {
            total += e.total;
            per_conv[key.first] += e.total;
        }
        if (total <= budget) break;
        // The largest conversation, then its oldest message among authors with two or more.
        const Bytes* largest = nullptr;
        uint64_t largest_sum = 0;
        for (const auto& [c, sum] : per_conv) {
            bool qualifies = false;
            for (auto it = entries.lower_bound(SizeKey(c, Id32{}));
                 it != entries.end() && it->first.first == c; ++it)
                qualifies = qualifies || it->second.sizes.size() >= 2;
            if (qualifies && (!largest || sum > largest_sum)) {
                largest = &c;
                largest_sum = sum;
            }
        }
        if (!largest) break;
        std::optional<std::pair<uint64_t, Id32>> victim;
        for (auto it = entries.lower_bound(SizeKey(*largest, Id32{}));
             it != entries.end() && it->first.first == *largest; ++it) {
            if (it->second.sizes.size() < 2) continue;
            const uint64_t pos = it->second.sizes.begin()->first;
            if (!victim || pos < victim->first) victim = std::pair{pos, it->first.second};
        }
        wire::ConvRef conv;
        {
            std::lock_guard g(ctx.shared->lock);
            auto known = ctx.shared->sizes.convs.find(*largest);
            if (known == ctx.shared->sizes.convs.end()) break;  // never happens: entries name it
            conv = known->second;
        }
        const auto [position, author] = *victim;
        VELMORA_TRY(row, read_row_tolerant(ctx, txn, conv, position));
        if (row->broken) {
            freed += entries.at(SizeKey(*largest, author)).sizes.at(position);
            VELMORA_TRY_VOID(remove_broken_message_row(ctx, txn, conv, position));
            continue;
        }
        queue_size_remove(ctx, txn, conv, author, position);
        if (!row->message) continue;
        const uint64_t bytes = message_size(*row->message);
        VELMORA_TRY_VOID(delete_message_with_notice(ctx, txn, position, std::move(*row->message)));
        freed += bytes;
    }
    return freed;
}

}  // namespace velmora::vault
