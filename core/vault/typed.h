// Typed rows: one generic read, write and scan over the compact record encoding for every record
// kind the node keeps. A row's value is exactly the record's encoding; bytes left after a
// complete record are ignored by reads. Plaintext encodings live only in wiping buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "base/try.h"
#include "core/vault/vault.h"
#include "core/vault/walk.h"

namespace velmora::vault {

template <class T>
using KeyedRecords = std::vector<std::pair<Bytes, T>>;

template <Decodable T>
VaultResult<T> decode_row(ByteView plain) {
    auto rec = decode<T>(plain);
    if (!rec) return corrupt();
    return std::move(*rec);
}

// The record under (kind, key) in the caller's transaction; absent when there is no row.
template <Decodable T>
VaultResult<std::optional<T>> vault_get_record(VaultTxn& txn, RowKind kind, const RowKey& key) {
    VELMORA_TRY(plain, vault_get_row(txn, kind, key));
    if (!*plain) return std::optional<T>{};
    VELMORA_TRY(rec, decode_row<T>(view(**plain)));
    return std::optional<T>(std::move(*rec));
}

// Encodes, seals and writes the record in the caller's transaction; Unwritable when the record's
// encoding refuses it.
template <Encodable T>
VaultResult<void> vault_put_record(VaultTxn& txn, RowKind kind, const RowKey& key,
                                   const T& record) {
    auto bytes = try_encode_secure(record);
    if (!bytes) return unwritable();
    return vault_put_row(txn, kind, key, view(*bytes));
}

// The rows of one kind under a prefix, decoded, in walk order; one undecodable row fails all.
template <Decodable T>
VaultResult<KeyedRecords<T>> scan_rows_in_txn(VaultTxn& txn, RowKind kind, const RowPrefix& prefix,
                                              bool reverse, uint64_t limit) {
    VELMORA_TRY(rows, range_walk_in_txn(txn, kind, prefix, nullptr, nullptr, reverse, limit));
    KeyedRecords<T> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        auto rec = decode_row<T>(view(row.value));
        row.value = SecretBytes{};
        if (!rec) return std::unexpected(rec.error());
        out.emplace_back(std::move(row.key), std::move(*rec));
    }
    return out;
}

// One record read in a read transaction of its own: never waits for the writer.
template <Decodable T>
VaultResult<std::optional<T>> read_typed_row_alone(const VaultHandle& v, RowKind kind,
                                                   const RowKey& key) {
    VELMORA_TRY(plain, read_vault_row_guarded(v, kind, key));
    if (!*plain) return std::optional<T>{};
    VELMORA_TRY(rec, decode_row<T>(view(**plain)));
    return std::optional<T>(std::move(*rec));
}

}  // namespace velmora::vault
