// The group log's rows and its byte budget. Every row of the five log kinds is charged to the
// group's running total in its "budget" row, so the log can be held under a byte ceiling; the
// budgeted write and remove_group_row_budgeted are the only paths that change a charged row, which
// keeps the stored total equal to what the rows occupy. The state pins decide which epochs keep a
// stored copy of the group state.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/error/error.h"
#include "core/group/kernel/state.h"
#include "core/vault/vault.h"

namespace velmora::group::store {

template <class T>
using LogResult = std::expected<T, LogError>;

inline std::unexpected<LogError> log_vault_fail(vault::VaultError e) {
    return std::unexpected(LogError{lerr::Vault{std::move(e)}});
}
inline std::unexpected<LogError> log_corrupt() {
    return log_vault_fail(vault::VaultError{vault::verr::Corrupt{}});
}

// Named log rows of kind GossipIndex.
inline constexpr std::string_view kLogState = "state";
inline constexpr std::string_view kLogSlots = "slots";
inline constexpr std::string_view kLogStatePins = "state-pins";
inline constexpr std::string_view kLogTails = "tails";
inline constexpr std::string_view kLogCursor = "cursor";
inline constexpr std::string_view kLogBudget = "budget";
inline constexpr std::string_view kLogId = "id";
inline constexpr std::string_view kLogCiphertext = "ciphertext";
inline constexpr std::string_view kLogJoin = "join";

// The most epochs a caller may ask to keep.
inline constexpr std::size_t kMaxRequestedPins = 256;
// What a budget recomputed from the rows adds for the budget row itself.
inline constexpr uint64_t kBudgetRowCharge = 81;
// Added to a charged row's key (without its kind byte) and value lengths.
inline constexpr uint64_t kRowOverhead = 41;

// The group point of a named row: `value` is the point's value bytes (often a big-endian epoch).
vault::RowKey log_point_key(const vault::VaultHandle& v, vault::RowKind kind, const Id32& group,
                            std::string_view name, ByteView value = {});
// The point with an epoch's eight big-endian bytes as value.
vault::RowKey log_epoch_point_key(const vault::VaultHandle& v, const Id32& group,
                                  std::string_view name, uint64_t epoch);

// The charge of one row: its value length, its key length without the kind byte, and 41.
uint64_t charged_row_cost(const vault::RowKey& key, std::size_t value_len);

// The stored budget (8 bytes little-endian; any other length is Corrupt); when the row is absent,
// the sum over the group's rows of kinds 17, 18, 24, 15 and 19 (saturating) plus 81.
LogResult<uint64_t> load_group_budget(vault::VaultTxn& txn, const Id32& group);
LogResult<void> store_group_budget(vault::VaultTxn& txn, const Id32& group, uint64_t budget);

// Writes the plaintext under the key and moves the budget by the new cost less the old one. An old
// row costing more than the budget holds, or a total past 64 bits, is Corrupt.
LogResult<void> put_budgeted_group_row(vault::VaultTxn& txn, const Id32& group,
                                       const vault::RowKey& key, ByteView plain);
template <Encodable T>
LogResult<void> put_budgeted_group_record(vault::VaultTxn& txn, const Id32& group,
                                          const vault::RowKey& key, const T& record) {
    auto bytes = try_encode_secure(record);
    if (!bytes) return log_corrupt();
    return put_budgeted_group_row(txn, group, key, view(*bytes));
}
// Removes the row and lowers the budget by its cost; a missing row changes nothing.
LogResult<void> remove_group_row_budgeted(vault::VaultTxn& txn, const Id32& group,
                                          const vault::RowKey& key);

// ---- Records of the named rows ----

struct StatePins {
    std::vector<uint64_t> requested;  // ascending, no repeats, at most 256
    std::vector<uint64_t> held;       // epochs whose state rows the pins keep, ascending
    VELMORA_RECORD(StatePins, requested, held);
};

struct GroupTailEntry {
    ByteArray<32> key{};
    uint64_t n = 0;
    ByteArray<32> value{};
    VELMORA_RECORD(GroupTailEntry, key, n, value);
};

struct LogCursor {
    uint64_t epoch = 0;  // the log's current epoch
    uint64_t n = 0;
    VELMORA_RECORD(LogCursor, epoch, n);
};

// A member of the roster stored with a state: its leaf and Ghost key.
struct StateRosterEntry {
    uint32_t leaf = 0;
    GhostKey ghost{};
    VELMORA_RECORD(StateRosterEntry, leaf, ghost);
};
// The "state" row of an epoch.
struct StoredStateRow {
    KernelState state;
    std::vector<StateRosterEntry> roster;
    VELMORA_RECORD(StoredStateRow, state, roster);
};
// A group's state at one epoch: the "state" row and the "slots" row's list.
struct GroupStateAt {
    StoredStateRow row;
    std::vector<LeafSlotCert> slots;
    friend bool operator==(const GroupStateAt&, const GroupStateAt&) = default;
};

LogResult<StatePins> group_state_pins(vault::VaultTxn& txn, const Id32& group);
LogResult<std::vector<GroupTailEntry>> group_tails(vault::VaultTxn& txn, const Id32& group);
LogResult<std::optional<LogCursor>> read_group_cursor(vault::VaultTxn& txn, const Id32& group);

LogResult<void> put_state_pins_row(vault::VaultTxn& txn, const Id32& group, const StatePins& pins);

// The stored "state" and "slots" rows of the epoch; none when no state is stored.
LogResult<std::optional<GroupStateAt>> load_group_state_at(vault::VaultTxn& txn, const Id32& group,
                                                           uint64_t epoch);

// Where set_state_pins finds the state of an epoch: the stored rows, and once the MLS layer can
// replay commits, a state rebuilt from the epoch records.
using GroupStateSource =
    std::function<LogResult<std::optional<GroupStateAt>>(vault::VaultTxn&, const Id32&, uint64_t)>;

// Replaces the requested pins (or re-applies the stored ones when none are given), keeps the
// state rows of every requested epoch and of the three newest around the cursor, removes those no
// longer wanted and writes "state-pins". All in the caller's transaction: a failure part-way
// leaves nothing once the caller abandons it.
LogResult<void> set_state_pins(vault::VaultTxn& txn, const Id32& group,
                               std::optional<std::vector<uint64_t>> requested,
                               const GroupStateSource& source = load_group_state_at);

}  // namespace velmora::group::store
