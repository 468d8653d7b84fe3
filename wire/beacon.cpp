#include "wire/beacon.h"

#include <algorithm>

#include "platform/crypto/blake3.h"

namespace velmora::wire {

ByteArray<32> beacon_header_bytes(const BeaconHeader& h) {
    ByteArray<32> b{};
    b[0] = 0x31;
    b[1] = 0x01;
    b[2] = static_cast<uint8_t>(h.port >> 8);
    b[3] = static_cast<uint8_t>(h.port);
    for (int i = 0; i < 8; ++i)
        b[4 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(h.period >> (56 - 8 * i));
    std::copy(h.nonce.begin(), h.nonce.end(), b.begin() + 12);
    std::copy(h.ipv4.begin(), h.ipv4.end(), b.begin() + 28);
    return b;
}

namespace {

ByteArray<32> keyed(const ByteArray<32>& key, std::string_view label, const ByteArray<32>& h,
                    ByteView more = {}) {
    crypto::Blake3 b(key);
    b.update(as_bytes(label));
    b.update(h);
    b.update(more);
    return b.finalize();
}

ByteArray<8> first8(const ByteArray<32>& v) {
    ByteArray<8> out{};
    std::copy_n(v.begin(), 8, out.begin());
    return out;
}

}  // namespace

ByteArray<8> beacon_scope_id(const ByteArray<32>& scope_key, const BeaconHeader& header) {
    return first8(keyed(scope_key, "id", beacon_header_bytes(header)));
}

std::string to_text(const LanBeaconError& e) {
    switch (e.kind) {
        case LanBeaconError::Kind::TooManyScopes:
            return "a beacon holds at most 20 scopes, got " + std::to_string(e.count);
        case LanBeaconError::Kind::PortZero:
            return "a beacon's port is never 0";
        case LanBeaconError::Kind::ScopeTwice:
            return "a beacon names each scope once";
    }
    return {};
}

std::expected<ByteArray<kBeaconSize>, LanBeaconError> lan_beacon_seal(
    const BeaconHeader& header, std::span<const ByteArray<32>> scope_keys,
    const ByteArray<32>& value, const Secret<32>& pad_seed) {
    using K = LanBeaconError::Kind;
    if (header.port == 0) return std::unexpected(LanBeaconError{K::PortZero});
    if (scope_keys.size() > kBeaconSlots)
        return std::unexpected(LanBeaconError{K::TooManyScopes, scope_keys.size()});
    const ByteArray<32> h = beacon_header_bytes(header);
    std::vector<ByteArray<8>> ids;
    for (const auto& k : scope_keys) {
        auto id = first8(keyed(k, "id", h));
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return std::unexpected(LanBeaconError{K::ScopeTwice});
        ids.push_back(id);
    }

    std::array<uint8_t, kBeaconSlots * kBeaconSlotSize + kBeaconSlots * 8> pad{};
    auto pad_hasher = crypto::Blake3::derive_key(kLanPadLabel);
    pad_hasher.update(pad_seed.view());
    pad_hasher.update(h);
    pad_hasher.finalize_xof(pad);

    std::array<std::array<uint8_t, kBeaconSlotSize>, kBeaconSlots> slots{};
    for (std::size_t j = 0; j < kBeaconSlots; ++j)
        std::copy_n(pad.begin() + static_cast<std::ptrdiff_t>(j * kBeaconSlotSize), kBeaconSlotSize,
                    slots[j].begin());
    for (std::size_t i = 0; i < scope_keys.size(); ++i) {
        auto& slot = slots[i];
        std::copy(ids[i].begin(), ids[i].end(), slot.begin());
        ByteArray<32> stream = keyed(scope_keys[i], "key", h);
        for (std::size_t b = 0; b < 32; ++b) slot[8 + b] = value[b] ^ stream[b];
        secure_wipe(stream.data(), stream.size());
        auto mac = keyed(scope_keys[i], "mac", h, ByteView(slot.data() + 8, 32));
        std::copy_n(mac.begin(), 8, slot.begin() + 40);
    }

    std::array<std::pair<uint64_t, std::size_t>, kBeaconSlots> order{};
    for (std::size_t j = 0; j < kBeaconSlots; ++j) {
        uint64_t key = 0;
        for (std::size_t b = 0; b < 8; ++b) key = (key << 8) | pad[960 + j * 8 + b];
        order[j] = {key, j};
    }
    // Insertion sort: stable on equal sort keys, the lower slot first.
    for (std::size_t i = 1; i < kBeaconSlots; ++i)
        for (std::size_t j = i; j > 0 && order[j] < order[j - 1]; --j)
            std::swap(order[j], order[j - 1]);

    ByteArray<kBeaconSize> out{};
    std::copy_n(h.begin(), kBeaconSentHeader, out.begin());
    for (std::size_t p = 0; p < kBeaconSlots; ++p)
        std::copy(
            slots[order[p].second].begin(), slots[order[p].second].end(),
            out.begin() + static_cast<std::ptrdiff_t>(kBeaconSentHeader + p * kBeaconSlotSize));
    secure_wipe(pad.data(), pad.size());
    secure_wipe(slots.data(), sizeof slots);
    return out;
}

std::vector<OpenedSlot> lan_beacon_open(ByteView slots, const BeaconHeader& header,
                                        const std::map<ByteArray<8>, ByteArray<32>>& keys_by_id) {
    std::vector<OpenedSlot> out;
    if (keys_by_id.empty() || slots.size() < kBeaconSlots * kBeaconSlotSize) return out;
    const ByteArray<32> h = beacon_header_bytes(header);
    for (std::size_t j = 0; j < kBeaconSlots; ++j) {
        ByteView slot = slots.subspan(j * kBeaconSlotSize, kBeaconSlotSize);
        ByteArray<8> id{};
        std::copy_n(slot.begin(), 8, id.begin());
        auto it = keys_by_id.find(id);
        if (it == keys_by_id.end()) continue;
        auto mac = keyed(it->second, "mac", h, slot.subspan(8, 32));
        if (!ct_equal(ByteView(mac.data(), 8), slot.subspan(40, 8))) continue;
        ByteArray<32> stream = keyed(it->second, "key", h);
        OpenedSlot o{it->second, {}, id};
        for (std::size_t b = 0; b < 32; ++b) o.value[b] = slot[8 + b] ^ stream[b];
        secure_wipe(stream.data(), stream.size());
        out.push_back(o);
    }
    return out;
}

}  // namespace velmora::wire
