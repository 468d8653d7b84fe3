#include "core/vault/row_kind.h"

#include <array>

namespace velmora::vault {
namespace {

struct KindInfo {
    std::string_view name;
    KeyShape shape;
    PrefixForm prefix;
};

using S = KeyShape;
using P = PrefixForm;

constexpr std::array<KindInfo, kRowKindCount> kKinds{{
    {"Identity", S::Id, P::WholeKind},
    {"Settings", S::Id, P::WholeKind},
    {"Relays", S::Id, P::WholeKind},
    {"Contacts", S::Id, P::WholeKind},
    {"ContactLinks", S::Id, P::WholeKind},
    {"DmSessions", S::Id, P::WholeKind},
    {"Outbox", S::ConvSeq, P::Conv},
    {"Messages", S::ConvSeq, P::Conv},
    {"MsgIndex", S::MessageIndex, P::Conv},
    {"Groups", S::Id, P::WholeKind},
    {"InviteSeeds", S::GroupPoint, P::Id},
    {"Mls", S::GroupPoint, P::Id},
    {"GateJournal", S::IdSeqSeq, P::Id},
    {"GateParents", S::IdSeq, P::Id},
    {"GateCandidates", S::Candidate, P::Id},
    {"GossipIndex", S::GroupPoint, P::Id},
    {"PendingContent", S::ConvSeq, P::Conv},
    {"EpochLog", S::IdSeqSeq, P::Id},
    {"EpochRecs", S::IdSeq, P::Id},
    {"LogJoins", S::GroupPoint, P::Id},
    {"IntentPool", S::GroupPoint, P::Id},
    {"Blobs", S::Id, P::WholeKind},
    {"BlobGc", S::Id, P::WholeKind},
    {"IntentLedger", S::Id, P::WholeKind},
    {"PublicSnapshots", S::IdSeq, P::Id},
    {"Release", S::Id, P::WholeKind},
    {"Privacy", S::Id, P::WholeKind},
    {"ChannelKeys", S::GroupPoint, P::Id},
    {"Schedules", S::Id, P::WholeKind},
    {"GhostAlias", S::Id, P::WholeKind},
    {"MsgState", S::ConvSeq, P::Conv},
    {"ThreadReplies", S::ThreadSeq, P::Thread},
    {"ThreadSummary", S::ConvPointSuffix, P::Conv},
    {"Activity", S::Seq, P::WholeKind},
    {"Saved", S::Id, P::WholeKind},
    {"Acks", S::ConvSeq, P::Conv},
    {"Holds", S::Id, P::WholeKind},
    {"Clips", S::Id, P::WholeKind},
    {"OperatorRelays", S::Id, P::WholeKind},
    {"Smoke", S::Id, P::WholeKind},
    {"SmokeOps", S::Seq, P::WholeKind},
    {"BlobClaims", S::Id, P::WholeKind},
    {"Shown", S::Id, P::WholeKind},
    {"SmokeQueue", S::Id, P::WholeKind},
    {"SmokeLedger", S::Id, P::WholeKind},
    {"LanRemembered", S::Id, P::WholeKind},
    {"SyncedSettings", S::Id, P::WholeKind},
    {"Wake", S::Id, P::WholeKind},
    {"Sentinel", S::GroupPoint, P::Id},
    {"AgeCert", S::Id, P::WholeKind},
    {"PeerStanding", S::Id, P::WholeKind},
    {"PortShare", S::Id, P::WholeKind},
    {"PortOpen", S::Id, P::WholeKind},
    {"SentinelReports", S::GroupPoint, P::Id},
    {"TunnelScope", S::Id, P::WholeKind},
    {"TunnelAllow", S::Id, P::WholeKind},
    {"Transcripts", S::Id, P::WholeKind},
}};

}  // namespace

std::string_view row_kind_name(RowKind k) noexcept { return kKinds[kind_byte(k)].name; }
KeyShape kind_shape(RowKind k) noexcept { return kKinds[kind_byte(k)].shape; }
PrefixForm kind_prefix_form(RowKind k) noexcept { return kKinds[kind_byte(k)].prefix; }

}  // namespace velmora::vault
