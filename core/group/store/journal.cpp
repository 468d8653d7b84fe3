#include "core/group/store/journal.h"

#include "base/try.h"
#include "core/vault/typed.h"
#include "platform/crypto/blake3.h"

namespace velmora::group::store {

using vault::RowKind;

namespace {

bool same_target(const JournalTarget& a, const JournalTarget& b) {
    if (a.index() != b.index()) return false;
    if (const auto* m = std::get_if<JournalMlsRow>(&a))
        return m->storage_key == std::get<JournalMlsRow>(b).storage_key;
    if (const auto* h = std::get_if<JournalHeldSpace>(&a))
        return h->name == std::get<JournalHeldSpace>(b).name;
    return true;
}

// The named row's content now; none when it does not exist.
vault::VaultResult<std::optional<Bytes>> current_content(vault::VaultTxn& txn, const Id32& group,
                                                         const JournalTarget& target,
                                                         const HeldSpaceKeyFn& held_space_key) {
    if (const auto* m = std::get_if<JournalMlsRow>(&target)) {
        VELMORA_TRY(rec, vault::vault_get_record<StoredMlsRecord>(
                             txn, RowKind::Mls,
                             mls_row_key(*txn.vault().index_keys, group, m->storage_key)));
        if (!*rec) return std::optional<Bytes>{};
        return std::optional<Bytes>(std::move((*rec)->value));
    }
    std::optional<vault::RowKey> key;
    if (std::holds_alternative<JournalLedger>(target)) {
        key = vault::row_key(*txn.vault().index_keys, RowKind::IntentLedger, group.view());
    } else {
        if (!held_space_key) return vault::vault_fail(vault::verr::BadKey{});
        VELMORA_TRY(k, held_space_key(txn, group, std::get<JournalHeldSpace>(target).name));
        key = std::move(*k);
    }
    VELMORA_TRY(row, vault::vault_get_row(txn, key->kind, *key));
    if (!*row) return std::optional<Bytes>{};
    return std::optional<Bytes>(Bytes((*row)->begin(), (*row)->end()));
}

}  // namespace

uint64_t journal_start_slot(const JournalTarget& target) {
    const auto hash = crypto::blake3(encode(target));
    uint64_t slot = 0;
    for (int i = 0; i < 8; ++i) slot = (slot << 8) | hash[static_cast<std::size_t>(i)];
    return slot;
}

vault::RowKey journal_row_key(const vault::VaultHandle& v, const Id32& group, uint64_t number,
                              uint64_t slot) {
    return vault::row_key_id_be64_pair(*v.index_keys, RowKind::GateJournal, group, number, slot);
}

vault::RowKey mls_row_key(const vault::KindKeyTable& keys, const Id32& group,
                          ByteView storage_key) {
    return vault::group_point_row_key(keys, RowKind::Mls, group, as_bytes(kMlsPoint), storage_key);
}

vault::VaultResult<void> journal_prior_value(vault::VaultTxn& txn, const Id32& group,
                                             uint64_t number, JournalTarget target,
                                             const HeldSpaceKeyFn& held_space_key,
                                             JournalSlotFn start_slot) {
    if (!try_encode(target)) return vault::corrupt();
    const uint64_t start = start_slot(target);
    uint64_t slot = start;
    for (;;) {
        const auto key = journal_row_key(txn.vault(), group, number, slot);
        VELMORA_TRY(entry, vault::vault_get_record<JournalRecord>(txn, RowKind::GateJournal, key));
        if (!*entry) {
            VELMORA_TRY(prior, current_content(txn, group, target, held_space_key));
            return vault::vault_put_record(
                txn, RowKind::GateJournal, key,
                JournalRecord{number, slot, std::move(target), std::move(*prior)});
        }
        if ((*entry)->number == number && (*entry)->slot == slot &&
            same_target((*entry)->target, target))
            return {};
        ++slot;  // wraps at 2^64
        if (slot == start) return vault::corrupt();
    }
}

Id32 derive_group_id(const ByteArray<32>& value32, const KernelState& initial,
                     const ByteArray<16>& value16) {
    const auto state_hash = crypto::blake3(encode_kernel_state(initial));
    const Bytes input = concat({as_bytes(kGroupIdLabel), ByteView(value32.data(), 32),
                                ByteView(state_hash.data(), 32), ByteView(value16.data(), 16)});
    const auto id = crypto::blake3(input);
    return Id32::from(ByteView(id.data(), id.size()));
}

}  // namespace velmora::group::store
