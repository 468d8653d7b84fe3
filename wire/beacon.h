// LAN beacons: 20 slots of 48 bytes after a 28-byte header. A served scope's slot carries its
// id, a 32-byte value hidden under the scope key, and a keyed MAC; the other slots are padding,
// and the slot order follows from the pad seed, so outsiders learn neither which scopes nor how
// many.
#pragma once
#include <array>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace velmora::wire {

inline constexpr std::size_t kBeaconSize = 988;
inline constexpr std::size_t kBeaconSlots = 20;
inline constexpr std::size_t kBeaconSlotSize = 48;
inline constexpr std::size_t kBeaconSentHeader = 28;
// The context of the pad stream that fills the unused slots and orders all of them.
inline constexpr std::string_view kLanPadLabel = "velmora/lan/pad/v1";

struct BeaconHeader {
    ByteArray<16> nonce{};
    uint64_t period = 0;
    std::array<uint8_t, 4> ipv4{};  // not sent: the receiver takes the datagram's source
    uint16_t port = 0;
};

// The 32 bytes bound into every slot.
ByteArray<32> beacon_header_bytes(const BeaconHeader& h);
ByteArray<8> beacon_scope_id(const ByteArray<32>& scope_key, const BeaconHeader& h);

struct LanBeaconError {
    enum class Kind { TooManyScopes, PortZero, ScopeTwice };
    Kind kind;
    std::size_t count = 0;
};
std::string to_text(const LanBeaconError& e);

std::expected<ByteArray<kBeaconSize>, LanBeaconError> lan_beacon_seal(
    const BeaconHeader& header, std::span<const ByteArray<32>> scope_keys,
    const ByteArray<32>& value, const Secret<32>& pad_seed);

struct OpenedSlot {
    ByteArray<32> scope_key{};
    ByteArray<32> value{};
    ByteArray<8> scope_id{};
};

// `slots`: the 960 bytes after the header. `keys_by_id`: the receiver's scope keys under their
// ids for this header. Slots of unknown scopes and slots whose MAC fails are skipped.
std::vector<OpenedSlot> lan_beacon_open(ByteView slots, const BeaconHeader& header,
                                        const std::map<ByteArray<8>, ByteArray<32>>& keys_by_id);

}  // namespace velmora::wire
