// Every fixed label, domain text, protocol name and prologue that the layers up to the vault
// sign, hash or derive under, written out here letter by letter. A typo in one of them still
// round-trips with itself, so only text written independently of the code can catch it; a
// changed label splits this build from every peer and from every vault already written.
#include <gtest/gtest.h>

#include <string_view>

#include "core/identity/identity.h"
#include "core/vault/active_index.h"
#include "core/vault/device_secret.h"
#include "core/vault/key_hierarchy.h"
#include "core/vault/keys.h"
#include "platform/crypto/blake3.h"
#include "wire/beacon.h"
#include "wire/bulk_frames.h"
#include "wire/directory_card.h"
#include "wire/invite_link.h"
#include "wire/relay_cert.h"
#include "wire/relay_descriptor.h"
#include "wire/relay_handshake.h"
#include "wire/release.h"
#include "wire/rendezvous.h"
#include "wire/signed.h"

namespace velmora::vault {
namespace {

TEST(FixedTexts, SigningDomainsInIndexOrder) {
    constexpr std::string_view kLabels[] = {
        "velmora/intent/v1",
        "velmora/bind/v1",
        "velmora/ticket-m/v1",
        "velmora/dm-static/v1",
        "velmora/blob-sig/v1",
        "velmora/directory-cert/v1",
        "velmora/group-confirm/v1",
        "velmora/admission-status/v1",
        "velmora/voice-mod-mute/v1",
        "velmora/has-blob/v1",
        "velmora/blob-holder/v1",
        "velmora/device-cert/v1",
        "velmora/smoke-bind/v1",
        "velmora/smoke-enroll/v1",
        "velmora/smoke-cluster-seal/v1",
        "velmora/smoke-wipe/v1",
        "velmora/slot-cert/v1",
        "velmora/slot-possession/v1",
        "velmora/smoke-fence/v2",
        "velmora/slot-floor/v1",
        "velmora/smoke-removed/v1",
        "velmora/dm-withdraw/v1",
        "velmora/sentinel-report/v1",
        "velmora/statement/v1",
    };
    ASSERT_EQ(std::size(kLabels), wire::kSignDomainCount);
    for (std::size_t i = 0; i < wire::kSignDomainCount; ++i)
        EXPECT_EQ(wire::sign_domain_label(static_cast<wire::SignDomain>(i)), kLabels[i]) << i;
}

TEST(FixedTexts, LabelsContextsProtocolNamesAndPrologues) {
    struct Case {
        std::string_view code;
        std::string_view text;
    };
    using wire::ScopeKind;
    const Case cases[] = {
        // Signed records of the relay side.
        {wire::kRelayCertLabel, "velmora/relay-cert/v1"},
        {wire::kRelayDescriptorLabel, "velmora/relay-descriptor/v1"},
        {wire::kReleaseLabel, "velmora/release/v1"},
        {wire::kDirectoryCardLabel, "velmora/directory/card/v1"},
        // The relay session.
        {wire::kRelayProtocol, "Noise_NK_25519_ChaChaPoly_BLAKE2s"},
        {wire::kRelayPrologue, "velmora-relay/1"},
        // Links.
        {wire::kRelayLinkPrefix, "velmora://relay/"},
        {wire::kJoinLinkPrefix, "velmora://join/"},
        {wire::kDmLinkPrefix, "velmora://dm/"},
        // Hashes and key derivations of the wire formats.
        {wire::kInviteCommitLabel, "velmora/invite/commit/v1"},
        {wire::kLanPadLabel, "velmora/lan/pad/v1"},
        {wire::kBranchProofLabel, "velmora/branch-proof/v1"},
        {wire::rendezvous_label(ScopeKind::Group), "velmora/rdv/group/v1"},
        {wire::rendezvous_label(ScopeKind::DevicePair), "velmora/rdv/pair/v1"},
        {wire::rendezvous_label(ScopeKind::Invitation), "velmora/rdv/invite/v1"},
        {wire::rendezvous_label(ScopeKind::Contact), "velmora/rdv/contact/v1"},
        {wire::rendezvous_label(ScopeKind::Cluster), "velmora/rdv/smoke/v1"},
        {wire::kRendezvousWhoLabel, "velmora/rdv/who/v1"},
        // The Ghost's keys.
        {identity::kGhostRootLabel, "velmora/ghost/v2/root"},
        {identity::kGhostEd25519Label, "velmora/ghost/v2/ed25519"},
        {identity::kGhostX25519Label, "velmora/ghost/v2/x25519"},
        // The vault's key chain and row keys.
        {kKekLabel, "velmora/vault/kek/v1"},
        {kDuressLabel, "velmora/vault/duress/v1"},
        {kDekAd, "velmora/vault/dek/v1"},
        {kKeysV2Ad, "velmora/vault/keys/v2"},
        {kDeviceEntropy, "velmora/vault/device/v1"},
        {kSuffixMessageIndex, "velmora/vault/suffix/message_index/v1"},
        {kSuffixCandidate, "velmora/vault/suffix/candidate/v1"},
        {kSuffixGroupPoint, "velmora/vault/suffix/group_point/v1"},
        {kSuffixConvPoint, "velmora/vault/suffix/conv_point/v1"},
        {kActiveIndexRow, "active-index/v1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.text);
}

// The per-kind contexts are built from the kind's name, so they are checked through the keys.
TEST(FixedTexts, RowKeyContextsNameTheFamilyAndTheKind) {
    ByteArray<32> root{};
    for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<uint8_t>(0x70 + i);
    EXPECT_TRUE((*derive_index_keys(root))[RowKind::Identity] ==
                crypto::blake3_derive_key("velmora/vault/index/Identity/v1", root));
    EXPECT_TRUE((*derive_table_keys(root))[RowKind::Transcripts] ==
                crypto::blake3_derive_key("velmora/vault/table/Transcripts/v1", root));
}

}  // namespace
}  // namespace velmora::vault
