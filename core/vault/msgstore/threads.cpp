#include "core/vault/msgstore/threads.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "base/try.h"
#include "core/vault/typed.h"
#include "core/vault/walk.h"

namespace velmora::vault {
namespace {

RowKey summary_key(const VaultHandle& v, const Id32& own, const wire::ConvRef& conv,
                   const Id32& root) {
    return conv_point_suffix_key(*v.index_keys, RowKind::ThreadSummary, conv, own, root);
}

uint64_t be64_tail(ByteView key) {
    uint64_t n = 0;
    if (key.size() < 8) return 0;
    for (std::size_t i = key.size() - 8; i < key.size(); ++i) n = (n << 8) | key[i];
    return n;
}

uint32_t saturate_u32(uint64_t n) {
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(n);
}

bool is_channel(const wire::ConvRef& c) {
    return std::holds_alternative<wire::ConvChannel>(c);
}

struct ActivityFacts {
    bool skip = false;
    std::set<Id32> muted_channel, muted_direct;
};

VaultResult<ActivityFacts> activity_facts(MsgStoreCtx& ctx, VaultTxn& txn, const Id32& actor,
                                          const StoredMessage& target) {
    ActivityFacts f;
    if (ctx.privacy) {
        VELMORA_TRY(excluded, ctx.privacy->activity_excluded(txn, actor, target.conv));
        f.skip = *excluded;
    }
    if (actor == ctx.own) f.skip = true;
    if (f.skip) return f;
    if (ctx.privacy) {
        VELMORA_TRY(ch, ctx.privacy->muted_actors(txn, true));
        VELMORA_TRY(dm, ctx.privacy->muted_actors(txn, false));
        f.muted_channel = std::move(*ch);
        f.muted_direct = std::move(*dm);
    }
    return f;
}

// Counts one entry into the unread tally; false once 200 eligible entries were looked at.
struct UnreadTally {
    const ActivityFacts& facts;
    std::size_t looked = 0;
    uint64_t unread = 0;
    bool take(const ActivityRecord& e) {
        const auto& muted = is_channel(e.conv) ? facts.muted_channel : facts.muted_direct;
        if (muted.contains(e.actor)) return true;
        ++looked;
        if (!e.read) ++unread;
        return looked < kUnreadLookLimit;
    }
};

VaultResult<void> write_entry_and_notice(MsgStoreCtx& ctx, VaultTxn& txn, uint64_t n,
                                         const ActivityRecord& entry, uint64_t unread,
                                         const StoredMessage& target, uint8_t flag) {
    VELMORA_TRY_VOID(
        vault_put_record(txn, RowKind::Activity, seq_row_key(RowKind::Activity, n), entry));
    queue_commit_notice(*ctx.shared, txn,
                        ActivityNotice{flag, saturate_u32(unread), target, entry});
    return {};
}

}  // namespace

uint64_t clamped_activity_time(uint64_t sent_at_ms, uint64_t received_at_s) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t lo = 0, hi = kMax;
    if (received_at_s <= kMax / 1000) {
        const uint64_t r = received_at_s * 1000;
        lo = r >= kDayMs ? r - kDayMs : 0;
        hi = r <= kMax - kDayMs ? r + kDayMs : kMax;
    } else {
        lo = kMax - kDayMs;
    }
    return std::clamp(sent_at_ms, lo, hi);
}

std::optional<Id32> thread_root_of(const std::optional<content::MessageContent>& c) {
    if (!c) return std::nullopt;
    if (const auto* r = std::get_if<content::ThreadReplyContent>(&*c)) return r->root;
    if (const auto* r = std::get_if<content::ThreadAgentRunBody>(&*c)) return r->root;
    return std::nullopt;
}

void queue_commit_notice(MessageStoreShared& shared, VaultTxn& txn, Notice notice) {
    std::lock_guard g(shared.lock);
    if (!shared.sink) return;
    txn.on_commit(
        [sink = shared.sink, n = std::move(notice)]() mutable { sink->deliver(std::move(n)); });
}

VaultResult<std::optional<ThreadSummaryRecord>> read_thread_summary(const VaultHandle& v,
                                                                    const Id32& own,
                                                                    const wire::ConvRef& conv,
                                                                    const Id32& root) {
    return read_typed_row_alone<ThreadSummaryRecord>(v, RowKind::ThreadSummary,
                                                     summary_key(v, own, conv, root));
}

VaultResult<std::optional<ThreadSummaryRecord>> read_thread_summary_in_txn(
    VaultTxn& txn, const Id32& own, const wire::ConvRef& conv, const Id32& root) {
    return vault_get_record<ThreadSummaryRecord>(txn, RowKind::ThreadSummary,
                                                 summary_key(txn.vault(), own, conv, root));
}

VaultResult<ThreadSummaryRecord> add_thread_reply(MsgStoreCtx& ctx, VaultTxn& txn,
                                                  const wire::ConvRef& conv, const Id32& root,
                                                  uint64_t position, const Id32& replier,
                                                  uint64_t at, bool flag) {
    const VaultHandle& v = txn.vault();
    VELMORA_TRY_VOID(vault_put_record(
        txn, RowKind::ThreadReplies,
        suffix_row_key(*v.index_keys, RowKind::ThreadReplies, conv, ctx.own, root, position),
        ThreadRepliesRecord{replier, at}));
    VELMORA_TRY(old, read_thread_summary_in_txn(txn, ctx.own, conv, root));
    ThreadSummaryRecord s = old->value_or(ThreadSummaryRecord{});
    if (s.reply_count < std::numeric_limits<uint32_t>::max()) ++s.reply_count;
    s.last_reply_at = std::max(s.last_reply_at, at);
    std::erase(s.recent_repliers, replier);
    s.recent_repliers.insert(s.recent_repliers.begin(), replier);
    if (s.recent_repliers.size() > kRecentRepliers) s.recent_repliers.resize(kRecentRepliers);
    s.flag = s.flag || flag;
    VELMORA_TRY_VOID(
        vault_put_record(txn, RowKind::ThreadSummary, summary_key(v, ctx.own, conv, root), s));
    return s;
}

VaultResult<std::optional<ThreadSummaryRecord>> remove_thread_reply(MsgStoreCtx& ctx, VaultTxn& txn,
                                                                    const wire::ConvRef& conv,
                                                                    const Id32& root,
                                                                    uint64_t position) {
    const VaultHandle& v = txn.vault();
    VELMORA_TRY_VOID(vault_delete_row(
        txn, RowKind::ThreadReplies,
        suffix_row_key(*v.index_keys, RowKind::ThreadReplies, conv, ctx.own, root, position)));
    const RowKey skey = summary_key(v, ctx.own, conv, root);
    VELMORA_TRY(old, vault_get_record<ThreadSummaryRecord>(txn, RowKind::ThreadSummary, skey));
    if (!*old) return std::optional<ThreadSummaryRecord>{};
    ThreadSummaryRecord s = std::move(**old);
    s.reply_count = s.reply_count > 0 ? s.reply_count - 1 : 0;
    if (s.reply_count == 0) {
        VELMORA_TRY_VOID(vault_delete_row(txn, RowKind::ThreadSummary, skey));
        return std::optional<ThreadSummaryRecord>{};
    }
    VELMORA_TRY(replies,
                scan_rows_in_txn<ThreadRepliesRecord>(
                    txn, RowKind::ThreadReplies,
                    thread_prefix(*v.index_keys, RowKind::ThreadReplies, conv, ctx.own, root), true,
                    kThreadRecountReplies));
    s.last_reply_at = 0;
    s.recent_repliers.clear();
    for (const auto& [key, r] : *replies) {
        s.last_reply_at = std::max(s.last_reply_at, r.at);
        if (s.recent_repliers.size() < kRecentRepliers &&
            std::find(s.recent_repliers.begin(), s.recent_repliers.end(), r.replier) ==
                s.recent_repliers.end())
            s.recent_repliers.push_back(r.replier);
    }
    VELMORA_TRY_VOID(vault_put_record(txn, RowKind::ThreadSummary, skey, s));
    return std::optional<ThreadSummaryRecord>(std::move(s));
}

VaultResult<void> record_activity(MsgStoreCtx& ctx, VaultTxn& txn, ActivityKind kind,
                                  const Id32& actor, uint64_t at, const StoredMessage& target,
                                  uint8_t flag) {
    VELMORA_TRY(facts, activity_facts(ctx, txn, actor, target));
    if (facts->skip) return {};
    const RowPrefix all = whole_kind_prefix(RowKind::Activity);
    // The next number from the newest key alone; the feed is never read whole.
    VELMORA_TRY(newest, list_row_keys(txn, RowKind::Activity, all, true, 1));
    const uint64_t n = newest->empty() ? 0 : be64_tail(newest->front()) + 1;
    const ActivityRecord entry{target.conv, target.id, kind, actor, at, false};

    UnreadTally tally{*facts};
    bool more = tally.take(entry);
    std::optional<RowKey> upper;
    constexpr uint64_t kPage = 64;
    while (more) {
        VELMORA_TRY(page, vault_range_rows(txn, RowKind::Activity, all, nullptr,
                                           upper ? &*upper : nullptr, true, kPage));
        for (auto& row : *page) {
            VELMORA_TRY(rec, decode_row<ActivityRecord>(view(row.value)));
            more = tally.take(*rec);
            if (!more) break;
        }
        if (page->size() < kPage) break;
        upper = row_key_from_stored_bytes(RowKind::Activity, page->back().key);
    }
    return write_entry_and_notice(ctx, txn, n, entry, tally.unread, target, flag);
}

VaultResult<void> record_activity_full_read(MsgStoreCtx& ctx, VaultTxn& txn, ActivityKind kind,
                                            const Id32& actor, uint64_t at,
                                            const StoredMessage& target, uint8_t flag) {
    VELMORA_TRY(facts, activity_facts(ctx, txn, actor, target));
    if (facts->skip) return {};
    VELMORA_TRY(
        all, scan_rows_in_txn<ActivityRecord>(
                 txn, RowKind::Activity, whole_kind_prefix(RowKind::Activity), true, UINT64_MAX));
    const uint64_t n = all->empty() ? 0 : be64_tail(all->front().first) + 1;
    const ActivityRecord entry{target.conv, target.id, kind, actor, at, false};
    UnreadTally tally{*facts};
    bool more = tally.take(entry);
    for (std::size_t i = 0; more && i < all->size(); ++i) more = tally.take((*all)[i].second);
    return write_entry_and_notice(ctx, txn, n, entry, tally.unread, target, flag);
}

VaultResult<void> settle_changed_target(MsgStoreCtx& ctx, VaultTxn& txn,
                                        const StoredMessage& change, const StoredMessage& target,
                                        uint64_t position, ActivityFlag activity,
                                        const std::optional<Id32>& thread_root) {
    if (thread_root) {
        std::optional<ThreadSummaryRecord> summary;
        if (target.content) {
            VELMORA_TRY(s, read_thread_summary_in_txn(txn, ctx.own, target.conv, *thread_root));
            summary = std::move(*s);
        } else {
            VELMORA_TRY(s, remove_thread_reply(ctx, txn, target.conv, *thread_root, position));
            summary = std::move(*s);
        }
        queue_commit_notice(*ctx.shared, txn,
                            ThreadNotice{*thread_root, target, std::move(summary), true});
    }
    std::optional<ActivityKind> kind;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const uint64_t received_ms =
        change.received_at > kMax / 1000 ? kMax : change.received_at * 1000;
    if (activity == ActivityFlag::Reaction && target.author == ctx.own)
        kind = ActivityKind::Reaction;
    if (activity == ActivityFlag::Announce && target.highlight &&
        target.highlight->until > received_ms)
        kind = ActivityKind::Announce;
    if (!kind) return {};
    return record_activity(ctx, txn, *kind, change.author,
                           clamped_activity_time(change.sent_at, change.received_at), target, 0);
}

}  // namespace velmora::vault
