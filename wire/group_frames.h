// Group stream frames: one GroupEnvelope per frame body, with the minimum revision of each body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "base/bytes.h"
#include "base/codec.h"
#include "wire/frame.h"
#include "wire/group_envelope.h"

namespace velmora::wire {

// The frame layer skips an envelope whose body is of a newer revision.
inline bool frame_is_unknown(const GroupEnvelope& e) noexcept {
    return e.body.is_unknown();
}

}  // namespace velmora::wire

namespace velmora::wire {

// Body 27 goes to older peers as body 7 (see downgrade_envelope).
inline constexpr std::size_t kEnvelopeBodyWithKeys = 27;
inline constexpr WireRev kEnvelopeKeysRev = 24;

uint8_t group_min_revision(std::size_t body_index) noexcept;

template <>
struct FrameTraits<GroupEnvelope> {
    static constexpr StreamKind kind = StreamKind::Group;
    static uint8_t min_rev(const GroupEnvelope& e) noexcept {
        return group_min_revision(e.body.index());
    }
};

// What an older peer gets in place of `e`: body 27 becomes body 7 with its number (the list and
// the byte are dropped) for peers below revision 24; everything else is unchanged.
GroupEnvelope downgrade_envelope(GroupEnvelope e, WireRev peer);

inline std::expected<Bytes, CodecError> encode_group_envelope(const GroupEnvelope& e) {
    return try_encode(e);
}
inline std::expected<GroupEnvelope, CodecError> decode_group_envelope(ByteView body) {
    return decode<GroupEnvelope>(body);
}

}  // namespace velmora::wire
