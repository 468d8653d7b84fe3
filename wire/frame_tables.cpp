// The minimum-revision tables of every frame enumeration, the downgrades for older peers and the
// handoff refusal texts.
#include <array>

#include "wire/bulk_frames.h"
#include "wire/dm_frames.h"
#include "wire/group_frames.h"
#include "wire/invite_frames.h"
#include "wire/smoke_frames.h"

namespace velmora::wire {

uint8_t invite_min_revision(const InviteFrame& f) noexcept {
    switch (f.index()) {
        case 13:
            return 8;
        case 14:
        case 15:
            return 26;
        default:
            return f.is_unknown() ? kUnknownMinRev : 1;
    }
}

uint8_t group_min_revision(std::size_t body) noexcept {
    if (body <= 21) return 1;
    if (body <= 23) return 6;
    if (body <= 26) return 8;
    if (body == 27) return 24;
    if (body == 28) return 28;
    if (body <= 30) return 30;
    if (body <= 33) return 33;
    return kUnknownMinRev;
}

GroupEnvelope downgrade_envelope(GroupEnvelope e, WireRev peer) {
    if (peer >= kEnvelopeKeysRev || e.body.index() != kEnvelopeBodyWithKeys) return e;
    const uint64_t number = e.body.as<wire::Body27>().number;
    e.body = wire::Body7{number};
    return e;
}

uint8_t dm_min_revision(const DmFrame& f) noexcept {
    if (f.is_unknown()) return kUnknownMinRev;
    if (f.holds<DmSealed>()) return f.as<DmSealed>().ciphertext.size() < kDmShortSealed ? 11 : 1;
    if (f.holds<DmWithdrawal>()) return 17;
    return 1;
}

std::optional<std::size_t> dm_frame_encoded_size(const DmFrame& f) {
    auto n = try_encoded_size(f);
    if (!n) return std::nullopt;
    return *n;
}

uint8_t bulk_min_revision(std::size_t index) noexcept {
    if (index <= 6) return 1;
    if (index <= 9) return 24;
    return kUnknownMinRev;
}

uint8_t min_smoke_rev(std::size_t index) noexcept {
    switch (index) {
        case 29:
            return 8;
        case 33:
        case 34:
            return 16;
        case 35:
            return 19;
        case 36:
            return 20;
        case 37:
            return 22;
        case 38:
            return 29;
        case 39:
            return 32;
        case 40:
            return 35;
        default:
            return index <= 32 ? 5 : kUnknownMinRev;
    }
}

std::optional<HandoffRefusal> handoff_refusal_from(uint8_t b) noexcept {
    if (b > static_cast<uint8_t>(HandoffRefusal::Failed)) return std::nullopt;
    return static_cast<HandoffRefusal>(b);
}

std::string_view to_text(HandoffRefusal r) noexcept {
    static constexpr std::array<std::string_view, 16> texts = {
        "That device isn't the main one any more.",
        "That device can't see this one right now.",
        "This device was removed from your devices.",
        "This device is behind the others. Let it sync, then try again.",
        "This device hasn't finished setting up. Let it sync, then try again.",
        "This device's app is too old to become the main one. Update it first.",
        "A group change is still going through. Try again in a moment.",
        "A call is in progress on the main device. Try again when it ends.",
        "Another change of main device is under way.",
        "There is too much to move to this device at once.",
        "The main device needs to restart first.",
        "The transfer didn't arrive intact. Nothing changed.",
        "Your devices changed while this ran. Nothing changed.",
        "The other device's answer didn't check out. Nothing changed.",
        "The other device stopped answering. Nothing changed.",
        "This device couldn't store the transfer. Nothing changed.",
    };
    return texts[static_cast<std::size_t>(r)];
}

}  // namespace velmora::wire
