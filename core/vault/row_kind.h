// The 57 kinds of vault rows and what each kind fixes: its name (part of its key derivation
// labels), the shape its row keys must have, the prefix form its walks accept, whether its keys
// keep their plain form for the Ghost's other devices, and whether its bodies are compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::vault {

enum class RowKind : uint8_t {
    Identity, Settings, Relays, Contacts, ContactLinks, DmSessions, Outbox, Messages, MsgIndex,
    Groups, InviteSeeds, Mls, GateJournal, GateParents, GateCandidates, GossipIndex,
    PendingContent, EpochLog, EpochRecs, LogJoins, IntentPool, Blobs, BlobGc, IntentLedger,
    PublicSnapshots, Release, Privacy, ChannelKeys, Schedules, GhostAlias, MsgState,
    ThreadReplies, ThreadSummary, Activity, Saved, Acks, Holds, Clips, OperatorRelays, Smoke,
    SmokeOps, BlobClaims, Shown, SmokeQueue, SmokeLedger, LanRemembered, SyncedSettings, Wake,
    Sentinel, AgeCert, PeerStanding, PortShare, PortOpen, SentinelReports, TunnelScope,
    TunnelAllow, Transcripts,
};
inline constexpr std::size_t kRowKindCount = 57;

// The layout of a row key's bytes; the numbers are the form codes a stored key is checked with.
enum class KeyShape : uint8_t {
    Id = 0,
    ConvSeq = 1,
    MessageIndex = 2,
    IdSeqSeq = 3,
    IdSeq = 4,
    Candidate = 5,
    GroupPoint = 6,
    ConvPointSuffix = 7,
    ThreadSeq = 8,
    Seq = 9,
};

// The form of a walk's prefix. Raw and RawAlt are accepted for every kind.
enum class PrefixForm : uint8_t { Conv = 0, Id = 1, WholeKind = 2, Raw = 3, RawAlt = 4, Thread = 5 };

// Kinds whose row keys keep only their hash (bit k set: kind k stays on this device).
inline constexpr uint64_t kDeviceLocalMask = 0x1fdb9c00bdff877ULL;
// Kinds whose bodies are compressed from kCompressFrom bytes on.
inline constexpr uint64_t kCompressedMask = 0x42434000282ULL;
inline constexpr std::size_t kCompressFrom = 128;

constexpr uint8_t kind_byte(RowKind k) noexcept { return static_cast<uint8_t>(k); }
constexpr std::optional<RowKind> row_kind_from_byte(uint8_t b) noexcept {
    if (b >= kRowKindCount) return std::nullopt;
    return static_cast<RowKind>(b);
}

std::string_view row_kind_name(RowKind k) noexcept;
KeyShape kind_shape(RowKind k) noexcept;
PrefixForm kind_prefix_form(RowKind k) noexcept;

// Replicated kinds keep the plain form of their keys; their changes are logged for the other
// devices of the Ghost.
constexpr bool kind_replicated(RowKind k) noexcept {
    return ((kDeviceLocalMask >> kind_byte(k)) & 1) == 0;
}
constexpr bool kind_logged(RowKind k) noexcept { return kind_replicated(k); }
constexpr bool kind_compressed(RowKind k) noexcept {
    return ((kCompressedMask >> kind_byte(k)) & 1) != 0;
}

}  // namespace velmora::vault
