#include "core/group/store/log_scans.h"

#include "base/try.h"
#include "core/vault/typed.h"

namespace velmora::group::store {

namespace {

template <class T>
vault::VaultResult<std::vector<T>> scan_group_kind(vault::VaultTxn& txn, vault::RowKind kind,
                                                   const Id32& group) {
    VELMORA_TRY(rows, vault::scan_rows_in_txn<T>(
                          txn, kind, vault::id_prefix(*txn.vault().index_keys, kind, group), false,
                          UINT64_MAX));
    std::vector<T> out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.push_back(std::move(row.second));
    return out;
}

}  // namespace

vault::VaultResult<std::vector<EpochRecord>> scan_epoch_records(vault::VaultTxn& txn,
                                                                const Id32& group) {
    return scan_group_kind<EpochRecord>(txn, vault::RowKind::EpochRecs, group);
}

vault::VaultResult<std::vector<PublicSnapshot>> scan_public_snapshots(vault::VaultTxn& txn,
                                                                      const Id32& group) {
    return scan_group_kind<PublicSnapshot>(txn, vault::RowKind::PublicSnapshots, group);
}

vault::VaultResult<std::vector<LogJoin>> scan_log_joins(vault::VaultTxn& txn, const Id32& group) {
    return scan_group_kind<LogJoin>(txn, vault::RowKind::LogJoins, group);
}

}  // namespace velmora::group::store
