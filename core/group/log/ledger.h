// The intent ledger: the consumed markers a group keeps so that an intent, a ticket or a refresh is
// never applied twice. The kernel state carries only the ledger's digest; the list itself is
// stored beside the state, travels in snapshots and reaches joiners, so its bytes and its order
// are fixed here: every member must compute the same digest from the same list.
#pragma once

#include <compare>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/error/error.h"

namespace velmora::group {

struct ConsumedIntent {  // 0: the first 8 bytes of the IntentId
    ByteArray<8> id{};
    VELMORA_RECORD(ConsumedIntent, id);
};
struct ConsumedTicket {  // 1: the ticket key
    ByteArray<32> key{};
    VELMORA_RECORD(ConsumedTicket, key);
};
struct ConsumedRefresh {  // 2: the refreshing member's Ghost key
    ByteArray<32> ghost{};
    VELMORA_RECORD(ConsumedRefresh, ghost);
};
struct ConsumedRefreshSlot {  // 3
    ByteArray<32> ghost{};
    uint64_t slot_epoch = 0;
    VELMORA_RECORD(ConsumedRefreshSlot, ghost, slot_epoch);
};
using ConsumedKey =
    std::variant<ConsumedIntent, ConsumedTicket, ConsumedRefresh, ConsumedRefreshSlot>;

struct ConsumedMarker {
    uint64_t epoch = 0;  // the epoch in which it was recorded
    ConsumedKey key;
    VELMORA_RECORD(ConsumedMarker, epoch, key);
};

// Kept sorted by marker_order, at most kMaxMarkers long.
using IntentLedger = std::vector<ConsumedMarker>;
inline constexpr std::size_t kMaxMarkers = 544;

// Epoch, then the key's variant index, then the key's bytes (and a slot epoch last).
std::strong_ordering marker_order(const ConsumedMarker& a, const ConsumedMarker& b);
inline bool marker_less(const ConsumedMarker& a, const ConsumedMarker& b) {
    return marker_order(a, b) < 0;
}

Bytes encode_consumed_marker(const ConsumedMarker& marker);
Bytes encode_consumed_markers(const IntentLedger& ledger);

// BLAKE3 of the ledger's encoding: the state's marker digest.
ByteArray<32> intent_ledger_digest(const IntentLedger& ledger);
// The same for callers that must not stop the process: a refused encoding is Rejected(Malformed).
GroupResult<ByteArray<32>> try_intent_ledger_digest(const IntentLedger& ledger);

}  // namespace velmora::group
