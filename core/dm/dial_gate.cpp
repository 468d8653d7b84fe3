#include "core/dm/dial_gate.h"

#include "base/log.h"

namespace velmora::dm {

namespace {

auto log() {
    return logger("dm");
}

SlotIdentity copy_slot(const SlotIdentity& s) {
    return SlotIdentity{s.static_secret.clone(), s.binding, s.cert, s.epoch, s.kind};
}

DialIdentity as_ghost(bool reset) {
    DialIdentity out;
    out.reset_pair = reset;
    return out;
}

}  // namespace

DmResult<DialIdentity> dm_dial_gate(const DmEngine& e, bool ghost_key_here, const Id32& peer,
                                    uint16_t revision, uint8_t pair_missing) {
    const bool h = pair_missing == kPairMissing;
    const bool slot_capable = revision >= kMinSlotCertRevision;
    if (!e.slot) {
        if (ghost_key_here) return as_ghost(h);
        log()->debug("dm: no dial without the Ghost key or a slot to speak as");
        return dm_fail(DmErrorKind::Handshake);
    }
    auto sent = e.slot_sent.find(peer);
    const bool unsent_before = sent == e.slot_sent.end();
    bool busy = false;
    if (ghost_key_here) {
        auto pair = e.pairs.find(peer);
        if (pair_missing != kPairOffScope && pair != e.pairs.end()) {
            busy = !pair->second.outbox.empty();
            if (unsent_before && (!slot_capable || busy)) return as_ghost(h);
        } else if (unsent_before && !slot_capable) {
            return as_ghost(h);
        }
    } else if (!slot_capable) {
        log()->debug("dm: no dial without the Ghost key to a peer below revision 7");
        return dm_fail(DmErrorKind::Handshake);
    }
    DialIdentity out;
    out.as_slot = copy_slot(*e.slot);
    out.slot_epoch = e.slot->epoch;
    out.slot_unsent =
        slot_capable && !(sent != e.slot_sent.end() && sent->second == out.slot_epoch);
    if (h) {
        out.reset_pair = true;
    } else {
        out.reset_pair = !busy && slot_capable && pair_missing == kPairPresent && unsent_before;
    }
    return out;
}

}  // namespace velmora::dm
