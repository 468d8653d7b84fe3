// A device's slot certificate: a statement signed by a person's identity key (domain 16) and by a
// device's slot key (domain 17) that binds the device's static key to an epoch. Both signatures
// cover the same 137-byte message. Keys, epoch, then signatures: the field order of the invite
// frames, group envelopes and stored rows that carry it.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/codec.h"
#include "platform/crypto/ed25519.h"

namespace velmora::wire {

struct SlotCert {
    crypto::Ed25519Public identity_key{};
    crypto::Ed25519Public slot_key{};
    ByteArray<32> agreement_key{};  // an X25519 public key of the slot
    ByteArray<32> static_key{};     // the X25519 key of the slot's direct-message handshakes
    uint64_t epoch = 0;
    crypto::Ed25519Signature identity_signature{};
    crypto::Ed25519Signature possession_signature{};
    VELMORA_RECORD(SlotCert, identity_key, slot_key, agreement_key, static_key, epoch,
                   identity_signature, possession_signature);
};

// The 137 bytes both signatures cover: the byte 1, the four keys, the epoch big-endian.
ByteArray<137> slot_cert_message(const SlotCert& cert);

}  // namespace velmora::wire
