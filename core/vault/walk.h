// Range walks over the rows of one kind under a prefix: rows of one kind lie together, in the
// byte order of their key bytes, so a walk is one half-open key range read forwards or
// backwards. Walked rows come back opened; listing keys opens nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vault/vault.h"

namespace velmora::vault {

struct WalkedRow {
    Bytes key;          // the stored key without its kind byte
    SecretBytes value;  // the opened row
};

// The smallest byte string greater than every string that begins with p.
Bytes prefix_successor(ByteView p);

// From the lower key (included; the prefix when none) to the upper key (excluded; the prefix's
// successor when none).
VaultResult<std::vector<WalkedRow>> vault_range_rows(VaultTxn& txn, RowKind kind,
                                                     const RowPrefix& prefix, const RowKey* lower,
                                                     const RowKey* upper, bool reverse,
                                                     uint64_t limit);
// From just after the start-after key (the prefix, included, when none) to the upper key; for a
// transaction the caller opened itself (a read transaction, or the store side of a VaultTxn).
VaultResult<std::vector<WalkedRow>> range_walk(StoreTxn& rows, const KindKeyTable& table_keys,
                                               RowKind kind, const RowPrefix& prefix,
                                               const RowKey* start_after, const RowKey* upper,
                                               bool reverse, uint64_t limit);
VaultResult<std::vector<WalkedRow>> range_walk_in_txn(VaultTxn& txn, RowKind kind,
                                                      const RowPrefix& prefix,
                                                      const RowKey* start_after,
                                                      const RowKey* upper, bool reverse,
                                                      uint64_t limit);
// Key bytes only, nothing opened: lists stay listable, and rows deletable by key, when one of
// them no longer opens.
VaultResult<std::vector<Bytes>> list_row_keys(VaultTxn& txn, RowKind kind, const RowPrefix& prefix,
                                              bool reverse, uint64_t limit);

// ---- Reads without a transaction: each runs in a read transaction of its own ----

VaultResult<std::optional<SecretBytes>> read_vault_row_guarded(const VaultHandle& v, RowKind kind,
                                                               const RowKey& key);
VaultResult<std::vector<WalkedRow>> list_kind_rows_page(const VaultHandle& v, RowKind kind,
                                                        const RowPrefix& prefix,
                                                        std::optional<ByteView> start_after,
                                                        uint64_t limit);
VaultResult<uint64_t> count_kind_rows(const VaultHandle& v, RowKind kind);
struct KindCount {
    std::string_view name;
    uint64_t count = 0;
};
VaultResult<std::vector<KindCount>> count_rows_by_kind(const VaultHandle& v);

}  // namespace velmora::vault
