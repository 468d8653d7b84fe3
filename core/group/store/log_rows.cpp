#include "core/group/store/log_rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/try.h"
#include "core/vault/typed.h"
#include "core/vault/walk.h"

namespace velmora::group::store {

using vault::RowKind;

namespace {

// A vault failure as the log's failure.
template <class T>
LogResult<T> lifted(vault::VaultResult<T> r) {
    if (!r) return log_vault_fail(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

#define LOG_TRY(var, expr)   \
    auto var = lifted(expr); \
    if (!var) return std::unexpected(std::move(var.error()))

ByteArray<8> be64(uint64_t n) {
    ByteArray<8> b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
    return b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

template <Decodable T>
LogResult<std::optional<T>> read_record(vault::VaultTxn& txn, const vault::RowKey& key) {
    LOG_TRY(rec, vault::vault_get_record<T>(txn, key.kind, key));
    return std::move(*rec);
}

// The kinds charged to the budget, in the order a recount walks them.
constexpr std::array<RowKind, 5> kChargedKinds{RowKind::EpochLog, RowKind::EpochRecs,
                                               RowKind::PublicSnapshots, RowKind::GossipIndex,
                                               RowKind::LogJoins};

void sort_unique(std::vector<uint64_t>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool contains(const std::vector<uint64_t>& sorted, uint64_t n) {
    return std::binary_search(sorted.begin(), sorted.end(), n);
}

}  // namespace

vault::RowKey log_point_key(const vault::VaultHandle& v, RowKind kind, const Id32& group,
                            std::string_view name, ByteView value) {
    return vault::group_point_row_key(*v.index_keys, kind, group, as_bytes(name), value);
}

vault::RowKey log_epoch_point_key(const vault::VaultHandle& v, const Id32& group,
                                  std::string_view name, uint64_t epoch) {
    const auto b = be64(epoch);
    return log_point_key(v, RowKind::GossipIndex, group, name, ByteView(b.data(), b.size()));
}

uint64_t charged_row_cost(const vault::RowKey& key, std::size_t value_len) {
    return saturating_add(key.bytes.size() + kRowOverhead, value_len);
}

LogResult<uint64_t> load_group_budget(vault::VaultTxn& txn, const Id32& group) {
    const auto key = log_point_key(txn.vault(), RowKind::GossipIndex, group, kLogBudget);
    LOG_TRY(row, vault::vault_get_row(txn, RowKind::GossipIndex, key));
    if (*row) {
        if ((*row)->size() != 8) return log_corrupt();
        uint64_t budget = 0;
        for (int i = 7; i >= 0; --i) budget = (budget << 8) | (**row)[static_cast<std::size_t>(i)];
        return budget;
    }
    uint64_t sum = 0;
    for (RowKind kind : kChargedKinds) {
        const auto prefix = vault::id_prefix(*txn.vault().index_keys, kind, group);
        LOG_TRY(rows,
                vault::range_walk_in_txn(txn, kind, prefix, nullptr, nullptr, false, UINT64_MAX));
        for (const auto& r : *rows)
            sum = saturating_add(sum, saturating_add(r.key.size() + kRowOverhead, r.value.size()));
    }
    return saturating_add(sum, kBudgetRowCharge);
}

LogResult<void> store_group_budget(vault::VaultTxn& txn, const Id32& group, uint64_t budget) {
    ByteArray<8> le{};
    for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(budget >> (8 * i));
    const auto key = log_point_key(txn.vault(), RowKind::GossipIndex, group, kLogBudget);
    return lifted(
        vault::vault_put_row(txn, RowKind::GossipIndex, key, ByteView(le.data(), le.size())));
}

LogResult<void> put_budgeted_group_row(vault::VaultTxn& txn, const Id32& group,
                                       const vault::RowKey& key, ByteView plain) {
    LOG_TRY(old, vault::vault_get_row(txn, key.kind, key));
    auto budget = load_group_budget(txn, group);
    if (!budget) return std::unexpected(std::move(budget.error()));
    uint64_t total = *budget;
    if (*old) {
        const uint64_t old_cost = charged_row_cost(key, (*old)->size());
        if (old_cost > total) return log_corrupt();
        total -= old_cost;
    }
    const uint64_t cost = charged_row_cost(key, plain.size());
    if (total > std::numeric_limits<uint64_t>::max() - cost) return log_corrupt();
    total += cost;
    LOG_TRY(put, vault::vault_put_row(txn, key.kind, key, plain));
    return store_group_budget(txn, group, total);
}

LogResult<void> remove_group_row_budgeted(vault::VaultTxn& txn, const Id32& group,
                                          const vault::RowKey& key) {
    LOG_TRY(old, vault::vault_get_row(txn, key.kind, key));
    if (!*old) return {};
    auto budget = load_group_budget(txn, group);
    if (!budget) return std::unexpected(std::move(budget.error()));
    const uint64_t cost = charged_row_cost(key, (*old)->size());
    if (cost > *budget) return log_corrupt();
    LOG_TRY(removed, vault::vault_delete_row(txn, key.kind, key));
    return store_group_budget(txn, group, *budget - cost);
}

LogResult<StatePins> group_state_pins(vault::VaultTxn& txn, const Id32& group) {
    auto rec = read_record<StatePins>(
        txn, log_point_key(txn.vault(), RowKind::GossipIndex, group, kLogStatePins));
    if (!rec) return std::unexpected(std::move(rec.error()));
    return rec->value_or(StatePins{});
}

LogResult<std::vector<GroupTailEntry>> group_tails(vault::VaultTxn& txn, const Id32& group) {
    auto rec = read_record<std::vector<GroupTailEntry>>(
        txn, log_point_key(txn.vault(), RowKind::GossipIndex, group, kLogTails));
    if (!rec) return std::unexpected(std::move(rec.error()));
    return rec->value_or(std::vector<GroupTailEntry>{});
}

LogResult<std::optional<LogCursor>> read_group_cursor(vault::VaultTxn& txn, const Id32& group) {
    return read_record<LogCursor>(
        txn, log_point_key(txn.vault(), RowKind::GossipIndex, group, kLogCursor));
}

LogResult<void> put_state_pins_row(vault::VaultTxn& txn, const Id32& group, const StatePins& pins) {
    return put_budgeted_group_record(
        txn, group, log_point_key(txn.vault(), RowKind::GossipIndex, group, kLogStatePins), pins);
}

LogResult<std::optional<GroupStateAt>> load_group_state_at(vault::VaultTxn& txn, const Id32& group,
                                                           uint64_t epoch) {
    auto row =
        read_record<StoredStateRow>(txn, log_epoch_point_key(txn.vault(), group, kLogState, epoch));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<GroupStateAt>{};
    auto slots = read_record<std::vector<LeafSlotCert>>(
        txn, log_epoch_point_key(txn.vault(), group, kLogSlots, epoch));
    if (!slots) return std::unexpected(std::move(slots.error()));
    return std::optional<GroupStateAt>(
        GroupStateAt{std::move(**row), slots->value_or(std::vector<LeafSlotCert>{})});
}

LogResult<void> set_state_pins(vault::VaultTxn& txn, const Id32& group,
                               std::optional<std::vector<uint64_t>> requested,
                               const GroupStateSource& source) {
    auto stored = group_state_pins(txn, group);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::vector<uint64_t> asked = requested ? std::move(*requested) : stored->requested;
    sort_unique(asked);
    if (asked.size() > kMaxRequestedPins) return std::unexpected(LogError{lerr::OverBudget{}});

    std::vector<uint64_t> wanted = asked;
    auto cursor = read_group_cursor(txn, group);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    if (*cursor) {
        const uint64_t e = (*cursor)->epoch;
        for (uint64_t n = e < 2 ? 0 : e - 2;; ++n) {
            wanted.push_back(n);
            if (n == e) break;
        }
    }
    sort_unique(wanted);

    std::vector<uint64_t> held_before = stored->held;
    std::sort(held_before.begin(), held_before.end());
    std::vector<uint64_t> kept;
    for (uint64_t epoch : wanted) {
        auto state = source(txn, group, epoch);
        if (!state) return std::unexpected(std::move(state.error()));
        if (!*state) {
            if (contains(asked, epoch)) return std::unexpected(LogError{lerr::OutOfRetention{}});
            continue;
        }
        if (!contains(held_before, epoch)) {
            auto put = put_budgeted_group_record(
                txn, group, log_epoch_point_key(txn.vault(), group, kLogState, epoch),
                (*state)->row);
            if (!put) return put;
            if (!(*state)->slots.empty()) {
                put = put_budgeted_group_record(
                    txn, group, log_epoch_point_key(txn.vault(), group, kLogSlots, epoch),
                    (*state)->slots);
                if (!put) return put;
            }
        }
        kept.push_back(epoch);
    }
    for (uint64_t epoch : stored->held) {
        if (contains(kept, epoch)) continue;
        for (std::string_view name : {kLogState, kLogSlots}) {
            auto removed = remove_group_row_budgeted(
                txn, group, log_epoch_point_key(txn.vault(), group, name, epoch));
            if (!removed) return removed;
        }
    }
    return put_state_pins_row(txn, group, StatePins{std::move(asked), std::move(kept)});
}

}  // namespace velmora::group::store
