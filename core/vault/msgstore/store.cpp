#include "core/vault/msgstore/store.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/try.h"
#include "core/vault/msgstore/delete.h"
#include "core/vault/msgstore/lookup.h"
#include "core/vault/msgstore/state_rows.h"
#include "core/vault/msgstore/threads.h"
#include "core/vault/typed.h"
#include "core/vault/walk.h"

namespace velmora::vault {
namespace {

enum class Treatment : uint8_t { New, Change, Signal };

Treatment treatment_of(const content::MessageContent& c) {
    switch (c.index()) {
        case 1:   // Edit
        case 2:   // Delete
        case 3:   // React
        case 4:   // Pin
        case 5:   // Highlight
        case 7:   // PollVote
        case 17:  // Rsvp
        case 19:  // ChecklistOp
        case 21:  // Ack
        case 23:  // PollClose
        case 29:  // ForumMark
            return Treatment::Change;
        case 9:   // Typing
        case 10:  // ReadCursor
        case 11:  // Profile
        case 12:  // VoiceState
            return Treatment::Signal;
        case content::kUnknownContentIndex:
            return (std::get<content::UnknownContent>(c).flags & 1) != 0 ? Treatment::Signal
                                                                         : Treatment::New;
        default:
            return Treatment::New;
    }
}

// The target identifier of a change and whether it obeys the clock window.
struct ChangeTarget {
    Id32 id;
    bool windowed = false;
};
ChangeTarget change_target(const content::MessageContent& c) {
    using namespace content;
    return std::visit(
        [](const auto& b) -> ChangeTarget {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, EditBody> || std::is_same_v<B, TargetBody> ||
                          std::is_same_v<B, ReactBody> || std::is_same_v<B, AckBody>)
                return {b.target, false};
            else if constexpr (std::is_same_v<B, PinBody> || std::is_same_v<B, HighlightBody>)
                return {b.target, true};
            else if constexpr (std::is_same_v<B, PollVoteBody> || std::is_same_v<B, PollCloseBody>)
                return {b.poll, false};
            else if constexpr (std::is_same_v<B, RsvpBody>)
                return {b.event, false};
            else if constexpr (std::is_same_v<B, ChecklistOpBody>)
                return {b.list, std::holds_alternative<ChecklistCheck>(b.op)};
            else if constexpr (std::is_same_v<B, ForumMarkBody>)
                return {b.post, true};
            else
                return {Id32{}, false};
        },
        c);
}

uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

uint64_t be64_tail(ByteView key) {
    uint64_t n = 0;
    for (std::size_t i = key.size() - 8; i < key.size(); ++i) n = (n << 8) | key[i];
    return n;
}

// The activity entry a new message gives: a mention of the own Ghost, or a reply to one of the
// own Ghost's messages.
VaultResult<std::optional<ActivityKind>> new_message_activity(MsgStoreCtx& ctx, VaultTxn& txn,
                                                              const StoredMessage& m) {
    if (!m.content || m.author == ctx.own) return std::optional<ActivityKind>{};
    const content::TextContent* text = nullptr;
    if (const auto* t = std::get_if<content::TextContent>(&*m.content)) text = t;
    if (const auto* t = std::get_if<content::ThreadReplyContent>(&*m.content)) text = &t->text;
    if (text &&
        std::find(text->mentions.begin(), text->mentions.end(), ctx.own) != text->mentions.end())
        return std::optional<ActivityKind>(ActivityKind::Mention);
    std::optional<Id32> replied = thread_root_of(m.content);
    if (!replied && text) replied = text->reply_to;
    if (!replied) return std::optional<ActivityKind>{};
    VELMORA_TRY(found, message_index_lookup(txn, ctx.own, m.conv, *replied));
    if (*found && (*found)->author == ctx.own)
        return std::optional<ActivityKind>(ActivityKind::Reply);
    return std::optional<ActivityKind>{};
}

}  // namespace

ChangeStamp stamp_of(const StoredMessage& m) {
    return ChangeStamp{m.order.value_or(0), m.sent_at, m.id};
}

uint64_t change_limit_ms(uint64_t received_at_s) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (received_at_s > kMax / 1000) return kMax;
    return sat_add(received_at_s * 1000, kDayMs);
}

bool apply_edit_mark(std::optional<MessageEdit>& mark, MessageEdit edit) {
    if (mark && !(edit.stamp > mark->stamp)) return false;
    mark = std::move(edit);
    return true;
}

bool apply_pin_mark(std::optional<PinMark>& mark, PinMark pin) {
    if (mark && !(pin.stamp > mark->stamp)) return false;
    mark = std::move(pin);
    return true;
}

bool apply_highlight_mark(std::optional<HighlightMark>& mark, HighlightMark hl) {
    if (mark && !(hl.stamp > mark->stamp)) return false;
    mark = std::move(hl);
    return true;
}

void refresh_size_entry(MsgStoreCtx& ctx, VaultTxn& txn, uint64_t position,
                        const StoredMessage& m) {
    queue_size_set(ctx, txn, m.conv, m.author, position, message_size(m));
}

VaultResult<void> ensure_size_index(MsgStoreCtx& ctx, const VaultHandle& v) {
    {
        std::lock_guard g(ctx.shared->lock);
        if (ctx.shared->sizes.filled) return {};
    }
    SizeIndex built;
    built.filled = true;
    std::optional<Bytes> after;
    constexpr uint64_t kPage = 256;
    for (;;) {
        VELMORA_TRY(page,
                    list_kind_rows_page(
                        v, RowKind::Messages, raw_prefix(RowKind::Messages),
                        after ? std::optional<ByteView>(ByteView(*after)) : std::nullopt, kPage));
        for (auto& row : *page) {
            if (row.key.size() < 8) continue;
            const uint64_t position = be64_tail(row.key);
            auto m = read_stored_message_row(std::move(row.value));
            if (!m) continue;  // a row that does not decode counts for nothing
            const Bytes c = conv_bytes(m->conv);
            auto& e = built.entries[SizeKey(c, m->author)];
            const uint64_t size = message_size(*m);
            e.sizes[position] = size;
            e.total += size;
            built.convs.emplace(c, m->conv);
        }
        if (page->size() < kPage) break;
        after = page->back().key;
    }
    std::lock_guard g(ctx.shared->lock);
    if (ctx.shared->sizes.filled) return {};
    // Conversations named by changes still waiting for their commit stay known.
    built.convs.merge(ctx.shared->sizes.convs);
    ctx.shared->sizes = std::move(built);
    return {};
}

VaultResult<void> remove_broken_message_row(MsgStoreCtx& ctx, VaultTxn& txn,
                                            const wire::ConvRef& conv, uint64_t position) {
    VELMORA_TRY_VOID(vault_delete_row(txn, RowKind::Messages,
                                      message_row_key(txn.vault(), ctx.own, conv, position)));
    VELMORA_TRY_VOID(remove_message_state_row(ctx, txn, conv, position));
    const Bytes c = conv_bytes(conv);
    for (const auto& [key, entry] : size_entries_seen(ctx, txn))
        if (key.first == c && entry.sizes.contains(position))
            queue_size_remove(ctx, txn, conv, key.second, position);
    return {};
}

VaultResult<void> apply_author_bound(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                                     const Id32& author) {
    VELMORA_TRY_VOID(ensure_size_index(ctx, txn.vault()));
    for (;;) {
        const SizeEntry e = size_entry_seen(ctx, txn, conv, author);
        if (e.sizes.size() < 2) return {};
        if (e.sizes.size() <= kAuthorBoundMessages && e.total <= kAuthorBoundBytes) return {};
        const uint64_t oldest = e.sizes.begin()->first;
        auto row = vault_get_row(txn, RowKind::Messages,
                                 message_row_key(txn.vault(), ctx.own, conv, oldest));
        if (!row && row.error().kind() != VaultErrorKind::Corrupt)
            return std::unexpected(row.error());
        if (row && !*row) {
            queue_size_remove(ctx, txn, conv, author, oldest);
            continue;
        }
        std::optional<StoredMessage> m;
        if (row) {
            auto decoded = read_stored_message_row(std::move(**row));
            if (decoded) m = std::move(*decoded);
        }
        if (!m) {
            VELMORA_TRY_VOID(remove_broken_message_row(ctx, txn, conv, oldest));
            queue_size_remove(ctx, txn, conv, author, oldest);
            continue;
        }
        VELMORA_TRY_VOID(delete_message_with_notice(ctx, txn, oldest, std::move(*m)));
    }
}

VaultResult<StoreOutcome> insert_new_message(MsgStoreCtx& ctx, VaultTxn& txn,
                                             const StoredMessage& m, uint8_t flag) {
    const VaultHandle& v = txn.vault();
    const RowKey index_key = message_index_key(v, ctx.own, m.conv, m.id);
    VELMORA_TRY(existing, vault_get_row(txn, RowKind::MsgIndex, index_key));
    if (*existing) return StoreOutcome{};
    VELMORA_TRY(last, list_row_keys(txn, RowKind::Messages,
                                    conv_prefix(*v.index_keys, RowKind::Messages, m.conv, ctx.own),
                                    true, 1));
    uint64_t position = 0;
    if (!last->empty()) {
        if (last->front().size() < 8) return corrupt();
        position = be64_tail(last->front()) + 1;
    }
    VELMORA_TRY_VOID(
        vault_put_record(txn, RowKind::Messages, message_row_key(v, ctx.own, m.conv, position), m));
    const SecretBytes index_value = encode_secure(position);
    VELMORA_TRY_VOID(vault_put_row(txn, RowKind::MsgIndex, index_key, view(index_value)));
    if (m.content && ctx.blobs) {
        const ClaimOrigin origin = claim_origin(m.conv, ctx.own);
        for (const auto& blob : content_blobs(*m.content))
            VELMORA_TRY_VOID(ctx.blobs->add_blob_claim(txn, blob, origin));
    }
    if (auto root = thread_root_of(m.content)) {
        VELMORA_TRY(summary, add_thread_reply(ctx, txn, m.conv, *root, position, m.author,
                                              m.sent_at, flag != 0));
        queue_commit_notice(*ctx.shared, txn, ThreadNotice{*root, m, std::move(*summary), false});
    }
    VELMORA_TRY(activity, new_message_activity(ctx, txn, m));
    if (*activity)
        VELMORA_TRY_VOID(record_activity(ctx, txn, **activity, m.author,
                                         clamped_activity_time(m.sent_at, m.received_at), m, flag));
    refresh_size_entry(ctx, txn, position, m);
    update_search_terms(ctx, txn, m);
    queue_commit_notice(*ctx.shared, txn, NewMessageNotice{m, position, flag});
    if (m.author != ctx.own) VELMORA_TRY_VOID(apply_author_bound(ctx, txn, m.conv, m.author));
    return StoreOutcome{false, true};
}

VaultResult<StoreOutcome> store_message_rows(MsgStoreCtx& ctx, VaultTxn& txn,
                                             const StoredMessage& m, uint8_t flag) {
    mark_conv_changed(*ctx.shared, m.conv);
    if (!m.content) return StoreOutcome{};
    const content::MessageContent& c = *m.content;
    switch (treatment_of(c)) {
        case Treatment::New:
            return insert_new_message(ctx, txn, m, flag);
        case Treatment::Signal:
            return StoreOutcome{};
        case Treatment::Change:
            break;
    }
    const ChangeTarget target = change_target(c);
    if (target.windowed && m.sent_at > change_limit_ms(m.received_at)) return StoreOutcome{};
    VELMORA_TRY(found, read_message_index_for(txn, ctx.own, m.conv, target.id));
    if (!*found || !(*found)->message.content) return StoreOutcome{};
    const uint64_t p = (*found)->position;
    StoredMessage t = std::move((*found)->message);
    const std::optional<Id32> root = thread_root_of(t.content);
    const ChangeStamp s = stamp_of(m);
    ActivityFlag activity = ActivityFlag::None;
    bool changed = false;
    bool resize = false;
    StoreOutcome outcome{};

    switch (c.index()) {
        case 1: {  // Edit
            const auto& b = std::get<content::EditBody>(c);
            changed = apply_edit_mark(t.edit, MessageEdit{s, b.text});
            resize = true;
            break;
        }
        case 2: {  // Delete
            const content::MessageContent removed = std::move(*t.content);
            t.content.reset();
            t.edit.reset();
            t.reactions.clear();
            t.votes.clear();
            t.pin.reset();
            t.highlight.reset();
            if (ctx.blobs) {
                const ClaimOrigin origin = claim_origin(t.conv, ctx.own);
                for (const auto& blob : content_blobs(removed))
                    VELMORA_TRY_VOID(ctx.blobs->release_blob_claim(txn, blob, origin));
            }
            VELMORA_TRY_VOID(remove_message_state_row(ctx, txn, t.conv, p));
            changed = true;
            resize = true;
            break;
        }
        case 3: {  // React
            const auto& b = std::get<content::ReactBody>(c);
            const bool had_on = std::any_of(t.reactions.begin(), t.reactions.end(), [&](auto& r) {
                return r.reactor == m.author && r.emoji == b.emoji && r.on;
            });
            const auto o =
                conv::apply_reaction(t.reactions, conv::ReactionEntry{m.author, b.emoji, b.on, s});
            if (o.refused) return StoreOutcome{true, false};
            changed = o == msgstate::changed;
            if (changed && b.on && !had_on) activity = ActivityFlag::Reaction;
            break;
        }
        case 4: {  // Pin
            const auto& b = std::get<content::PinBody>(c);
            changed = apply_pin_mark(t.pin, PinMark{b.on, m.author, s});
            break;
        }
        case 5: {  // Highlight
            const auto& b = std::get<content::HighlightBody>(c);
            changed = apply_highlight_mark(
                t.highlight,
                HighlightMark{m.author, sat_add(m.sent_at, uint64_t{b.ttl_s} * 1000), s});
            activity = ActivityFlag::Announce;
            break;
        }
        case 7: {  // PollVote
            const auto& b = std::get<content::PollVoteBody>(c);
            VELMORA_TRY(o, update_message_state_d(ctx, txn, t, p,
                                                  msgstate::VoteEntry{m.author, b.selected, s}));
            changed = o->changed;
            break;
        }
        case 17: {  // Rsvp
            const auto& b = std::get<content::RsvpBody>(c);
            return update_message_state_b(ctx, txn, t, p,
                                          msgstate::RsvpEntry{m.author, b.answer, s});
        }
        case 19: {  // ChecklistOp
            const auto& b = std::get<content::ChecklistOpBody>(c);
            return update_message_state(ctx, txn, t, p, ChecklistChange{b.op, m.author, s});
        }
        case 21: {  // Ack
            VELMORA_TRY(acks, read_acks_row(ctx, txn, t.conv, p));
            const auto o = msgstate::merge_ack(*acks, msgstate::AckEntry{m.author, s});
            if (o.refused) return StoreOutcome{true, false};
            if (o != msgstate::changed) return StoreOutcome{};
            VELMORA_TRY_VOID(write_acks_row(txn, t.conv, ctx.own, p, *acks));
            return StoreOutcome{false, true};
        }
        case 23: {  // PollClose
            const auto& b = std::get<content::PollCloseBody>(c);
            VELMORA_TRY(o,
                        update_poll_close(ctx, txn, t, p, msgstate::PollCloseEntry{s, b.counted}));
            changed = o->changed;
            break;
        }
        case 29: {  // ForumMark
            const auto& b = std::get<content::ForumMarkBody>(c);
            return update_message_state_c(
                ctx, txn, t, p, msgstate::ForumMark{b.resolved, b.answer, m.author, 0, s});
        }
        default:
            return StoreOutcome{};
    }
    if (!changed) return outcome;
    VELMORA_TRY_VOID(vault_put_record(txn, RowKind::Messages,
                                      message_row_key(txn.vault(), ctx.own, t.conv, p), t));
    update_search_terms(ctx, txn, t);
    VELMORA_TRY_VOID(settle_changed_target(ctx, txn, m, t, p, activity, root));
    if (resize) {
        refresh_size_entry(ctx, txn, p, t);
        if (t.author != ctx.own) VELMORA_TRY_VOID(apply_author_bound(ctx, txn, t.conv, t.author));
    }
    return StoreOutcome{false, true};
}

}  // namespace velmora::vault
