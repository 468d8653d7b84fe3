#include "core/vault/active_index.h"

#include "base/try.h"
#include "core/vault/walk.h"

namespace velmora::vault {

bool kind_handed_off(RowKind k) noexcept {
    switch (k) {
        case RowKind::ContactLinks:
        case RowKind::DmSessions:
        case RowKind::Outbox:
        case RowKind::Mls:
        case RowKind::GateJournal:
        case RowKind::GateParents:
        case RowKind::GateCandidates:
        case RowKind::GossipIndex:
        case RowKind::PendingContent:
        case RowKind::EpochLog:
        case RowKind::EpochRecs:
        case RowKind::LogJoins:
        case RowKind::IntentPool:
        case RowKind::IntentLedger:
        case RowKind::PublicSnapshots:
        case RowKind::ChannelKeys:
        case RowKind::SmokeLedger:
            return true;
        default:
            return false;
    }
}

RowKey active_index_row_key(const VaultHandle& v) {
    // Smoke is never handed off, so this key is always hashed under the vault's own Smoke key.
    return row_key(*v.index_keys, RowKind::Smoke, as_bytes(kActiveIndexRow));
}

VaultResult<void> write_active_index(VaultTxn& txn, const ActiveIndexList& entries) {
    auto bytes = try_encode_secure(entries);
    if (!bytes) return unwritable();
    return vault_put_row(txn, RowKind::Smoke, active_index_row_key(txn.vault()), view(*bytes));
}

VaultResult<void> load_active_index(VaultHandle& v) {
    VELMORA_TRY(plain, read_vault_row_guarded(v, RowKind::Smoke, active_index_row_key(v)));
    if (!*plain) return {};
    auto entries = decode<ActiveIndexList>(view(**plain));
    if (!entries) return corrupt();
    auto merged = std::make_shared<KindKeyTable>();
    for (uint8_t b = 0; b < kRowKindCount; ++b) merged->keys[b] = v.index_keys->keys[b].clone();
    for (const auto& e : *entries) {
        auto kind = row_kind_from_byte(e.kind);
        if (kind && kind_handed_off(*kind)) merged->keys[e.kind] = e.key.clone();
    }
    v.index_keys = std::move(merged);
    return {};
}

}  // namespace velmora::vault
