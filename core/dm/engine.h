// The direct-message engine's state: one value per unlocked vault holding the peers this device
// has met, the established pairs with their ratchets and outboxes, the live handshakes and the
// request bookkeeping. Every operation is a plain function over this value, run on the node
// thread; nothing here owns a task, a lock or a clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/random.h"
#include "base/secret.h"
#include "core/dm/error.h"
#include "core/dm/hello.h"
#include "core/dm/receive_window.h"
#include "core/model/settings.h"
#include "core/vault/stored/message_record.h"
#include "wire/dm_frames.h"
#include "wire/intent.h"
#include "wire/slot_cert.h"

namespace velmora::dm {

using model::DmPermission;

inline constexpr uint64_t kReaskIntervalS = 604800;
inline constexpr uint16_t kMinSlotCertRevision = 7;
inline constexpr uint16_t kMinHybridRevision = 14;
inline constexpr uint8_t kMaxLinkRetries = 3;

struct DmConfig {
    DmPermission permission = DmPermission::GroupOnly;
    std::set<Id32> blocked;
    friend bool operator==(const DmConfig&, const DmConfig&) = default;
};

// One peer Ghost the engine has met; its stored row keeps this field order.
struct DmPeer {
    Id32 ghost;
    DmStatic static_binding;
    std::optional<std::string> name;
    std::optional<Secret<32>> pair_secret;  // keys the pair's scope and accepted tags
    uint8_t flags = 0;
    DmAdmission admission = DmAdmission::Requested;
    uint64_t seq = 0;  // step_seq of the step that last declined the peer
    VELMORA_RECORD(DmPeer, ghost, static_binding, name, pair_secret, flags, admission, seq);
};

struct PendingRequest {
    bool via_handshake = false;  // stored as 0 or 1; any other value is refused
    uint64_t received_at = 0;
    std::optional<ByteArray<32>> request_digest;
    VELMORA_RECORD(PendingRequest, via_handshake, received_at, request_digest);
};
// The older stored form, without the digest.
struct PendingRequestV1 {
    bool via_handshake = false;
    uint64_t received_at = 0;
    VELMORA_RECORD(PendingRequestV1, via_handshake, received_at);
};

struct RequestedLink {
    ByteArray<16> contact_secret{};
    uint64_t seq = 0;
    VELMORA_RECORD(RequestedLink, contact_secret, seq);
};

struct SlotEpoch {
    uint64_t epoch = 0;
    ByteArray<32> static_key{};
    VELMORA_RECORD(SlotEpoch, epoch, static_key);
};

struct DmTimer {
    std::optional<uint32_t> seconds;
    uint64_t stamp = 0;  // milliseconds
    Id32 setter;
    VELMORA_RECORD(DmTimer, seconds, stamp, setter);
};

struct PeerBio {
    uint64_t counter = 0;
    uint64_t time_ms = 0;
    ByteArray<32> message_id{};
    std::string text;
    VELMORA_RECORD(PeerBio, counter, time_ms, message_id, text);
};
struct PeerColorValue {
    uint16_t hue = 0;
    uint8_t tone = 0;
    VELMORA_RECORD(PeerColorValue, hue, tone);
};
struct PeerColor {
    uint64_t counter = 0;
    uint64_t time_ms = 0;
    ByteArray<32> message_id{};
    std::optional<PeerColorValue> color;
    VELMORA_RECORD(PeerColor, counter, time_ms, message_id, color);
};
struct CardField {
    uint8_t flag = 0;
    std::string label;
    std::string value;
    VELMORA_RECORD(CardField, flag, label, value);
};
struct PeerCard {
    uint64_t counter = 0;
    uint64_t time_ms = 0;
    ByteArray<32> message_id{};
    std::vector<CardField> fields;
    VELMORA_RECORD(PeerCard, counter, time_ms, message_id, fields);
};

// One own contact link or meet code (meet codes live in memory only).
struct MeetEntry {
    ByteArray<16> contact_secret{};
    std::map<ByteArray<32>, uint64_t> spent_hashes;  // first-message hash -> time seen
    uint64_t created_at = 0;
    bool meet = false;
    bool spent = false;
};

// The plaintext a pair's ratchet seals. Only the ordinary message is built so far; the other
// variants belong to the subsystems that produce them.
using DmPayload = std::variant<vault::MessagePayload>;

// A message waiting to be sealed: held while a session is set up, or taken out of a replaced
// ratchet's outbox.
struct RequeueEntry {
    ByteArray<32> message_id{};
    DmPayload payload;
};

// One queued outgoing frame of a pair; new items are filed with flag 0, and an item stored with
// another flag is left out when the engine opens.
struct DmOutboxItem {
    uint32_t seq = 0;
    std::optional<ByteArray<32>> message_id;
    std::optional<wire::DmFrame> frame;
    uint8_t flag = 0;
    VELMORA_RECORD(DmOutboxItem, seq, message_id, frame, flag);
};

// What the node knows of the stream a direct-message frame travels on.
struct StreamContext {
    ByteArray<32> binding{};
    ByteArray<16> scope_id{};
    uint64_t stream_id = 0;
    std::map<Id32, uint16_t> shared_groups;
    ByteArray<32> remote_node{};
    std::optional<Id32> bound_ghost;
    uint16_t revision = 0;
};

struct LiveTransport {
    uint64_t stream_id = 0;
    StreamContext context;
    uint16_t revision = 0;
};

struct DmPair {
    PairState state;
    bool classic = true;
    std::optional<LiveTransport> transport;
    std::optional<uint64_t> own_handshake_mark;
    std::map<uint32_t, DmOutboxItem> outbox;
    std::map<uint32_t, DmPayload> kept;  // the payloads of message items, to seal again
    std::set<uint32_t> sent_on_stream;
    uint8_t retry_count = 0;
};

// The kinds of handshake-table entries; the numbers are their tags.
enum class SessionKind : uint8_t {
    OwnIk = 0,
    OwnIkSlot = 1,
    OwnXx = 2,
    ResponderXx = 3,
    OwnXxSent = 4,
    ConsentXx = 6,
    ConsentIk = 7,
    RatchetedIk = 8,
    ContactIk = 9,
};

// One entry of the handshake table, keyed by the id of the stream that carries it.
struct DmSession {
    SessionKind kind = SessionKind::OwnIk;
    StreamContext context;
    uint64_t step_seq = 0;
    std::optional<ByteArray<16>> link_id;
    // The remote Ghost where the kind knows it: the dialed Ghost of an own IK handshake, the
    // optional Ghost field of the XX kinds.
    std::optional<Id32> ghost;
    std::optional<ByteArray<32>> remote_static;  // own XX after message 3: the host's static
    std::optional<Hello> hello;                  // the consent and answered IK kinds
};

// What an open request came through: a contact link of this device or a remote static key.
struct RequestSource {
    std::optional<ByteArray<16>> link_id;
    std::optional<ByteArray<32>> remote_static;
    friend bool operator==(const RequestSource&, const RequestSource&) = default;
};

struct BindingRecord {
    std::set<uint64_t> streams;
    std::map<ByteArray<32>, uint64_t> seen;
};

// A device identity that speaks for its Ghost through a certificate from it.
struct SlotIdentity {
    Secret<32> static_secret;  // wiped when the slot is replaced
    DmStatic binding;          // the slot's static key and the Ghost's signature over it
    wire::SlotCert cert;
    uint64_t epoch = 0;
    uint8_t kind = 1;  // the first or second slot kind
    friend bool operator==(const SlotIdentity& a, const SlotIdentity& b) {
        return a.static_secret == b.static_secret && a.binding == b.binding && a.cert == b.cert &&
               a.epoch == b.epoch && a.kind == b.kind;
    }
};

struct DmEngine {
    std::shared_ptr<RandomSource> rng;
    DmConfig config;
    std::map<Id32, DmPeer> peers;
    std::map<ByteArray<16>, MeetEntry> meets;
    std::map<Id32, DmPair> pairs;
    std::map<uint64_t, DmSession> sessions;
    std::map<Id32, DmStatic> request_offers;
    std::map<Id32, PendingRequest> pending_requests;
    std::map<Id32, RequestSource> consent_marks;
    std::map<ByteArray<16>, RequestedLink> requested_links;
    std::map<Id32, ByteArray<32>> withdrawals;
    std::map<Id32, ByteArray<32>> sent_hellos;
    std::set<Id32> accepted_requests;
    std::map<ByteArray<32>, BindingRecord> binding_records;
    std::optional<std::string> own_name;
    std::map<Id32, wire::BlobRef> peer_avatars;
    std::map<Id32, SlotEpoch> slot_epochs;
    std::map<Id32, uint64_t> slot_sent;
    std::optional<SlotIdentity> slot;
    std::map<Id32, uint64_t> spare_stamps;  // pairs installed while a slot is present
    std::set<Id32> link_certs;              // Ghosts owed this device's slot certificate
    std::map<Id32, DmTimer> timers;
    std::map<Id32, PeerBio> peer_bios;
    std::map<Id32, PeerColor> peer_colors;
    std::map<Id32, PeerCard> peer_cards;
    std::set<Id32> cool_off;
    std::set<Id32> pq_pairs;
    std::map<Id32, uint64_t> pq_asked;
    std::map<Id32, uint64_t> upgrade_due;
    std::map<Id32, uint64_t> upgrade_dials;
    // Message ids waiting to be sealed, per Ghost; mirrored by the held row.
    std::map<Id32, std::vector<RequeueEntry>> reset_queue;
    std::set<Id32> upgrade_deferred;
    std::set<Id32> pq_seen;
    std::map<uint64_t, uint64_t> parked;  // stream id -> time parked
    Id32 own_ghost;
    uint64_t step_seq = 0;
    uint64_t reask_interval_s = kReaskIntervalS;
    uint64_t now_s = 0;
    bool hybrid_enabled = false;
    bool upgrade_dialing = false;
};

// ---- Queries ----

DmResult<void> check_dm_target(const DmEngine& e, const Id32& ghost);

struct PeerAdmissionView {
    DmAdmission admission = DmAdmission::Requested;
    std::optional<std::string> name;
};
std::optional<PeerAdmissionView> peer_admission(const DmEngine& e, const Id32& ghost);
std::optional<uint32_t> conversation_timer(const DmEngine& e, const Id32& ghost);
std::optional<ByteArray<16>> pair_scope_for_port(const DmEngine& e, const Id32& ghost);
bool pair_scope_matches(const DmEngine& e, const Id32& ghost, const ByteArray<16>& scope);
bool has_session_for_scope(const DmEngine& e, const ByteArray<16>& contact_secret);
ByteArray<32> scope_key_for(const std::map<Id32, DmPeer>& peers, const Id32& ghost,
                            const DmStatic& binding);
bool outbox_has_message(const DmPair& pair, const ByteArray<32>& message_id);
// Changes the pair's retry counter.
std::optional<Id32> pair_to_retry_on_link(DmEngine& e, uint64_t stream_id);
bool may_ask_upgrade(const DmEngine& e, const Id32& ghost, uint16_t revision);
void mark_upgrade_due(DmEngine& e, const Id32& ghost);
bool wants_slot_cert(const DmEngine& e, const Id32& ghost, uint16_t revision);
bool slot_cert_due(const DmEngine& e, const Id32& ghost);
// Replaces the slot identity (the old static secret is wiped) and hands back the Ghosts whose
// pair still runs on the stream recorded when its session was installed.
std::vector<Id32> set_dm_slot(DmEngine& e, std::optional<SlotIdentity> slot);

// The first Ghost whose signed static names the key: peers first, then the contact statics.
struct FoundContact {
    Id32 ghost;
    DmStatic static_binding;
};
std::optional<FoundContact> find_contact_by_static(const DmEngine& e, ByteView static_key);
bool handshake_names_ghost(const DmEngine& e, const DmSession& s, const Id32& ghost);

// The engine's read-only view for the hello check.
class EngineHelloView final : public HelloCheckView {
  public:
    explicit EngineHelloView(const DmEngine& e) : e_(e) {}
    const Id32& own_ghost() const override { return e_.own_ghost; }
    bool blocked(const Id32& ghost) const override { return e_.config.blocked.contains(ghost); }
    std::optional<PeerFacts> peer(const Id32& ghost) const override;
    std::optional<SlotEpochEntry> slot_epoch(const Id32& ghost) const override;

  private:
    const DmEngine& e_;
};

}  // namespace velmora::dm
