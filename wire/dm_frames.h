// The frames of Dm streams: the direct-message traffic of two Ghosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "base/bytes.h"
#include "base/codec.h"
#include "wire/frame.h"
#include "wire/group_envelope.h"

namespace velmora::wire {

struct DmHandshake {  // 0
    Bytes message;
    VELMORA_RECORD(DmHandshake, message);
};
struct DmSealed {  // 1
    ByteArray<32> ratchet_key{};
    uint32_t previous_count = 0;
    uint32_t number = 0;
    Bytes ciphertext;
    VELMORA_RECORD(DmSealed, ratchet_key, previous_count, number, ciphertext);
};
struct DmAck {  // 2
    uint32_t through = 0;
    VELMORA_RECORD(DmAck, through);
};
struct DmFileRequest {  // 3
    FileRequest request;
    VELMORA_RECORD(DmFileRequest, request);
};
struct DmWithdrawal {  // 4
    ByteArray<32> requester{};
    ByteArray<32> request{};
    ByteArray<64> signature{};
    VELMORA_RECORD(DmWithdrawal, requester, request, signature);
};

using DmFrame = OpenEnum<DmHandshake, DmSealed, DmAck, DmFileRequest, DmWithdrawal>;

// A Sealed frame with a ciphertext shorter than this needs revision 11.
inline constexpr std::size_t kDmShortSealed = 272;

uint8_t dm_min_revision(const DmFrame& f) noexcept;
// The bytes encode_dm_frame writes, computed without writing; none for Unknown.
std::optional<std::size_t> dm_frame_encoded_size(const DmFrame& f);

template <>
struct FrameTraits<DmFrame> {
    static constexpr StreamKind kind = StreamKind::Dm;
    static uint8_t min_rev(const DmFrame& f) noexcept { return dm_min_revision(f); }
};

inline std::expected<Bytes, CodecError> encode_dm_frame(const DmFrame& f) {
    return try_encode(f);
}
inline std::expected<DmFrame, CodecError> decode_dm_frame(ByteView body) {
    return decode<DmFrame>(body);
}

}  // namespace velmora::wire
