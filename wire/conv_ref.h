// The shared conversation reference: a group channel, a direct conversation with a Ghost, or the
// Ghost's own notes. A kind above 2 fails the decode.
#pragma once

#include <cstdint>
#include <variant>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::wire {

struct ConvChannel {
    Id32 group;
    uint32_t channel = 0;
    VELMORA_RECORD(ConvChannel, group, channel);
};
struct ConvDm {
    Id32 ghost;  // the other Ghost
    VELMORA_RECORD(ConvDm, ghost);
};
struct ConvMe {
    VELMORA_RECORD(ConvMe);
};
using ConvRef = std::variant<ConvChannel, ConvDm, ConvMe>;

}  // namespace velmora::wire
