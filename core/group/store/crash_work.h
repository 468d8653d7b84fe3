// The group step the crash tests cut short, shared by the test and its child process: in one
// transaction a journal entry, the log cursor, two sealed epoch-log items with their index rows,
// and the state pins, every charged row through the budget.
#pragma once

#include "base/try.h"
#include "core/group/store/epoch_log.h"
#include "core/group/store/journal.h"
#include "core/group/store/log_rows.h"

namespace velmora::group::store::crash {

inline vault::KeyMaterial key() {
    vault::KeyMaterial k;
    for (std::size_t i = 0; i < 64; ++i) k[i] = static_cast<uint8_t>(0x5A ^ i);
    return k;
}

inline const Id32 kGroup = [] {
    Id32 id{};
    id.fill(0x41);
    return id;
}();

inline EpochLogEntry item(uint64_t seq) {
    EpochLogEntry e;
    e.epoch = 2;
    e.seq = seq;
    e.payload = SealedPayload{2, Bytes(300, static_cast<uint8_t>(seq))};
    Id32 id{};
    id[0] = static_cast<uint8_t>(seq + 1);
    e.ident = EntryIdent{id, {}, {}};
    return e;
}

// Every epoch has a state.
inline LogResult<std::optional<GroupStateAt>> any_state(vault::VaultTxn&, const Id32&,
                                                        uint64_t epoch) {
    GroupStateAt at;
    at.row.state = genesis_state(GhostKey{}, "g", GroupMode::Private);
    at.row.roster.push_back(StateRosterEntry{static_cast<uint32_t>(epoch), {}});
    at.slots.push_back(LeafSlotCert{1, {}});
    return std::optional<GroupStateAt>(std::move(at));
}

inline vault::VaultResult<void> run_group_step(vault::VaultHandle& v) {
    VELMORA_TRY(txn, vault::vault_begin(v));
    VELMORA_TRY_VOID(journal_prior_value(*txn, kGroup, 1, JournalLedger{}));
    const auto cursor = log_point_key(v, vault::RowKind::GossipIndex, kGroup, kLogCursor);
    if (!put_budgeted_group_record(*txn, kGroup, cursor, LogCursor{2, 0})) return vault::corrupt();
    for (uint64_t seq = 0; seq < 2; ++seq)
        VELMORA_TRY_VOID(store_epoch_log_entry(*txn, kGroup, item(seq)));
    if (!set_state_pins(*txn, kGroup, std::vector<uint64_t>{2}, any_state)) return vault::corrupt();
    return vault::vault_commit(std::move(*txn));
}

}  // namespace velmora::group::store::crash
