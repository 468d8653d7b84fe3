// Small records that travel inside group items and frames or sit inside the group-service
// records, and the member-number mapping the distribution code hands around.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/store/gate_rows.h"
#include "core/group/store/snapshot_records.h"
#include "core/vault/stored/message_record.h"
#include "wire/group_envelope.h"

namespace velmora::group::store {

// Two variants with the same fields: only the index differs on the wire.
struct NumberedKeyFirst {  // 0
    wire::NumberedKey value;
    VELMORA_RECORD(NumberedKeyFirst, value);
};
struct NumberedKeySecond {  // 1
    wire::NumberedKey value;
    VELMORA_RECORD(NumberedKeySecond, value);
};
using TaggedNumberedKey = std::variant<NumberedKeyFirst, NumberedKeySecond>;

struct MemberBlock {
    uint32_t index = 0;
    ByteArray<48> block{};
    VELMORA_RECORD(MemberBlock, index, block);
};
struct MemberBlocksPlain {  // 0
    uint64_t number = 0;
    ByteArray<32> first{};
    ByteArray<32> second{};
    std::vector<MemberBlock> blocks;
    VELMORA_RECORD(MemberBlocksPlain, number, first, second, blocks);
};
struct MemberBlocksNumbered {  // 1
    uint64_t number = 0;
    ByteArray<32> first{};
    uint64_t other = 0;
    ByteArray<32> second{};
    std::vector<MemberBlock> blocks;
    VELMORA_RECORD(MemberBlocksNumbered, number, first, other, second, blocks);
};
using MemberBlocks = std::variant<MemberBlocksPlain, MemberBlocksNumbered>;

struct ItemPayload {  // 0: the sealed channel item's plaintext
    vault::MessagePayload payload;
    VELMORA_RECORD(ItemPayload, payload);
};
struct ItemStamped {  // 1
    ByteArray<8> stamp{};
    Id32 id;
    Bytes bytes;
    VELMORA_RECORD(ItemStamped, stamp, id, bytes);
};
using GroupItemBody = std::variant<ItemPayload, ItemStamped>;

// The six-way state tag of the group-service records: variant 1 carries a number.
struct SixState0 {
    VELMORA_RECORD(SixState0);
};
struct SixStateNumbered {  // 1
    uint64_t n = 0;
    VELMORA_RECORD(SixStateNumbered, n);
};
struct SixState2 {
    VELMORA_RECORD(SixState2);
};
struct SixState3 {
    VELMORA_RECORD(SixState3);
};
struct SixState4 {
    VELMORA_RECORD(SixState4);
};
struct SixState5 {
    VELMORA_RECORD(SixState5);
};
using SixState =
    std::variant<SixState0, SixStateNumbered, SixState2, SixState3, SixState4, SixState5>;

struct KeyedEntries {
    ByteArray<32> key{};
    std::vector<SnapshotEntry> entries;
    std::vector<std::pair<ByteArray<32>, uint64_t>> pairs;
    VELMORA_RECORD(KeyedEntries, key, entries, pairs);
};

// What member_number_of reads of a group's loaded state.
struct MemberNumberTables {
    ByteArray<32> own_key{};
    std::vector<std::pair<ByteArray<32>, uint16_t>> numbers;  // key to number
    std::vector<std::pair<uint16_t, uint16_t>> members;       // number, then a second field
};

// The index asked, and 0 for the local member; otherwise the complement of the second field of
// the member whose number the reference's key maps to; 0xFFFF when no reference or member fits.
std::pair<uint32_t, uint16_t> member_number_of(const MemberNumberTables& tables,
                                               const std::vector<MemberRef>& refs, uint32_t index);
// The same as a callable capturing both.
std::function<std::pair<uint32_t, uint16_t>(uint32_t)> member_number_mapping(
    MemberNumberTables tables, std::vector<MemberRef> refs);

}  // namespace velmora::group::store
