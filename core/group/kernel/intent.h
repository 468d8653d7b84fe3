// How intents are named, stamped, signed and ordered. An intent's identifier depends on its
// signature alone; its stamp lets an author's later change of a field win over an earlier one;
// the batch order is the one order in which a committer walks its pool, so every member's commit
// of the same pool is the same commit. Receivers apply a commit's intents in the payload's order
// and never re-sort them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/group/kernel/state.h"
#include "wire/signed.h"

namespace velmora::group {

using IntentId = ByteArray<32>;

inline constexpr std::string_view kIntentIdLabel = "velmora/intent-id/v1";
inline constexpr ByteArray<4> kStampMagic{0x56, 0x53, 0x74, 0x31};  // "VSt1"

// BLAKE3 of the label and the 64-byte signature.
IntentId derive_intent_id(const wire::Intent& intent);
// The 8 bytes a consumed marker keeps.
ByteArray<8> intent_id_prefix(const IntentId& id);

// The counter of a stamp opening with the magic; 0 for any other stamp.
uint64_t stamp_counter(const ByteArray<16>& stamp);
bool is_stamped(const ByteArray<16>& stamp);
ByteArray<16> make_stamp(uint64_t counter, const ByteArray<4>& random);

// Group id, author, stamp, parent epoch as 8 big-endian bytes, the body's encoding.
Bytes intent_signed_bytes(const wire::Intent& intent, const Id32& group_id);

// The device's signer for a group: it names the member's Ghost key and signs under a signing
// domain with the Ghost key or with a slot key certified for it.
class IntentSigner {
  public:
    virtual ~IntentSigner() = default;
    virtual GhostKey ghost() const = 0;
    virtual ByteArray<64> sign(wire::SignDomain domain, ByteView message) const = 0;
};

// Signs with one Ed25519 key pair for the given Ghost (the Ghost's own key, or a slot key).
class KeySigner final : public IntentSigner {
  public:
    KeySigner(GhostKey ghost, const crypto::Ed25519KeyPair& key) : ghost_(ghost), key_(key) {}
    GhostKey ghost() const override { return ghost_; }
    ByteArray<64> sign(wire::SignDomain domain, ByteView message) const override;

  private:
    GhostKey ghost_;
    const crypto::Ed25519KeyPair& key_;
};

wire::Intent encode_kernel_intent(const Id32& group_id, const IntentSigner& signer,
                                  wire::IntentBody body, const ByteArray<16>& stamp,
                                  uint64_t parent_epoch);

// Join and Rejoin: the author's key, else the leaf facts' slot certificate of the author.
bool check_intent_signature(const AppliedIntent& applied, const Id32& group_id);
// Every other kind: the author's key, else a roster slot certificate of the author.
bool check_intent_signature_roster(const wire::Intent& intent, const Id32& group_id,
                                   const Roster& roster);
// The rule that fits the intent's kind.
bool intent_signature_valid(const AppliedIntent& applied, const Id32& group_id,
                            const Roster& roster);

// ---- Field keys and replacement in the pending pool ----

enum class FieldKind : uint8_t { Join, Name, Icon, Mode, Policy };
struct FieldKey {
    FieldKind kind = FieldKind::Join;
    bool channel_scope = false;
    uint32_t channel = 0;
    uint32_t policy_key = 0;
    friend auto operator<=>(const FieldKey&, const FieldKey&) = default;
};
std::vector<FieldKey> intent_field_keys(const wire::Intent& intent);
bool intent_fields_cover(const wire::Intent& a, const wire::Intent& b);
// a is newer than b by the stamp order; true whenever either is unstamped.
bool intent_newer_than(const wire::Intent& a, const wire::Intent& b);

// The newest stamp the group has applied from an author for a field.
struct StampMark {
    uint64_t counter = 0;
    IntentId id{};
};
using IntentHistory = std::map<std::pair<GhostKey, FieldKey>, StampMark>;
bool intent_is_superseded(const IntentHistory& history, const wire::Intent& intent);

using PendingPool = std::map<IntentId, AppliedIntent>;
struct Stale {};
// Stale (drop the new intent) or the pending intents it replaces.
std::variant<Stale, std::vector<IntentId>> pending_superseded_by(const PendingPool& pool,
                                                                 const IntentHistory& history,
                                                                 const wire::Intent& intent);

// ---- Orders ----

uint8_t intent_batch_class(const wire::Intent& intent);
struct IntentBatchKey {
    uint8_t batch_class = 0;
    uint64_t counter = 0;
    IntentId id{};
    friend auto operator<=>(const IntentBatchKey&, const IntentBatchKey&) = default;
};
IntentBatchKey intent_batch_key(const wire::Intent& intent);
// Stable, ascending by (class, counter, id).
void sort_intent_batch(std::vector<const AppliedIntent*>& refs);
// Stable, ascending by (counter, id).
void sort_intents_by_order(std::vector<wire::Intent>& intents);
struct IntentEntry {
    uint64_t counter = 0;
    IntentId id{};
};
void sort_intent_entries(std::vector<IntentEntry>& entries);

}  // namespace velmora::group
