#include "core/env/wake.h"

#include <algorithm>

#include "base/log.h"
#include "base/try.h"
#include "platform/crypto/blake3.h"

namespace velmora::env {

void insert_key(KeySet& set, const Id32& key) {
    auto it = std::lower_bound(set.begin(), set.end(), key);
    if (it == set.end() || *it != key) set.insert(it, key);
}

ByteArray<16> token_fingerprint(const WakeToken& t) {
    Bytes material{static_cast<uint8_t>(t.kind), t.env, t.app};
    append(material, as_bytes(t.token));
    auto key = crypto::blake3_derive_key("velmora/wake/token-fingerprint/v1", material);
    secure_wipe(material);
    ByteArray<16> out{};
    std::copy_n(key.data(), 16, out.begin());
    return out;
}

namespace {

template <class R>
RowsResult<void> put_row(VaultRows& vault, const char* name, const R& record) {
    VELMORA_TRY(txn, vault.vault_begin());
    Bytes key = vault.named_row_key(EnvRowKind::Wake, name);
    // A failed put drops the transaction uncommitted.
    if (auto p = vault.put_typed_row(**txn, EnvRowKind::Wake, key, encode(record)); !p)
        return std::unexpected(p.error());
    return vault.vault_commit(std::move(*txn));
}

RowsResult<void> save_if(bool should, bool& dirty, RowsResult<void> (*put)(VaultRows&, const void*),
                         VaultRows& vault, const void* record, const char* message) {
    if (!should || !dirty) return {};
    auto r = put(vault, record);
    if (!r) {
        logger("wake")->debug("{} error={}", message, r.error().text);
        return r;
    }
    dirty = false;
    return {};
}

}  // namespace

RowsResult<void> put_wake_groups_row(VaultRows& v, const WakeGroups& r) {
    return put_row(v, kWakeGroupsRow, r);
}
RowsResult<void> put_wake_state_row(VaultRows& v, const WakeStateRecord& r) {
    return put_row(v, kWakeStateRow, r);
}
RowsResult<void> put_wake_own_phone_row(VaultRows& v, const WakeOwnPhone& r) {
    return put_row(v, kWakeOwnPhoneRow, r);
}
RowsResult<void> put_wake_own_held_row(VaultRows& v, const WakeOwnHeld& r) {
    return put_row(v, kWakeOwnHeldRow, r);
}

RowsResult<void> save_group_wake_tickets(WakeKeeper& k, VaultRows& vault) {
    return save_if(
        k.active && k.groups_kept, k.groups_dirty,
        [](VaultRows& v, const void* r) {
            return put_wake_groups_row(v, *static_cast<const WakeGroups*>(r));
        },
        vault, &k.groups, "group wake tickets not saved");
}

RowsResult<void> save_wake_state(WakeKeeper& k, VaultRows& vault) {
    return save_if(
        k.active, k.state_dirty,
        [](VaultRows& v, const void* r) {
            return put_wake_state_row(v, *static_cast<const WakeStateRecord*>(r));
        },
        vault, &k.state, "wake state not saved");
}

RowsResult<void> save_own_wake_tickets(WakeKeeper& k, VaultRows& vault) {
    auto phone = save_if(
        k.active && k.own_phone_kept, k.own_phone_dirty,
        [](VaultRows& v, const void* r) {
            return put_wake_own_phone_row(v, *static_cast<const WakeOwnPhone*>(r));
        },
        vault, &k.own_phone, "own wake ticket not saved");
    auto held = save_if(
        k.active && k.own_held_kept, k.own_held_dirty,
        [](VaultRows& v, const void* r) {
            return put_wake_own_held_row(v, *static_cast<const WakeOwnHeld*>(r));
        },
        vault, &k.own_held, "held own wake tickets not saved");
    if (!phone) return phone;
    return held;
}

uint64_t wake_jitter_millis(const EnvRng& rng) {
    return random_u64(rng) % (kWakeJitterMillis + 1);
}

Instant wake_step_after(Instant now, uint64_t ms) {
    return saturating_add(now, Duration::from_millis(ms));
}

void schedule_wake_jitter(WakeKeeper& k, bool on, Instant now, const EnvRng& rng) {
    uint8_t want = on ? 1 : 0;
    if (!k.active || k.state.on == want) return;
    k.state.on = want;
    k.state_dirty = true;
    k.attempts = 0;
    k.renew_pending = false;
    k.next_step.reset();
    if (on) {
        k.next_step = wake_step_after(now, wake_jitter_millis(rng));
        return;
    }
    k.pending_peers.clear();
    k.pending_groups.clear();
    k.pending.clear();
    if (k.own_phone.ticket) {
        k.own_phone.ticket.reset();
        k.own_phone.dropped = 1;
        k.own_phone.generation += 1;
        k.own_phone_pending.clear();
        k.own_phone_dirty = true;
    }
    if (k.state.registered == 1) k.next_step = now;
}

void push_revoked(WakeStateRecord& s, const ByteArray<16>& ticket) {
    if (s.revoked.size() >= kWakeRevokedMax)
        s.revoked.erase(s.revoked.begin(),
                        s.revoked.begin() +
                            static_cast<std::ptrdiff_t>(s.revoked.size() - kWakeRevokedMax + 1));
    s.revoked.push_back(ticket);
}

}  // namespace velmora::env
