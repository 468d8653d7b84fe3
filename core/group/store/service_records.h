// The larger records the group layer keeps per group besides its log: the group's row, its service
// state and the earlier states kept as parents, the Welcomes it still owes, its pending intents and
// its outbox. The outbox shares its row kind with the direct-message engine's outbox, told apart
// only by the conversation in the key, so it is read only under one channel's prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/kernel/state.h"
#include "core/group/store/gate_rows.h"
#include "core/group/store/snapshot_records.h"
#include "core/group/store/sub_records.h"
#include "core/vault/stored/message_record.h"
#include "core/vault/typed.h"
#include "wire/intent.h"

namespace velmora::group::store {

struct KeyedNumber {
    ByteArray<32> key{};
    uint64_t n = 0;
    VELMORA_RECORD(KeyedNumber, key, n);
};
struct RowTriple {
    uint64_t a = 0;
    ByteArray<32> key{};
    uint64_t b = 0;
    VELMORA_RECORD(RowTriple, a, key, b);
};
struct RowNamedKey {
    std::optional<ByteArray<8>> short_id;
    ByteArray<32> first{};
    ByteArray<32> second{};
    std::string text;
    VELMORA_RECORD(RowNamedKey, short_id, first, second, text);
};

// The value of a group's row in kind Groups.
struct GroupRow {
    ByteArray<32> first{};
    ByteArray<16> short_value{};
    ByteArray<32> second{};
    std::vector<KeyedNumber> numbers;
    uint32_t count = 0;
    std::optional<RowTriple> triple;
    std::optional<uint64_t> number;
    uint8_t flag_a = 0;
    RowNamedKey named;
    uint8_t flag_b = 0;
    VELMORA_RECORD(GroupRow, first, short_value, second, numbers, count, triple, number, flag_a,
                   named, flag_b);
};

struct ServiceEntry {
    Bytes a;
    Bytes b;
    Bytes c;
    ByteArray<24> d{};
    Bytes e;
    uint64_t n = 0;
    VELMORA_RECORD(ServiceEntry, a, b, c, d, e, n);
};

// The group-service row "state".
struct GroupServiceState {
    GroupRow row;
    ByteArray<32> key{};
    KernelState state;  // the reduced kernel state
    uint64_t number = 0;
    ByteArray<8> short_value{};
    SixState tag;
    SnapshotBody snapshot;
    std::optional<ByteArray<32>> optional_key;
    std::optional<Bytes> optional_bytes;
    uint64_t second = 0;
    std::vector<ServiceEntry> entries;
    std::string text;
    VELMORA_RECORD(GroupServiceState, row, key, state, number, short_value, tag, snapshot,
                   optional_key, optional_bytes, second, entries, text);
};

// The value of an "intent" row of kind IntentPool.
struct IntentPoolEntry {
    wire::Intent intent;
    std::optional<uint32_t> number;
    uint64_t second = 0;
    ByteArray<8> short_value{};
    VELMORA_RECORD(IntentPoolEntry, intent, number, second, short_value);
};

// The group-service row "parent" + number.
struct GroupParentRecord {
    GroupServiceState state;
    std::vector<GateMember> members;
    std::vector<IntentPoolEntry> intents;
    VELMORA_RECORD(GroupParentRecord, state, members, intents);
};

// One element of the group-service row "owed-welcomes".
struct OwedWelcome {
    ByteArray<32> first{};
    uint32_t number = 0;
    Bytes a;
    Bytes b;
    Bytes c;
    ByteArray<24> d{};
    Bytes e;
    uint64_t second = 0;
    ByteArray<32> last{};
    VELMORA_RECORD(OwedWelcome, first, number, a, b, c, d, e, second, last);
};

// The value of a group channel's Outbox row.
struct OutboxEntry {
    uint64_t number = 0;
    ByteArray<32> key{};
    uint64_t second = 0;
    vault::MessagePayload payload;  // the sealed channel item's plaintext
    uint8_t flag = 0;
    std::optional<std::string> text;
    std::optional<ByteArray<32>> optional_key;
    VELMORA_RECORD(OutboxEntry, number, key, second, payload, flag, text, optional_key);
};

// The outbox key of a group channel's entry number n.
vault::RowKey group_outbox_key(const vault::VaultHandle& v, const Id32& group, uint32_t channel,
                               uint64_t n);
// The outbox entries of one group channel, in number order. Rows of other conversations (the
// direct-message engine's own outbox records among them) are never read.
vault::VaultResult<vault::KeyedRecords<OutboxEntry>> group_outbox_entries(vault::VaultTxn& txn,
                                                                          const Id32& group,
                                                                          uint32_t channel);

}  // namespace velmora::group::store
