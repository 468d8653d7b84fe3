// The active key-index row: the index keys of the handed-off kinds that this vault uses in place
// of its own, so that rows carried from another device of the Ghost keep their keys. Merged into
// the handle's index-key table whenever the vault opens.
#pragma once

#include <vector>

#include "base/codec.h"
#include "core/vault/vault.h"

namespace velmora::vault {

inline constexpr std::string_view kActiveIndexRow = "active-index/v1";

// Kinds whose rows move with the main role between the devices of one Ghost.
bool kind_handed_off(RowKind k) noexcept;

struct ActiveIndexEntry {
    uint8_t kind = 0;
    Secret<32> key;
    VELMORA_RECORD(ActiveIndexEntry, kind, key);
};
using ActiveIndexList = std::vector<ActiveIndexEntry>;

RowKey active_index_row_key(const VaultHandle& v);
VaultResult<void> write_active_index(VaultTxn& txn, const ActiveIndexList& entries);
// Replaces the handle's index keys of the listed handed-off kinds by the listed keys; entries of
// other kinds are ignored, and an absent row changes nothing.
VaultResult<void> load_active_index(VaultHandle& v);

}  // namespace velmora::vault
