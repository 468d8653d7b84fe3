// The small named rows every group keeps in the vault's settings kind: its service state, roster,
// deletion mark, winning branch, commit parents and the like. Their identity folds a fixed label,
// the group id, the row's name and an optional big-endian number into a keyed hash, so the file
// never shows which group or row a key stands for and a key cannot be found again without all
// three.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "core/vault/vault.h"

namespace velmora::group::store {

inline constexpr std::string_view kGroupServiceLabel = "velmora/group-service/v1";

// The names in use under the group-service key.
inline constexpr std::string_view kServiceState = "state";
inline constexpr std::string_view kServiceRoster = "roster";
inline constexpr std::string_view kServiceOwedWelcomes = "owed-welcomes";
inline constexpr std::string_view kServiceDeletion = "deletion";
inline constexpr std::string_view kServiceIconEditor = "icon-editor";
inline constexpr std::string_view kServiceIntentMarks = "intent-marks";
inline constexpr std::string_view kServiceWinningBranch = "winning-branch";
inline constexpr std::string_view kServiceBluetoothHold = "bluetooth-hold";
// These two always come as a pair for one number.
inline constexpr std::string_view kServiceParent = "parent";
inline constexpr std::string_view kServiceParentUsage = "parent-usage";

// The settings-kind key of label || group || name || suffix; `suffix` is empty or 8 bytes.
vault::RowKey group_service_row_key(const vault::VaultHandle& v, const Id32& group,
                                    std::string_view name, ByteView suffix = {});
// The same with the number's eight big-endian bytes as the suffix.
vault::RowKey group_service_row_key(const vault::VaultHandle& v, const Id32& group,
                                    std::string_view name, uint64_t number);

// How one row is removed; the vault's own removal outside tests.
using RowRemover = vault::VaultResult<void> (*)(vault::VaultTxn&, vault::RowKind,
                                                const vault::RowKey&);

// Removes "parent" and then "parent-usage" of one number in the caller's transaction. A missing
// row is no failure; when "parent" cannot be removed its failure is returned at once and
// "parent-usage" stays, so the pair never loses its usage record while the parent remains.
vault::VaultResult<void> remove_group_parent_rows(vault::VaultTxn& txn, const Id32& group,
                                                  uint64_t number,
                                                  RowRemover remove = vault::vault_delete_row);

}  // namespace velmora::group::store
