#include "core/group/log/ledger.h"

#include "platform/crypto/blake3.h"

namespace velmora::group {

namespace {

struct KeyOrder {
    std::strong_ordering operator()(const ConsumedIntent& a, const ConsumedIntent& b) const {
        return a.id <=> b.id;
    }
    std::strong_ordering operator()(const ConsumedTicket& a, const ConsumedTicket& b) const {
        return a.key <=> b.key;
    }
    std::strong_ordering operator()(const ConsumedRefresh& a, const ConsumedRefresh& b) const {
        return a.ghost <=> b.ghost;
    }
    std::strong_ordering operator()(const ConsumedRefreshSlot& a,
                                    const ConsumedRefreshSlot& b) const {
        if (auto c = a.ghost <=> b.ghost; c != 0) return c;
        return a.slot_epoch <=> b.slot_epoch;
    }
    template <class A, class B>
    std::strong_ordering operator()(const A&, const B&) const {
        return std::strong_ordering::equal;  // unreachable: indexes are compared first
    }
};

}  // namespace

std::strong_ordering marker_order(const ConsumedMarker& a, const ConsumedMarker& b) {
    if (auto c = a.epoch <=> b.epoch; c != 0) return c;
    if (auto c = a.key.index() <=> b.key.index(); c != 0) return c;
    return std::visit(KeyOrder{}, a.key, b.key);
}

Bytes encode_consumed_marker(const ConsumedMarker& marker) {
    return encode(marker);
}

Bytes encode_consumed_markers(const IntentLedger& ledger) {
    return encode(ledger);
}

ByteArray<32> intent_ledger_digest(const IntentLedger& ledger) {
    return crypto::blake3(encode(ledger));
}

GroupResult<ByteArray<32>> try_intent_ledger_digest(const IntentLedger& ledger) {
    auto bytes = try_encode(ledger);
    if (!bytes) return std::unexpected(rejected(GroupRefusal::Malformed));
    return crypto::blake3(*bytes);
}

}  // namespace velmora::group
