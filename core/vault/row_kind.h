// The 57 kinds of vault rows and what each kind fixes: its name (part of its key derivation
// labels), the shape its row keys must have, the prefix form its walks accept, whether its keys
// keep their plain form for the Ghost's other devices, and whether its bodies are compressed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::vault {

enum class RowKind : uint8_t {
    Identity,
    Settings,
    Relays,
    Contacts,
    ContactLinks,
    DmSessions,
    Outbox,
    Messages,
    MsgIndex,
    Groups,
    InviteSeeds,
    Mls,
    GateJournal,
    GateParents,
    GateCandidates,
    GossipIndex,
    PendingContent,
    EpochLog,
    EpochRecs,
    LogJoins,
    IntentPool,
    Blobs,
    BlobGc,
    IntentLedger,
    PublicSnapshots,
    Release,
    Privacy,
    ChannelKeys,
    Schedules,
    GhostAlias,
    MsgState,
    ThreadReplies,
    ThreadSummary,
    Activity,
    Saved,
    Acks,
    Holds,
    Clips,
    OperatorRelays,
    Smoke,
    SmokeOps,
    BlobClaims,
    Shown,
    SmokeQueue,
    SmokeLedger,
    LanRemembered,
    SyncedSettings,
    Wake,
    Sentinel,
    AgeCert,
    PeerStanding,
    PortShare,
    PortOpen,
    SentinelReports,
    TunnelScope,
    TunnelAllow,
    Transcripts,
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
enum class PrefixForm : uint8_t {
    Conv = 0,
    Id = 1,
    WholeKind = 2,
    Raw = 3,
    RawAlt = 4,
    Thread = 5
};

inline constexpr std::size_t kCompressFrom = 128;

// What one kind fixes. Device-local kinds keep only the hash of their keys; compressed kinds
// compress their bodies from kCompressFrom bytes on.
struct RowKindInfo {
    std::string_view name;
    KeyShape shape;
    PrefixForm prefix;
    bool device_local;
    bool compressed;
};

namespace row_kind_table {

using S = KeyShape;
using P = PrefixForm;
inline constexpr bool kLocal = true;
inline constexpr bool kShared = false;
inline constexpr bool kZstd = true;
inline constexpr bool kPlain = false;

// Indexed by kind byte.
inline constexpr std::array<RowKindInfo, kRowKindCount> kKinds{{
    {"Identity", S::Id, P::WholeKind, kLocal, kPlain},
    {"Settings", S::Id, P::WholeKind, kLocal, kZstd},
    {"Relays", S::Id, P::WholeKind, kLocal, kPlain},
    {"Contacts", S::Id, P::WholeKind, kShared, kPlain},
    {"ContactLinks", S::Id, P::WholeKind, kLocal, kPlain},
    {"DmSessions", S::Id, P::WholeKind, kLocal, kPlain},
    {"Outbox", S::ConvSeq, P::Conv, kLocal, kPlain},
    {"Messages", S::ConvSeq, P::Conv, kShared, kZstd},
    {"MsgIndex", S::MessageIndex, P::Conv, kShared, kPlain},
    {"Groups", S::Id, P::WholeKind, kShared, kZstd},
    {"InviteSeeds", S::GroupPoint, P::Id, kShared, kPlain},
    {"Mls", S::GroupPoint, P::Id, kLocal, kPlain},
    {"GateJournal", S::IdSeqSeq, P::Id, kLocal, kPlain},
    {"GateParents", S::IdSeq, P::Id, kLocal, kPlain},
    {"GateCandidates", S::Candidate, P::Id, kLocal, kPlain},
    {"GossipIndex", S::GroupPoint, P::Id, kLocal, kPlain},
    {"PendingContent", S::ConvSeq, P::Conv, kLocal, kPlain},
    {"EpochLog", S::IdSeqSeq, P::Id, kLocal, kPlain},
    {"EpochRecs", S::IdSeq, P::Id, kLocal, kPlain},
    {"LogJoins", S::GroupPoint, P::Id, kLocal, kPlain},
    {"IntentPool", S::GroupPoint, P::Id, kLocal, kPlain},
    {"Blobs", S::Id, P::WholeKind, kShared, kPlain},
    {"BlobGc", S::Id, P::WholeKind, kLocal, kPlain},
    {"IntentLedger", S::Id, P::WholeKind, kLocal, kPlain},
    {"PublicSnapshots", S::IdSeq, P::Id, kLocal, kPlain},
    {"Release", S::Id, P::WholeKind, kLocal, kPlain},
    {"Privacy", S::Id, P::WholeKind, kShared, kZstd},
    {"ChannelKeys", S::GroupPoint, P::Id, kLocal, kPlain},
    {"Schedules", S::Id, P::WholeKind, kShared, kZstd},
    {"GhostAlias", S::Id, P::WholeKind, kShared, kZstd},
    {"MsgState", S::ConvSeq, P::Conv, kShared, kPlain},
    {"ThreadReplies", S::ThreadSeq, P::Thread, kShared, kPlain},
    {"ThreadSummary", S::ConvPointSuffix, P::Conv, kShared, kPlain},
    {"Activity", S::Seq, P::WholeKind, kShared, kPlain},
    {"Saved", S::Id, P::WholeKind, kShared, kZstd},
    {"Acks", S::ConvSeq, P::Conv, kShared, kPlain},
    {"Holds", S::Id, P::WholeKind, kShared, kPlain},
    {"Clips", S::Id, P::WholeKind, kShared, kZstd},
    {"OperatorRelays", S::Id, P::WholeKind, kLocal, kPlain},
    {"Smoke", S::Id, P::WholeKind, kLocal, kPlain},
    {"SmokeOps", S::Seq, P::WholeKind, kLocal, kPlain},
    {"BlobClaims", S::Id, P::WholeKind, kShared, kPlain},
    {"Shown", S::Id, P::WholeKind, kShared, kZstd},
    {"SmokeQueue", S::Id, P::WholeKind, kLocal, kPlain},
    {"SmokeLedger", S::Id, P::WholeKind, kLocal, kPlain},
    {"LanRemembered", S::Id, P::WholeKind, kLocal, kPlain},
    {"SyncedSettings", S::Id, P::WholeKind, kShared, kPlain},
    {"Wake", S::Id, P::WholeKind, kLocal, kPlain},
    {"Sentinel", S::GroupPoint, P::Id, kLocal, kPlain},
    {"AgeCert", S::Id, P::WholeKind, kShared, kPlain},
    {"PeerStanding", S::Id, P::WholeKind, kLocal, kPlain},
    {"PortShare", S::Id, P::WholeKind, kLocal, kPlain},
    {"PortOpen", S::Id, P::WholeKind, kLocal, kPlain},
    {"SentinelReports", S::GroupPoint, P::Id, kLocal, kPlain},
    {"TunnelScope", S::Id, P::WholeKind, kLocal, kPlain},
    {"TunnelAllow", S::Id, P::WholeKind, kLocal, kPlain},
    {"Transcripts", S::Id, P::WholeKind, kLocal, kPlain},
}};

// One bit per kind (bit k for kind k) where the flag is set.
constexpr uint64_t mask_of(bool RowKindInfo::*flag) noexcept {
    static_assert(kRowKindCount <= 64);
    uint64_t m = 0;
    for (std::size_t k = 0; k < kRowKindCount; ++k) {
        if (kKinds[k].*flag) m |= uint64_t{1} << k;
    }
    return m;
}

}  // namespace row_kind_table

// Kinds whose row keys keep only their hash (bit k set: kind k stays on this device).
inline constexpr uint64_t kDeviceLocalMask = row_kind_table::mask_of(&RowKindInfo::device_local);
// Kinds whose bodies are compressed from kCompressFrom bytes on.
inline constexpr uint64_t kCompressedMask = row_kind_table::mask_of(&RowKindInfo::compressed);

constexpr uint8_t kind_byte(RowKind k) noexcept {
    return static_cast<uint8_t>(k);
}
constexpr std::optional<RowKind> row_kind_from_byte(uint8_t b) noexcept {
    if (b >= kRowKindCount) return std::nullopt;
    return static_cast<RowKind>(b);
}

constexpr std::string_view row_kind_name(RowKind k) noexcept {
    return row_kind_table::kKinds[kind_byte(k)].name;
}
constexpr KeyShape kind_shape(RowKind k) noexcept {
    return row_kind_table::kKinds[kind_byte(k)].shape;
}
constexpr PrefixForm kind_prefix_form(RowKind k) noexcept {
    return row_kind_table::kKinds[kind_byte(k)].prefix;
}

// Replicated kinds keep the plain form of their keys; their changes are logged for the other
// devices of the Ghost.
constexpr bool kind_replicated(RowKind k) noexcept {
    return ((kDeviceLocalMask >> kind_byte(k)) & 1) == 0;
}
constexpr bool kind_logged(RowKind k) noexcept {
    return kind_replicated(k);
}
constexpr bool kind_compressed(RowKind k) noexcept {
    return ((kCompressedMask >> kind_byte(k)) & 1) != 0;
}

}  // namespace velmora::vault
