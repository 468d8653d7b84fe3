// A device's slot certificate: the Ghost's identity key vouches for a slot key and its keys, and
// the slot key proves possession. Both signatures cover the same 137-byte message.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::group {

struct SlotCert {
    ByteArray<32> identity_key{};
    ByteArray<32> slot_key{};
    ByteArray<32> agreement_key{};  // an X25519 public key of the slot
    ByteArray<32> static_key{};
    uint64_t epoch = 0;
    ByteArray<64> identity_signature{};
    ByteArray<64> possession_signature{};
    VELMORA_RECORD(SlotCert, identity_key, slot_key, agreement_key, static_key, epoch,
                   identity_signature, possession_signature);
};

}  // namespace velmora::group
