// The group journal: before the group layer overwrites a stored MLS record, the intent ledger or a
// held-space row, it records the row's earlier content once per journal number, so a step that is
// undone can put the row back. Entries sit in an open-addressed table of GateJournal rows keyed by
// group, journal number and slot; the first recorded content of a target wins. Also the
// derivation of a new group's identifier.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/kernel/state.h"
#include "core/vault/vault.h"

namespace velmora::group::store {

inline constexpr std::string_view kGroupIdLabel = "velmora/group-id/v1";
inline constexpr std::string_view kMlsPoint = "mls";

struct JournalMlsRow {  // 0: the MLS storage key
    Bytes storage_key;
    VELMORA_RECORD(JournalMlsRow, storage_key);
};
struct JournalLedger {  // 1
    VELMORA_RECORD(JournalLedger);
};
struct JournalHeldSpace {  // 2: the held-space name
    Bytes name;
    VELMORA_RECORD(JournalHeldSpace, name);
};
using JournalTarget = std::variant<JournalMlsRow, JournalLedger, JournalHeldSpace>;

struct JournalRecord {
    uint64_t number = 0;
    uint64_t slot = 0;
    JournalTarget target;
    std::optional<Bytes> prior;  // absent: the row did not exist
    VELMORA_RECORD(JournalRecord, number, slot, target, prior);
};

// A stored MLS record: the journal keeps only its value.
struct StoredMlsRecord {
    Bytes key;
    Bytes value;
    VELMORA_RECORD(StoredMlsRecord, key, value);
};

// The first 8 bytes, big-endian, of BLAKE3 of the target's encoding.
uint64_t journal_start_slot(const JournalTarget& target);

vault::RowKey journal_row_key(const vault::VaultHandle& v, const Id32& group, uint64_t number,
                              uint64_t slot);
// The MLS storage row a target names (kind Mls, group point "mls" with the storage key).
vault::RowKey mls_row_key(const vault::KindKeyTable& keys, const Id32& group, ByteView storage_key);

// The key of a held-space row, which the channel-key code derives.
using HeldSpaceKeyFn =
    std::function<vault::VaultResult<vault::RowKey>(vault::VaultTxn&, const Id32&, ByteView)>;
// The start slot of a target; a seam for tests, since real 64-bit collisions cannot be found.
using JournalSlotFn = uint64_t (*)(const JournalTarget&);

// Records the target's current content under the journal number unless an entry for it is
// already there. A held-space target needs `held_space_key` (BadKey without it). A probe that
// passes every slot is Corrupt.
vault::VaultResult<void> journal_prior_value(vault::VaultTxn& txn, const Id32& group,
                                             uint64_t number, JournalTarget target,
                                             const HeldSpaceKeyFn& held_space_key = nullptr,
                                             JournalSlotFn start_slot = journal_start_slot);

// BLAKE3 of the label, the caller's 32-byte value, BLAKE3 of the initial state's encoding and
// the caller's 16-byte value.
Id32 derive_group_id(const ByteArray<32>& value32, const KernelState& initial,
                     const ByteArray<16>& value16);

}  // namespace velmora::group::store
