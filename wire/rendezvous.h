// Sealed rendezvous blobs: the small record by which a node tells the holders of a scope secret
// who it is, where it can be reached and until when; sealed under a key derived from the scope
// secret, bound to a token and an epoch. Also the group member proof and the matching of
// received Bluetooth probe offers against the node's scopes.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "base/socket_addr.h"
#include "platform/crypto/ed25519.h"
#include "wire/wire_error.h"

namespace velmora::wire {

enum class ScopeKind : uint8_t {
    Group = 0,
    DevicePair = 1,
    Invitation = 2,
    Contact = 3,
    Cluster = 4
};
std::string_view rendezvous_label(ScopeKind kind);
// The context of the member tag key of a scope.
inline constexpr std::string_view kRendezvousWhoLabel = "velmora/rdv/who/v1";

inline constexpr uint64_t kRendezvousEpochSeconds = 900;
inline constexpr std::size_t kRendezvousPlainMax = 216;
inline constexpr std::size_t kRendezvousSealedMax = 256;

enum class NatMapping : uint8_t { Unknown, Eim, Adm, Apdm };
enum class NatFiltering : uint8_t { Unknown, Eif, Adf, Apdf };
std::string_view debug_text(NatFiltering f);

struct MemberProof {
    ByteArray<8> who{};
    crypto::Ed25519Signature signature{};
    friend bool operator==(const MemberProof&, const MemberProof&) = default;
};

struct RendezvousBlob {
    uint8_t version = 1;  // 2: the short form (key and valid_until), groups only
    crypto::Ed25519Public publisher_key{};
    std::optional<MemberProof> proof;
    NatMapping mapping = NatMapping::Unknown;
    NatFiltering filtering = NatFiltering::Unknown;
    bool port_preserved = false;
    std::vector<SocketAddr> addresses;
    uint64_t home_relay = 0;
    uint8_t flags = 0;  // bit 1: forwards; bit 0: forwards, on a group join
    uint32_t valid_until = 0;
    friend bool operator==(const RendezvousBlob&, const RendezvousBlob&) = default;
    bool forwards() const { return flags & 2; }
};

Secret<32> rendezvous_blob_key(ScopeKind kind, const Secret<32>& scope_secret);
ByteArray<16> rendezvous_token(ScopeKind kind, const Secret<32>& scope_secret, uint64_t epoch);
// The end of an epoch, when it fits in 32 bits; no publication otherwise.
std::optional<uint32_t> rendezvous_valid_until(uint64_t epoch);

// The group member proof: who = keyed hash of the member key under the scope's member tag key;
// the signature (domain 4) covers the epoch, the publisher key and who.
ByteArray<8> rendezvous_member_who(const Secret<32>& scope_secret,
                                   const crypto::Ed25519Public& member);
MemberProof make_member_proof(const Secret<32>& scope_secret, const crypto::Ed25519KeyPair& member,
                              uint64_t epoch, const crypto::Ed25519Public& publisher_key);
struct GroupMemberKeys {
    crypto::Ed25519Public member_key{};
    std::vector<crypto::Ed25519Public> further_keys;
};
// The index of the member that published the blob, or nothing when it is not accepted.
std::optional<std::size_t> group_blob_member(const RendezvousBlob& blob,
                                             const Secret<32>& scope_secret, uint64_t epoch,
                                             const std::vector<GroupMemberKeys>& members);

WireResult<Bytes> seal_rendezvous_blob(ScopeKind kind, const Secret<32>& scope_secret,
                                       const ByteArray<16>& token, uint64_t epoch,
                                       const RendezvousBlob& blob, const ByteArray<24>& nonce);
WireResult<RendezvousBlob> open_rendezvous_blob(ScopeKind kind, const Secret<32>& scope_secret,
                                                const ByteArray<16>& token, uint64_t epoch,
                                                ByteView sealed);

// ---- Bluetooth probe offers ----

// The 8-byte tag of a probe offer for (scope, epoch): keyed under the derivation of the scope's
// label + "/bluetooth", over "offer", the kind and epoch, and the probe's encoded entries.
ByteArray<8> probe_offer_tag(ScopeKind kind, const Secret<32>& scope_secret, uint64_t epoch,
                             ByteView probe_entries);

struct ProbeOffer {
    Bytes blob_field;
    ByteArray<8> tag{};
    uint16_t scope_number = 0;
    Bytes probe_entries;
};
struct ProbeScope {
    uint16_t number = 0;
    ScopeKind kind = ScopeKind::Group;
    Secret<32> secret;
};
struct ProbeMatch {
    std::size_t scope = 0;  // index into the scopes
    uint64_t epoch = 0;
    RendezvousBlob blob;
};
struct ProbeCounters {
    uint64_t no_scope = 0;
    uint64_t duplicate = 0;
    uint64_t not_opened = 0;
    uint64_t own = 0;
    uint64_t tag_miss = 0;
};

// Every scope whose number matches an offer is tried (numbers are 16 bits and may collide).
std::vector<ProbeMatch> match_probe_offers(const std::vector<ProbeOffer>& offers,
                                           const std::vector<ProbeScope>& scopes,
                                           std::span<const uint64_t> epochs,
                                           const crypto::Ed25519Public& own_key,
                                           ProbeCounters& counters);

}  // namespace velmora::wire
