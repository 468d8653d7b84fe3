#include "core/group/store/epoch_log.h"

#include "base/try.h"
#include "core/vault/typed.h"
#include "platform/crypto/blake3.h"

namespace velmora::group::store {

using vault::RowKind;

namespace {

// The log's failure as the vault failure it carries; the writes here raise nothing else.
vault::VaultResult<void> as_vault(LogResult<void> r) {
    if (r) return {};
    if (auto* v = std::get_if<lerr::Vault>(&r.error())) return std::unexpected(v->error);
    return vault::corrupt();
}

}  // namespace

vault::RowKey epoch_log_key(const vault::VaultHandle& v, const Id32& group, uint64_t epoch,
                            uint64_t seq) {
    return vault::row_key_id_be64_pair(*v.index_keys, RowKind::EpochLog, group, epoch, seq);
}

vault::RowKey epoch_record_key(const vault::VaultHandle& v, const Id32& group, uint64_t epoch) {
    return vault::row_key_id_be64(*v.index_keys, RowKind::EpochRecs, group, epoch);
}

vault::RowKey log_id_key(const vault::VaultHandle& v, const Id32& group, const Id32& id) {
    return log_point_key(v, RowKind::GossipIndex, group, kLogId, id.view());
}

vault::RowKey log_ciphertext_key(const vault::VaultHandle& v, const Id32& group,
                                 const ByteArray<32>& digest) {
    return log_point_key(v, RowKind::GossipIndex, group, kLogCiphertext,
                         ByteView(digest.data(), digest.size()));
}

vault::RowKey log_join_key(const vault::VaultHandle& v, const Id32& group,
                           const ByteArray<32>& member) {
    return log_point_key(v, RowKind::LogJoins, group, kLogJoin,
                         ByteView(member.data(), member.size()));
}

LogResult<void> put_log_index_row(vault::VaultTxn& txn, const Id32& group, const LogEntryRef& ref) {
    return put_budgeted_group_record(txn, group, log_id_key(txn.vault(), group, ref.id), ref);
}

LogResult<void> put_epoch_record_row(vault::VaultTxn& txn, const Id32& group, uint64_t epoch,
                                     const EpochRecord& rec) {
    return put_budgeted_group_record(txn, group, epoch_record_key(txn.vault(), group, epoch), rec);
}

LogResult<void> put_log_join_row(vault::VaultTxn& txn, const Id32& group, const LogJoin& join) {
    return put_budgeted_group_record(txn, group, log_join_key(txn.vault(), group, join.key), join);
}

vault::VaultResult<void> store_epoch_log_entry(vault::VaultTxn& txn, const Id32& group,
                                               const EpochLogEntry& entry) {
    VELMORA_TRY_VOID(as_vault(put_budgeted_group_record(
        txn, group, epoch_log_key(txn.vault(), group, entry.epoch, entry.seq), entry)));
    if (!entry.ident) return {};
    if (const auto* sealed = std::get_if<SealedPayload>(&entry.payload)) {
        const auto digest = crypto::blake3(sealed->bytes);
        VELMORA_TRY_VOID(as_vault(put_budgeted_group_row(
            txn, group, log_ciphertext_key(txn.vault(), group, digest), entry.ident->id.view())));
    }
    return as_vault(
        put_log_index_row(txn, group, LogEntryRef{entry.ident->id, entry.epoch, entry.seq}));
}

vault::VaultResult<std::optional<LogResume>> find_log_resume(vault::VaultTxn& txn,
                                                             const Id32& group,
                                                             const ByteArray<32>& member,
                                                             uint64_t epoch,
                                                             std::span<const Id32> known) {
    VELMORA_TRY(join, vault::vault_get_record<LogJoin>(txn, RowKind::LogJoins,
                                                       log_join_key(txn.vault(), group, member)));
    if (*join && (*join)->epoch > epoch) return std::optional<LogResume>{};
    const std::size_t tries = std::min(known.size(), kMaxResumeTries);
    for (std::size_t i = 0; i < tries; ++i) {
        VELMORA_TRY(ref, vault::vault_get_record<LogEntryRef>(
                             txn, RowKind::GossipIndex, log_id_key(txn.vault(), group, known[i])));
        if (*ref && (*ref)->epoch == epoch) {
            const uint64_t seq = (*ref)->seq;
            return std::optional<LogResume>(LogResume{epoch, seq == UINT64_MAX ? seq : seq + 1});
        }
    }
    return std::optional<LogResume>{};
}

}  // namespace velmora::group::store
