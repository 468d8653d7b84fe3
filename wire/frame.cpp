#include "wire/frame.h"

#include <algorithm>

#include "base/log.h"

namespace velmora::wire {

namespace {

constexpr uint32_t kGroupBuckets[] = {432, 1'200, 4'272, 16'565, 65'717, 98'304};
constexpr uint32_t kDmBuckets[] = {313, 1'081, 4'153, 16'442, 65'594, 98'304};
constexpr uint32_t kInviteBuckets[] = {432,    1'200,   4'272,   16'565,
                                       65'717, 131'072, 262'144, 524'288};
constexpr uint32_t kBulkBuckets[] = {432,    1'200,   4'272,   8'245,   16'565,   32'822,
                                     65'717, 131'126, 262'198, 524'288, 1'048'576};
constexpr uint32_t kForwardBuckets[] = {432};
constexpr uint32_t kPortBuckets[] = {432, 1'200, 4'272};
constexpr uint32_t kTunnelBuckets[] = {432};

}  // namespace

std::string_view to_text(StreamKind k) noexcept {
    switch (k) {
        case StreamKind::Group:
            return "Group";
        case StreamKind::Dm:
            return "Dm";
        case StreamKind::Invite:
            return "Invite";
        case StreamKind::Bulk:
            return "Bulk";
        case StreamKind::Forward:
            return "Forward";
        case StreamKind::Release:
            return "Release";
        case StreamKind::Smoke:
            return "Smoke";
        case StreamKind::Port:
            return "Port";
        case StreamKind::Tunnel:
            return "Tunnel";
        case StreamKind::Screen:
            return "Screen";
    }
    return "?";
}

std::optional<StreamKind> stream_kind_from(uint8_t b) noexcept {
    if (b < 1 || b > 10) return std::nullopt;
    return static_cast<StreamKind>(b);
}

uint32_t max_frame_len(StreamKind k) noexcept {
    switch (k) {
        case StreamKind::Group:
        case StreamKind::Dm:
            return 98'304;
        case StreamKind::Invite:
            return 524'288;
        case StreamKind::Bulk:
        case StreamKind::Smoke:
        case StreamKind::Screen:
            return 1'048'576;
        case StreamKind::Forward:
            return 1'024;
        case StreamKind::Release:
            return 4'096;
        case StreamKind::Port:
            return 4'272;
        case StreamKind::Tunnel:
            return 432;
    }
    return 0;
}

std::span<const uint32_t> pad_buckets(StreamKind k) noexcept {
    switch (k) {
        case StreamKind::Group:
            return kGroupBuckets;
        case StreamKind::Dm:
            return kDmBuckets;
        case StreamKind::Invite:
            return kInviteBuckets;
        case StreamKind::Bulk:
        case StreamKind::Smoke:
            return kBulkBuckets;
        case StreamKind::Forward:
            return kForwardBuckets;
        case StreamKind::Port:
            return kPortBuckets;
        case StreamKind::Tunnel:
            return kTunnelBuckets;
        case StreamKind::Release:
        case StreamKind::Screen:
            return {};
    }
    return {};
}

std::string to_text(const FrameError& e) {
    switch (e.kind) {
        case FrameErrorKind::TooLarge:
            return "too large";
        case FrameErrorKind::Decode:
            return "decode";
        case FrameErrorKind::Encode:
            return "encode";
        case FrameErrorKind::PeerPredates:
            return "peer predates the frame";
        case FrameErrorKind::Read:
        case FrameErrorKind::Write:
            return e.text;
    }
    return "decode";
}

FrameResult<std::array<uint8_t, kStreamHeaderLen>> encode_stream_header(const StreamHeader& h) {
    if (!stream_kind_from(static_cast<uint8_t>(h.kind))) return frame_fail(FrameErrorKind::Encode);
    const bool no_subject = h.kind == StreamKind::Forward || h.kind == StreamKind::Release;
    if (no_subject && std::ranges::any_of(h.subject, [](uint8_t b) { return b != 0; }))
        return frame_fail(FrameErrorKind::Encode);
    std::array<uint8_t, kStreamHeaderLen> out{};
    out[0] = static_cast<uint8_t>(h.kind);
    std::ranges::copy(h.subject, out.begin() + 1);
    return out;
}

FrameResult<StreamHeader> parse_stream_header(ByteView bytes) {
    if (bytes.size() != kStreamHeaderLen) return frame_fail(FrameErrorKind::Decode);
    auto kind = stream_kind_from(bytes[0]);
    if (!kind) return frame_fail(FrameErrorKind::Decode);
    StreamHeader h{*kind, {}};
    std::copy(bytes.begin() + 1, bytes.end(), h.subject.begin());
    const bool no_subject = *kind == StreamKind::Forward || *kind == StreamKind::Release;
    if (no_subject && std::ranges::any_of(h.subject, [](uint8_t b) { return b != 0; }))
        return frame_fail(FrameErrorKind::Decode);
    return h;
}

std::size_t length_prefix_width(uint64_t len) noexcept {
    if (len < 64) return 1;
    if (len < 16'384) return 2;
    return 4;
}

std::size_t put_length_prefix(uint64_t len, uint8_t* out) noexcept {
    const std::size_t w = length_prefix_width(len);
    if (w == 1) {
        out[0] = static_cast<uint8_t>(len);
    } else if (w == 2) {
        out[0] = static_cast<uint8_t>(0x40 | (len >> 8));
        out[1] = static_cast<uint8_t>(len);
    } else {
        out[0] = static_cast<uint8_t>(0x80 | ((len >> 24) & 0x3F));
        out[1] = static_cast<uint8_t>(len >> 16);
        out[2] = static_cast<uint8_t>(len >> 8);
        out[3] = static_cast<uint8_t>(len);
    }
    return w;
}

uint64_t parse_length_prefix(ByteView prefix) noexcept {
    if (prefix.empty()) return 0;
    uint64_t v = prefix[0] & 0x3F;
    for (std::size_t i = 1; i < prefix.size(); ++i) v = (v << 8) | prefix[i];
    return v;
}

std::size_t padded_length(StreamKind k, std::size_t len, WireRev peer, bool pad) noexcept {
    if (!pad || peer < kPaddingRev) return len;
    for (uint32_t b : pad_buckets(k))
        if (b >= len) return b;
    return len;
}

void log_frame_written(StreamKind k, WireRev peer, bool pad, std::size_t unpadded,
                       std::size_t padded) {
    static const auto log = logger("wire");
    if (log->should_log(spdlog::level::trace))
        log->trace("frame written kind={} peer={} pad={} unpadded={} padded={}", to_text(k), peer,
                   pad, unpadded, padded);
}

}  // namespace velmora::wire
