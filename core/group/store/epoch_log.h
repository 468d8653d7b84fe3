// The group's epoch log: the items members exchanged, epoch by epoch, with the index rows that
// find an entry again by its identifier or by the digest of its sealed bytes, the per-epoch
// records and the "join" rows. Every row here is charged to the group's byte budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/store/gate_rows.h"
#include "core/group/store/log_rows.h"

namespace velmora::group::store {

// The most known identifiers find_log_resume tries.
inline constexpr std::size_t kMaxResumeTries = 16;

struct PlainPayload {  // 0: not indexed
    uint64_t n = 0;
    Bytes bytes;
    VELMORA_RECORD(PlainPayload, n, bytes);
};
struct SealedPayload {  // 1: its digest is indexed under "ciphertext"
    uint64_t n = 0;
    Bytes bytes;
    VELMORA_RECORD(SealedPayload, n, bytes);
};
using EntryPayload = std::variant<PlainPayload, SealedPayload>;

struct EntryIdent {
    Id32 id;
    ByteArray<32> key{};
    ByteArray<8> stamp{};
    VELMORA_RECORD(EntryIdent, id, key, stamp);
};

struct EpochLogEntry {
    uint64_t epoch = 0;
    uint64_t seq = 0;
    uint64_t number = 0;
    EntryPayload payload;
    std::optional<EntryIdent> ident;  // entries without it are not indexed
    std::optional<Id32> extra_id;
    std::vector<ByteArray<32>> keys;
    std::vector<std::optional<uint64_t>> numbers;
    ByteArray<8> tail{};
    VELMORA_RECORD(EpochLogEntry, epoch, seq, number, payload, ident, extra_id, keys, numbers,
                   tail);
};

struct LogEntryRef {
    Id32 id;
    uint64_t epoch = 0;
    uint64_t seq = 0;
    VELMORA_RECORD(LogEntryRef, id, epoch, seq);
};

struct EpochRecord {
    uint64_t number = 0;
    Id32 id;  // the commit identifier of the epoch
    MemberRef member;
    uint64_t second = 0;
    VELMORA_RECORD(EpochRecord, number, id, member, second);
};

struct LogJoin {
    ByteArray<32> key{};
    uint64_t epoch = 0;  // from this epoch the member belongs to the log
    VELMORA_RECORD(LogJoin, key, epoch);
};

vault::RowKey epoch_log_key(const vault::VaultHandle& v, const Id32& group, uint64_t epoch,
                            uint64_t seq);
vault::RowKey epoch_record_key(const vault::VaultHandle& v, const Id32& group, uint64_t epoch);
vault::RowKey log_id_key(const vault::VaultHandle& v, const Id32& group, const Id32& id);
vault::RowKey log_ciphertext_key(const vault::VaultHandle& v, const Id32& group,
                                 const ByteArray<32>& digest);
vault::RowKey log_join_key(const vault::VaultHandle& v, const Id32& group,
                           const ByteArray<32>& member);

// The budgeted writes of the log's records.
LogResult<void> put_log_index_row(vault::VaultTxn& txn, const Id32& group, const LogEntryRef& ref);
LogResult<void> put_epoch_record_row(vault::VaultTxn& txn, const Id32& group, uint64_t epoch,
                                     const EpochRecord& rec);
LogResult<void> put_log_join_row(vault::VaultTxn& txn, const Id32& group, const LogJoin& join);

// Writes the entry and, when it has an identifier, its "id" row and (sealed payloads only) its
// "ciphertext" row, each charged to the budget. Rows written before a failure stay in the
// transaction, which the caller abandons.
vault::VaultResult<void> store_epoch_log_entry(vault::VaultTxn& txn, const Id32& group,
                                               const EpochLogEntry& entry);

struct LogResume {
    uint64_t epoch = 0;
    uint64_t next_seq = 0;
    friend bool operator==(const LogResume&, const LogResume&) = default;
};
// Where a member's log of `epoch` continues, from the first of the member's known identifiers
// (at most 16 tried) that lies in that epoch; none when the member joined the log later.
vault::VaultResult<std::optional<LogResume>> find_log_resume(vault::VaultTxn& txn,
                                                             const Id32& group,
                                                             const ByteArray<32>& member,
                                                             uint64_t epoch,
                                                             std::span<const Id32> known);

}  // namespace velmora::group::store
