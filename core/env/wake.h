// The wake keeper: the tickets this device registers with the wake service, kept as four rows of
// the vault table Wake (row kind 47), saved only when changed, and the on/off switch with its
// random delay.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/time.h"
#include "core/env/env_rng.h"
#include "core/env/vault_rows.h"

namespace velmora::env {

inline constexpr const char* kWakeGroupsRow = "groups";
inline constexpr const char* kWakeStateRow = "state";
inline constexpr const char* kWakeOwnPhoneRow = "own-phone";
inline constexpr const char* kWakeOwnHeldRow = "own-held";
inline constexpr uint64_t kWakeJitterMillis = 600'000;  // the delay is 0 to this, inclusive
inline constexpr std::size_t kWakeRevokedMax = 256;
inline constexpr uint64_t kWakeRenewAfterSecs = 2'591'999;

struct TicketEntry {
    ByteArray<16> ticket{};
    std::optional<uint64_t> confirmed_at;
    uint8_t request_byte = 0;  // copied from the accepted request
    uint8_t held_back = 0;     // 0 whenever the ticket is drawn anew
    VELMORA_RECORD(TicketEntry, ticket, confirmed_at, request_byte, held_back);
};

struct TagEntry {
    uint8_t a = 0;
    uint8_t b = 0;
    ByteArray<16> tag{};
    VELMORA_RECORD(TagEntry, a, b, tag);
};

struct HeldEntry {
    uint8_t a = 0;
    uint64_t n = 0;
    std::optional<ByteArray<16>> value;
    uint8_t b = 0;
    VELMORA_RECORD(HeldEntry, a, n, value, b);
};

// An ordered set of keys, stored as a count and the keys in ascending order.
using KeySet = std::vector<Id32>;
void insert_key(KeySet& set, const Id32& key);

struct WakeGroups {
    uint8_t lead = 0;
    std::map<Id32, TicketEntry> group_tickets;
    std::map<std::pair<Id32, Id32>, TagEntry> tags;
    std::map<Id32, KeySet> sets;
    VELMORA_RECORD(WakeGroups, lead, group_tickets, tags, sets);
};

struct WakeStateRecord {
    uint8_t lead = 0;
    uint8_t on = 0;
    std::optional<ByteArray<32>> extra;
    uint8_t registered = 0;
    std::optional<ByteArray<16>> token_fingerprint;
    std::map<Id32, TicketEntry> peer_tickets;
    std::map<Id32, TagEntry> peer_tags;
    std::vector<ByteArray<16>> revoked;  // oldest first, at most 256
    VELMORA_RECORD(WakeStateRecord, lead, on, extra, registered, token_fingerprint, peer_tickets,
                   peer_tags, revoked);
};

struct WakeOwnPhone {
    uint8_t lead = 0;
    std::optional<TicketEntry> ticket;
    uint8_t dropped = 0;
    uint64_t generation = 0;
    VELMORA_RECORD(WakeOwnPhone, lead, ticket, dropped, generation);
};

struct WakeOwnHeld {
    uint8_t lead = 0;
    std::map<ByteArray<16>, HeldEntry> held;
    VELMORA_RECORD(WakeOwnHeld, lead, held);
};

enum class WakeKind : uint8_t { Apns = 1, Fcm = 2 };

struct WakeToken {
    WakeKind kind = WakeKind::Apns;
    uint8_t env = 0;  // 0 prod, 1 sandbox
    uint8_t app = 0;  // one of the two phone app identities
    std::string token;
    friend bool operator==(const WakeToken&, const WakeToken&) = default;
};

// BLAKE3 key derivation ("velmora/wake/token-fingerprint/v1") over kind, env, app and the token
// text; the first 16 bytes.
ByteArray<16> token_fingerprint(const WakeToken& t);

struct WakeKeeper {
    bool active = false;
    WakeGroups groups;
    WakeStateRecord state;
    WakeOwnPhone own_phone;
    WakeOwnHeld own_held;
    bool groups_kept = false, own_phone_kept = false, own_held_kept = false;
    bool groups_dirty = false, state_dirty = false, own_phone_dirty = false, own_held_dirty = false;
    std::optional<WakeToken> push_token;
    std::optional<Instant> next_step;
    uint8_t attempts = 0;
    bool renew_pending = false;  // the second in-memory marker the switch clears
    // In-memory work of the wake services, by request identifier.
    std::map<ByteArray<16>, Bytes> pending_peers, pending_groups, pending;
    std::map<ByteArray<16>, Bytes> own_phone_pending;
};

// Each save writes its row when the keeper is active, the record is kept (the state always is)
// and dirty; a failure leaves it dirty for the next save and is returned, so that the command
// that changed the record cannot report success over a lost write.
RowsResult<void> save_group_wake_tickets(WakeKeeper& k, VaultRows& vault);
RowsResult<void> save_wake_state(WakeKeeper& k, VaultRows& vault);
// Tries "own-phone", then "own-held" whatever the first outcome; the first failure is returned.
RowsResult<void> save_own_wake_tickets(WakeKeeper& k, VaultRows& vault);

// One row in its own write transaction.
RowsResult<void> put_wake_groups_row(VaultRows& vault, const WakeGroups& r);
RowsResult<void> put_wake_state_row(VaultRows& vault, const WakeStateRecord& r);
RowsResult<void> put_wake_own_phone_row(VaultRows& vault, const WakeOwnPhone& r);
RowsResult<void> put_wake_own_held_row(VaultRows& vault, const WakeOwnHeld& r);

// The random delay of a wake step: 8 bytes read least significant first, modulo 600,001 ms.
uint64_t wake_jitter_millis(const EnvRng& rng);
// now + ms, the largest time when the seconds overflow.
Instant wake_step_after(Instant now, uint64_t ms);

// The wake switch.
void schedule_wake_jitter(WakeKeeper& k, bool on, Instant now, const EnvRng& rng);

// Queues a forgotten peer's ticket for withdrawal; a full list drops its oldest.
void push_revoked(WakeStateRecord& s, const ByteArray<16>& ticket);

}  // namespace velmora::env
