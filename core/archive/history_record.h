// The stored history record that an export writes and an archive carries as its first record
// (the ArchiveBundle's bytes). Its layout is fixed here; what the fields stand for belongs to the
// history commands that fill them. Every piece goes through the one compact codec, so the growable,
// fixed-buffer and size-only targets (encode, encode_into, encoded_size) always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::archive {

// The six field-less kinds of an archived item.
enum class ArchivedItemKind : uint8_t { K0 = 0, K1, K2, K3, K4, K5 };
VELMORA_ENUM(ArchivedItemKind, K5);

// One element of the record's list of archived message items.
struct ArchivedItem {
    Id32 first;
    Id32 second;
    ByteArray<64> block{};
    std::optional<Bytes> body;
    std::optional<Id32> ref;
    bool flag = false;
    ArchivedItemKind kind = ArchivedItemKind::K0;
    uint64_t number = 0;
    VELMORA_RECORD(ArchivedItem, first, second, block, body, ref, flag, kind, number);
};

using IdU64Pairs = std::vector<std::pair<Id32, uint64_t>>;
using IdId16Pairs = std::vector<std::pair<Id32, ByteArray<16>>>;

struct HistoryEntryTail {
    std::optional<ByteArray<8>> stamp;
    ByteArray<32> first{};
    ByteArray<32> second{};
    std::vector<ByteArray<32>> keys;
    VELMORA_RECORD(HistoryEntryTail, stamp, first, second, keys);
};

struct HistoryEntry {
    ByteArray<32> first{};
    ByteArray<32> second{};
    IdU64Pairs marks;
    uint32_t number = 0;
    HistoryEntryTail tail;
    VELMORA_RECORD(HistoryEntry, first, second, marks, number, tail);
};

struct HistoryColour {
    uint16_t hue = 0;
    uint8_t tone = 0;
    VELMORA_RECORD(HistoryColour, hue, tone);
};

struct HistoryProfile {
    std::string first;
    std::optional<std::string> second;
    std::string third;
    std::optional<HistoryColour> colour;
    VELMORA_RECORD(HistoryProfile, first, second, third, colour);
};

struct HistoryRecord {
    uint8_t lead = 0;
    std::vector<HistoryEntry> entries;
    std::vector<ArchivedItem> items;
    std::vector<ByteArray<16>> values;
    IdId16Pairs pairs;
    HistoryProfile profile;
    VELMORA_RECORD(HistoryRecord, lead, entries, items, values, pairs, profile);
};

// Appends the record to out.
void encode_history_record(Bytes& out, const HistoryRecord& r);
// Its encoded size, so an export can write it into an exactly sized buffer.
std::size_t history_record_len(const HistoryRecord& r);

// Appends one archived item (the list's count is written by the list writer).
void encode_archive_list_item(Bytes& out, const ArchivedItem& item);
// Reads n (id, number) pairs whose count the enclosing decoder has read; the first codec error
// otherwise, with nothing kept.
std::expected<IdU64Pairs, CodecError> decode_id_u64_list(Reader& r, uint64_t n);

}  // namespace velmora::archive
