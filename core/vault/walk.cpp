#include "core/vault/walk.h"

#include <algorithm>

#include "base/try.h"
#include "core/vault/sealed.h"

namespace velmora::vault {
namespace {

bool starts_with(ByteView s, ByteView p) {
    return s.size() >= p.size() && std::equal(p.begin(), p.end(), s.begin());
}

Bytes walk_prefix(RowKind kind, ByteView bytes) {
    Bytes p{kind_byte(kind)};
    append(p, bytes);
    return p;
}

// Opens every entry of the range; the first failure drops the rows gathered so far.
VaultResult<std::vector<WalkedRow>> walk(StoreTxn& rows, const KindKeyTable& keys, RowKind kind,
                                         const ScanRange& range) {
    std::vector<WalkedRow> out;
    std::optional<VaultError> failed;
    auto r = rows.scan(Table::Rows, range, false, [&](ByteView k, ByteView v) {
        auto plain = open_sealed_row(keys[kind], k, v);
        if (!plain) {
            failed = plain.error();
            return false;
        }
        out.push_back(WalkedRow{to_bytes(k.subspan(1)), std::move(*plain)});
        return true;
    });
    if (!r) return db_fail(r.error());
    if (failed) return std::unexpected(*failed);
    return out;
}

// The range of a walk with an optional start-after key and upper key, both inside the prefix.
VaultResult<std::pair<Bytes, Bytes>> bounds(RowKind kind, const RowPrefix& prefix,
                                            const RowKey* first, const RowKey* upper) {
    VELMORA_TRY(bytes, key_bytes_for_kind(prefix, kind));
    const Bytes p = walk_prefix(kind, *bytes);
    Bytes lo = p, hi = prefix_successor(p);
    if (first) {
        VELMORA_TRY(s, stored_row_key(kind, *first));
        if (!starts_with(*s, p)) return bad_key();
        lo = std::move(*s);
    }
    if (upper) {
        VELMORA_TRY(s, stored_row_key(kind, *upper));
        if (!starts_with(*s, p)) return bad_key();
        hi = std::move(*s);
    }
    return std::pair{std::move(lo), std::move(hi)};
}

}  // namespace

Bytes prefix_successor(ByteView p) {
    Bytes s = to_bytes(p);
    while (!s.empty() && s.back() == 0xFF) s.pop_back();
    if (!s.empty()) ++s.back();
    return s;
}

VaultResult<std::vector<WalkedRow>> vault_range_rows(VaultTxn& txn, RowKind kind,
                                                     const RowPrefix& prefix, const RowKey* lower,
                                                     const RowKey* upper, bool reverse,
                                                     uint64_t limit) {
    VELMORA_TRY(b, bounds(kind, prefix, lower, upper));
    auto& [lo, hi] = *b;
    if (!std::lexicographical_compare(lo.begin(), lo.end(), hi.begin(), hi.end()))
        return std::vector<WalkedRow>{};
    return walk(txn.store(), *txn.vault().table_keys, kind,
                ScanRange{lo, false, hi, reverse, limit});
}

VaultResult<std::vector<WalkedRow>> range_walk(StoreTxn& rows, const KindKeyTable& table_keys,
                                               RowKind kind, const RowPrefix& prefix,
                                               const RowKey* start_after, const RowKey* upper,
                                               bool reverse, uint64_t limit) {
    VELMORA_TRY(b, bounds(kind, prefix, start_after, upper));
    auto& [lo, hi] = *b;
    return walk(rows, table_keys, kind, ScanRange{lo, start_after != nullptr, hi, reverse, limit});
}

VaultResult<std::vector<WalkedRow>> range_walk_in_txn(VaultTxn& txn, RowKind kind,
                                                      const RowPrefix& prefix,
                                                      const RowKey* start_after,
                                                      const RowKey* upper, bool reverse,
                                                      uint64_t limit) {
    return range_walk(txn.store(), *txn.vault().table_keys, kind, prefix, start_after, upper,
                      reverse, limit);
}

VaultResult<std::vector<Bytes>> list_row_keys(VaultTxn& txn, RowKind kind, const RowPrefix& prefix,
                                              bool reverse, uint64_t limit) {
    VELMORA_TRY(b, bounds(kind, prefix, nullptr, nullptr));
    auto& [lo, hi] = *b;
    std::vector<Bytes> out;
    auto r = txn.store().scan(Table::Rows, ScanRange{lo, false, hi, reverse, limit}, true,
                              [&](ByteView k, ByteView) {
                                  out.push_back(to_bytes(k.subspan(1)));
                                  return true;
                              });
    if (!r) return db_fail(r.error());
    return out;
}

namespace {

// A read transaction of its own under the store guard, refused on a closed database.
struct ReadScope {
    StoreGuard guard;
    std::unique_ptr<StoreTxn> txn;
};

VaultResult<ReadScope> begin_alone(const VaultHandle& v) {
    StoreGuard guard(v);
    if (!v.database) return std::unexpected(closed_database_error());
    auto t = v.database->begin_read();
    if (!t) return db_fail(t.error());
    return ReadScope{std::move(guard), std::move(*t)};
}

}  // namespace

VaultResult<std::optional<SecretBytes>> read_vault_row_guarded(const VaultHandle& v, RowKind kind,
                                                               const RowKey& key) {
    VELMORA_TRY(stored, stored_row_key(kind, key));
    VELMORA_TRY(scope, begin_alone(v));
    return get_sealed_row(*scope->txn, *v.table_keys, kind, *stored);
}

VaultResult<std::vector<WalkedRow>> list_kind_rows_page(const VaultHandle& v, RowKind kind,
                                                        const RowPrefix& prefix,
                                                        std::optional<ByteView> start_after,
                                                        uint64_t limit) {
    std::optional<RowKey> after;
    if (start_after) after = row_key_from_stored_bytes(kind, *start_after);
    VELMORA_TRY(scope, begin_alone(v));
    return range_walk(*scope->txn, *v.table_keys, kind, prefix, after ? &*after : nullptr, nullptr,
                      false, limit);
}

namespace {

VaultResult<uint64_t> count_in(StoreTxn& t, RowKind kind) {
    const Bytes lo{kind_byte(kind)};
    const Bytes hi{static_cast<uint8_t>(kind_byte(kind) + 1)};
    auto n = t.count(Table::Rows, lo, hi);
    if (!n) return db_fail(n.error());
    return *n;
}

}  // namespace

VaultResult<uint64_t> count_kind_rows(const VaultHandle& v, RowKind kind) {
    VELMORA_TRY(scope, begin_alone(v));
    return count_in(*scope->txn, kind);
}

VaultResult<std::vector<KindCount>> count_rows_by_kind(const VaultHandle& v) {
    VELMORA_TRY(scope, begin_alone(v));
    std::vector<KindCount> out;
    for (uint8_t b = 0; b < kRowKindCount; ++b) {
        const auto kind = static_cast<RowKind>(b);
        VELMORA_TRY(n, count_in(*scope->txn, kind));
        out.push_back(KindCount{row_kind_name(kind), *n});
    }
    return out;
}

}  // namespace velmora::vault
