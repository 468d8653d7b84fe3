#include "core/vault/msgstore/reads.h"

#include "base/try.h"
#include "core/vault/msgstore/lookup.h"
#include "core/vault/walk.h"

namespace velmora::vault {
namespace {

uint64_t be64_tail(ByteView key) {
    uint64_t n = 0;
    for (std::size_t i = key.size() - 8; i < key.size(); ++i) n = (n << 8) | key[i];
    return n;
}

// A walk in a read transaction of its own.
VaultResult<std::vector<WalkedRow>> walk_alone(const VaultHandle& v, RowKind kind,
                                               const RowPrefix& prefix, const RowKey* after,
                                               const RowKey* upper, bool reverse, uint64_t limit) {
    StoreGuard guard(v);
    if (!v.database) return std::unexpected(closed_database_error());
    auto t = v.database->begin_read();
    if (!t) return db_fail(t.error());
    return range_walk(**t, *v.table_keys, kind, prefix, after, upper, reverse, limit);
}

VaultResult<std::vector<PositionedMessage>> messages_of(std::vector<WalkedRow> rows) {
    std::vector<PositionedMessage> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        if (row.key.size() < 8) return corrupt();
        VELMORA_TRY(m, read_stored_message_row(std::move(row.value)));
        out.push_back({be64_tail(row.key), std::move(*m)});
    }
    return out;
}

template <class T>
VaultResult<std::vector<T>> records_of(std::vector<WalkedRow> rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        VELMORA_TRY(rec, decode_row<T>(view(row.value)));
        out.push_back(std::move(*rec));
    }
    return out;
}

template <class T>
VaultResult<std::vector<T>> whole_kind(const VaultHandle& v, RowKind kind) {
    VELMORA_TRY(rows,
                walk_alone(v, kind, whole_kind_prefix(kind), nullptr, nullptr, false, UINT64_MAX));
    return records_of<T>(std::move(*rows));
}

RowPrefix messages_prefix(const VaultHandle& v, const Id32& own, const wire::ConvRef& conv) {
    return conv_prefix(*v.index_keys, RowKind::Messages, conv, own);
}

}  // namespace

VaultResult<std::vector<PositionedMessage>> scan_messages(const VaultHandle& v, const Id32& own,
                                                          const wire::ConvRef& conv, bool reverse,
                                                          uint64_t limit) {
    VELMORA_TRY(rows, walk_alone(v, RowKind::Messages, messages_prefix(v, own, conv), nullptr,
                                 nullptr, reverse, limit));
    return messages_of(std::move(*rows));
}

VaultResult<std::vector<PositionedMessage>> scan_messages_after(const VaultHandle& v,
                                                                const Id32& own,
                                                                const wire::ConvRef& conv,
                                                                uint64_t after, uint64_t limit) {
    const RowKey cursor = message_row_key(v, own, conv, after);
    VELMORA_TRY(rows, walk_alone(v, RowKind::Messages, messages_prefix(v, own, conv), &cursor,
                                 nullptr, false, limit));
    return messages_of(std::move(*rows));
}

VaultResult<std::vector<PositionedMessage>> scan_messages_before(const VaultHandle& v,
                                                                 const Id32& own,
                                                                 const wire::ConvRef& conv,
                                                                 uint64_t before, uint64_t limit) {
    const RowKey cursor = message_row_key(v, own, conv, before);
    VELMORA_TRY(rows, walk_alone(v, RowKind::Messages, messages_prefix(v, own, conv), nullptr,
                                 &cursor, true, limit));
    return messages_of(std::move(*rows));
}

VaultResult<std::vector<PositionedReply>> scan_thread_replies(const VaultHandle& v, const Id32& own,
                                                              const wire::ConvRef& conv,
                                                              const Id32& root,
                                                              std::optional<uint64_t> after,
                                                              uint64_t limit) {
    std::optional<RowKey> cursor;
    if (after)
        cursor = suffix_row_key(*v.index_keys, RowKind::ThreadReplies, conv, own, root, *after);
    VELMORA_TRY(rows,
                walk_alone(v, RowKind::ThreadReplies,
                           thread_prefix(*v.index_keys, RowKind::ThreadReplies, conv, own, root),
                           cursor ? &*cursor : nullptr, nullptr, false, limit));
    std::vector<PositionedReply> out;
    for (auto& row : *rows) {
        if (row.key.size() < 8) return corrupt();
        VELMORA_TRY(rec, decode_row<ThreadRepliesRecord>(view(row.value)));
        out.push_back({be64_tail(row.key), *rec});
    }
    return out;
}

VaultResult<std::vector<NumberedActivity>> scan_activity(const VaultHandle& v,
                                                         std::optional<uint64_t> before,
                                                         uint64_t limit) {
    std::optional<RowKey> cursor;
    if (before) cursor = seq_row_key(RowKind::Activity, *before);
    VELMORA_TRY(rows, walk_alone(v, RowKind::Activity, whole_kind_prefix(RowKind::Activity),
                                 nullptr, cursor ? &*cursor : nullptr, true, limit));
    std::vector<NumberedActivity> out;
    for (auto& row : *rows) {
        if (row.key.size() < 8) return corrupt();
        VELMORA_TRY(rec, decode_row<ActivityRecord>(view(row.value)));
        out.push_back({be64_tail(row.key), std::move(*rec)});
    }
    return out;
}

VaultResult<std::vector<SavedItem>> scan_saved(const VaultHandle& v) {
    return whole_kind<SavedItem>(v, RowKind::Saved);
}
VaultResult<std::vector<HoldRow>> scan_holds(const VaultHandle& v) {
    return whole_kind<HoldRow>(v, RowKind::Holds);
}
VaultResult<std::vector<ScheduleRow>> scan_schedules(const VaultHandle& v) {
    return whole_kind<ScheduleRow>(v, RowKind::Schedules);
}

VaultResult<std::optional<StoredMessage>> read_stored_message(const VaultHandle& v, const Id32& own,
                                                              const wire::ConvRef& conv,
                                                              uint64_t position) {
    VELMORA_TRY(
        row, read_vault_row_guarded(v, RowKind::Messages, message_row_key(v, own, conv, position)));
    if (!*row) return std::optional<StoredMessage>{};
    VELMORA_TRY(m, read_stored_message_row(std::move(**row)));
    return std::optional<StoredMessage>(std::move(*m));
}

VaultResult<std::optional<StoredMessage>> txn_read_stored_message(VaultTxn& txn, const Id32& own,
                                                                  const wire::ConvRef& conv,
                                                                  uint64_t position) {
    VELMORA_TRY(row, vault_get_row(txn, RowKind::Messages,
                                   message_row_key(txn.vault(), own, conv, position)));
    if (!*row) return std::optional<StoredMessage>{};
    VELMORA_TRY(m, read_stored_message_row(std::move(**row)));
    return std::optional<StoredMessage>(std::move(*m));
}

}  // namespace velmora::vault
