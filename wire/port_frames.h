// The frames of Port, Tunnel and Screen streams: port sharing, IP tunnel links and screen sharing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "wire/frame.h"

namespace velmora::wire {

struct PortListEntry {
    ByteArray<16> id{};
    std::string name;
    uint8_t kind = 0;  // PortShareKind: 0 "web", 1 "files", 2 "other"
    VELMORA_RECORD(PortListEntry, id, name, kind);
};
struct TunnelRuleEntry {
    uint8_t proto = 0;  // TunnelAllowProto: 0 "tcp", 1 "udp", 2 "echo"
    uint16_t first = 0;
    uint16_t last = 0;
    VELMORA_RECORD(TunnelRuleEntry, proto, first, last);
};

inline constexpr uint8_t kPortMinRev = 27;
inline constexpr uint8_t kTunnelMinRev = 31;
inline constexpr uint8_t kScreenMinRev = 34;

struct PortAsk {  // 0
    VELMORA_RECORD(PortAsk);
};
struct PortList {  // 1
    std::vector<PortListEntry> entries;
    VELMORA_RECORD(PortList, entries);
};
struct PortOpen {  // 2
    ByteArray<16> share{};
    VELMORA_RECORD(PortOpen, share);
};
struct PortReady {  // 3
    VELMORA_RECORD(PortReady);
};
struct PortRefused {  // 4
    uint8_t code = 0;
    VELMORA_RECORD(PortRefused, code);
};
using PortFrame = OpenEnum<PortAsk, PortList, PortOpen, PortReady, PortRefused>;

template <>
struct FrameTraits<PortFrame> {
    static constexpr StreamKind kind = StreamKind::Port;
    static uint8_t min_rev(const PortFrame& f) noexcept {
        return f.is_unknown() ? kUnknownMinRev : kPortMinRev;
    }
};

struct TunnelCode {  // 0
    uint8_t code = 0;
    VELMORA_RECORD(TunnelCode, code);
};
struct TunnelRules {  // 1
    std::vector<TunnelRuleEntry> rules;
    VELMORA_RECORD(TunnelRules, rules);
};
struct TunnelDone {  // 2
    VELMORA_RECORD(TunnelDone);
};
using TunnelFrame = OpenEnum<TunnelCode, TunnelRules, TunnelDone>;

template <>
struct FrameTraits<TunnelFrame> {
    static constexpr StreamKind kind = StreamKind::Tunnel;
    static uint8_t min_rev(const TunnelFrame& f) noexcept {
        return f.is_unknown() ? kUnknownMinRev : kTunnelMinRev;
    }
};

struct ScreenStart {  // 0
    ByteArray<8> call{};
    ByteArray<8> share_tag{};
    uint8_t source = 0;
    std::string codec;
    VELMORA_RECORD(ScreenStart, call, share_tag, source, codec);
};
struct ScreenChunk {  // 1
    Bytes data;
    VELMORA_RECORD(ScreenChunk, data);
};
struct ScreenEnd {  // 2
    VELMORA_RECORD(ScreenEnd);
};
struct ScreenSignal {  // 3
    uint8_t code = 0;
    VELMORA_RECORD(ScreenSignal, code);
};
struct ScreenCount {  // 4
    uint64_t value = 0;
    VELMORA_RECORD(ScreenCount, value);
};
using ScreenFrame = OpenEnum<ScreenStart, ScreenChunk, ScreenEnd, ScreenSignal, ScreenCount>;

template <>
struct FrameTraits<ScreenFrame> {
    static constexpr StreamKind kind = StreamKind::Screen;
    static uint8_t min_rev(const ScreenFrame& f) noexcept {
        return f.is_unknown() ? kUnknownMinRev : kScreenMinRev;
    }
};

}  // namespace velmora::wire
