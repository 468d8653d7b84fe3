#include "core/group/store/service_records.h"

namespace velmora::group::store {

namespace {
// A channel's conversation point does not depend on the local Ghost.
const Id32 kNoOwn{};
}  // namespace

vault::RowKey group_outbox_key(const vault::VaultHandle& v, const Id32& group, uint32_t channel,
                               uint64_t n) {
    return vault::row_key_be64(*v.index_keys, vault::RowKind::Outbox,
                               vault::ConvChannel{group, channel}, kNoOwn, n);
}

vault::VaultResult<vault::KeyedRecords<OutboxEntry>> group_outbox_entries(vault::VaultTxn& txn,
                                                                          const Id32& group,
                                                                          uint32_t channel) {
    const auto prefix = vault::conv_prefix(*txn.vault().index_keys, vault::RowKind::Outbox,
                                           vault::ConvChannel{group, channel}, kNoOwn);
    return vault::scan_rows_in_txn<OutboxEntry>(txn, vault::RowKind::Outbox, prefix, false,
                                                UINT64_MAX);
}

}  // namespace velmora::group::store
