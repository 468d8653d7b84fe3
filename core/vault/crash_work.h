// The work the crash tests cut short, shared by the test and its child process so that both
// agree on what "all of it" is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "core/vault/vault.h"

namespace velmora::vault::crash {

inline std::optional<FaultPoint> point_from_name(std::string_view s) {
    if (s == "put") return FaultPoint::Put;
    if (s == "commit") return FaultPoint::Commit;
    if (s == "write") return FaultPoint::Write;
    if (s == "sync") return FaultPoint::Sync;
    if (s == "rename") return FaultPoint::Rename;
    return std::nullopt;
}

inline KeyMaterial key() {
    KeyMaterial k;
    for (std::size_t i = 0; i < 64; ++i) k[i] = static_cast<uint8_t>(0xA0 ^ i);
    return k;
}

inline Bytes value_of(std::size_t i, std::size_t round) {
    Bytes b(20 + (i * 97) % 600);
    for (std::size_t j = 0; j < b.size(); ++j)
        b[j] = static_cast<uint8_t>(i + round * 13 + (j % 7));
    return b;
}

inline RowKey base_key(const VaultHandle& v, std::size_t i) {
    return row_key(*v.index_keys, RowKind::Settings, as_bytes("base/" + std::to_string(i)));
}
inline RowKey new_key(const VaultHandle& v, std::size_t i) {
    return row_key(*v.index_keys, RowKind::Settings, as_bytes("new/" + std::to_string(i)));
}

inline constexpr std::size_t kBaseRows = 40;
inline constexpr std::size_t kNewRows = 30;

// The rows the vault holds before the transaction.
inline VaultResult<void> write_base(VaultHandle& v) {
    VELMORA_TRY(t, vault_begin(v));
    for (std::size_t i = 0; i < kBaseRows; ++i) {
        if (auto r = vault_put_row(*t, RowKind::Settings, base_key(v, i), value_of(i, 0)); !r)
            return r;
    }
    return vault_commit(std::move(*t));
}

// One transaction: new rows, replaced rows and deleted rows.
inline VaultResult<void> run_transaction(VaultHandle& v) {
    VELMORA_TRY(t, vault_begin(v));
    for (std::size_t i = 0; i < kNewRows; ++i) {
        if (auto r = vault_put_row(*t, RowKind::Settings, new_key(v, i), value_of(i, 1)); !r)
            return r;
    }
    for (std::size_t i = 0; i < 10; ++i) {
        if (auto r = vault_put_row(*t, RowKind::Settings, base_key(v, i), value_of(i, 2)); !r)
            return r;
    }
    for (std::size_t i = 10; i < 20; ++i) {
        if (auto r = vault_delete_row(*t, RowKind::Settings, base_key(v, i)); !r) return r;
    }
    return vault_commit(std::move(*t));
}

}  // namespace velmora::vault::crash
