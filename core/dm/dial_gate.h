// Which identity a dial may speak as: the Ghost key itself, or the slot identity that carries a
// certificate from the Ghost. Peers below the slot revision only accept the Ghost key.
#pragma once

#include <cstdint>
#include <optional>

#include "core/dm/engine.h"
#include "core/dm/error.h"

namespace velmora::dm {

// The dial step's pair-missing byte.
inline constexpr uint8_t kPairPresent = 0;
inline constexpr uint8_t kPairMissing = 1;
inline constexpr uint8_t kPairOffScope = 2;  // the dial's stream is not the pair's scope

struct DialIdentity {
    std::optional<SlotIdentity> as_slot;  // none: speak as the Ghost
    bool slot_unsent = false;             // with `as_slot`
    uint64_t slot_epoch = 0;              // with `as_slot`
    bool reset_pair = false;              // the gate's part of the hello's reset flag
};

// Refuses with `Handshake` when neither identity may speak to the peer; changes nothing.
DmResult<DialIdentity> dm_dial_gate(const DmEngine& e, bool ghost_key_here, const Id32& peer,
                                    uint16_t revision, uint8_t pair_missing);

}  // namespace velmora::dm
