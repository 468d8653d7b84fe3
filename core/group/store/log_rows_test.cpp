#include "core/group/store/log_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/vault/test_support.h"
#include "core/vault/typed.h"

namespace velmora::group::store {
namespace {

using vault::RowKind;
using vault::test::open_vault;
using vault::test::TempFolder;

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}

struct Fixture {
    TempFolder dir;
    vault::FaultSeamPtr seam = std::make_shared<vault::FaultSeam>();
    vault::VaultHandlePtr v = open_vault(dir.path, 0, seam);
    std::optional<vault::VaultTxn> txn;
    Id32 group = id_of(5);
    Fixture() {
        auto t = vault::vault_begin(*v);
        EXPECT_TRUE(t.has_value());
        txn.emplace(std::move(*t));
    }
    vault::RowKey point(std::string_view name, ByteView value = {}) {
        return log_point_key(*v, RowKind::GossipIndex, group, name, value);
    }
    uint64_t budget() {
        auto b = load_group_budget(*txn, group);
        EXPECT_TRUE(b.has_value());
        return b.value_or(0);
    }
    // The budget a recount from the rows gives, the stored row left as it was.
    uint64_t recounted() {
        const uint64_t stored = budget();
        EXPECT_TRUE(vault::vault_delete_row(*txn, RowKind::GossipIndex, point(kLogBudget)));
        const uint64_t again = budget();
        EXPECT_TRUE(store_group_budget(*txn, group, stored).has_value());
        return again;
    }
    bool has(std::string_view name, uint64_t epoch) {
        auto got = vault::vault_get_row(*txn, RowKind::GossipIndex,
                                        log_epoch_point_key(*v, group, name, epoch));
        EXPECT_TRUE(got.has_value());
        return got && got->has_value();
    }
};

TEST(GroupLogBudget, CostsAndTheRecount) {
    Fixture f;
    // No rows: only the budget row's own charge.
    EXPECT_EQ(f.budget(), 81u);
    const Bytes ten(10, 7);
    ASSERT_TRUE(put_budgeted_group_row(*f.txn, f.group, f.point("id", ten), ten));
    EXPECT_EQ(f.budget(), 81u + 10 + 73);
    const auto rec = vault::row_key_id_be64(*f.v->index_keys, RowKind::EpochRecs, f.group, 3);
    ASSERT_TRUE(put_budgeted_group_row(*f.txn, f.group, rec, ten));
    EXPECT_EQ(f.budget(), 81u + 10 + 73 + 10 + 65);
    // The same length again leaves the budget where it was.
    ASSERT_TRUE(put_budgeted_group_row(*f.txn, f.group, rec, Bytes(10, 9)));
    EXPECT_EQ(f.budget(), 81u + 10 + 73 + 10 + 65);
    EXPECT_EQ(f.recounted(), f.budget());
    ASSERT_TRUE(remove_group_row_budgeted(*f.txn, f.group, rec));
    EXPECT_EQ(f.budget(), 81u + 10 + 73);
    // A missing row costs nothing.
    ASSERT_TRUE(remove_group_row_budgeted(*f.txn, f.group, rec));
    EXPECT_EQ(f.budget(), 81u + 10 + 73);
    // Another group's rows are never charged here.
    ASSERT_TRUE(put_budgeted_group_row(
        *f.txn, id_of(6), log_point_key(*f.v, RowKind::GossipIndex, id_of(6), "id", ten), ten));
    EXPECT_EQ(f.recounted(), 81u + 10 + 73);
}

TEST(GroupLogBudget, BrokenBudgetsAreCorrupt) {
    Fixture f;
    const Bytes ten(10, 7);
    const auto key = f.point("id", ten);
    ASSERT_TRUE(put_budgeted_group_row(*f.txn, f.group, key, ten));
    ASSERT_TRUE(store_group_budget(*f.txn, f.group, 50));  // below the row's cost of 83
    const auto is_corrupt = [](const LogResult<void>& r) {
        return !r && std::holds_alternative<lerr::Vault>(r.error()) &&
               std::get<lerr::Vault>(r.error()).error.kind() == vault::VaultErrorKind::Corrupt;
    };
    EXPECT_TRUE(is_corrupt(put_budgeted_group_row(*f.txn, f.group, key, ten)));
    EXPECT_TRUE(is_corrupt(remove_group_row_budgeted(*f.txn, f.group, key)));
    // A total past 64 bits.
    ASSERT_TRUE(store_group_budget(*f.txn, f.group, UINT64_MAX - 5));
    EXPECT_TRUE(is_corrupt(put_budgeted_group_row(*f.txn, f.group, f.point("id", Bytes{1}), ten)));
    // A budget row of 7 bytes.
    ASSERT_TRUE(vault::vault_put_row(*f.txn, RowKind::GossipIndex, f.point(kLogBudget), Bytes(7)));
    EXPECT_FALSE(load_group_budget(*f.txn, f.group).has_value());
}

// Whatever is written, replaced and removed, the stored budget stays what a recount gives.
TEST(GroupLogBudget, StoredBudgetFollowsTheRows) {
    Fixture f;
    std::mt19937_64 rng(41);
    std::vector<vault::RowKey> keys;
    for (uint8_t i = 0; i < 6; ++i) keys.push_back(f.point("id", Bytes{i}));
    for (uint64_t e = 0; e < 4; ++e) {
        keys.push_back(vault::row_key_id_be64(*f.v->index_keys, RowKind::EpochRecs, f.group, e));
        keys.push_back(
            vault::row_key_id_be64(*f.v->index_keys, RowKind::PublicSnapshots, f.group, e));
        keys.push_back(
            vault::row_key_id_be64_pair(*f.v->index_keys, RowKind::EpochLog, f.group, e, e + 1));
        keys.push_back(log_point_key(*f.v, RowKind::LogJoins, f.group, kLogJoin,
                                     Bytes(32, static_cast<uint8_t>(e))));
    }
    for (int step = 0; step < 200; ++step) {
        const auto& key = keys[rng() % keys.size()];
        if (rng() % 3 == 0) {
            ASSERT_TRUE(remove_group_row_budgeted(*f.txn, f.group, key));
        } else {
            ASSERT_TRUE(put_budgeted_group_row(*f.txn, f.group, key, Bytes(rng() % 300, 1)));
        }
        if (step % 20 == 19) {
            ASSERT_EQ(f.recounted(), f.budget()) << step;
        }
    }
}

// A source of states that has every epoch but the ones gone, with slots unless asked not to.
struct FakeStates {
    std::set<uint64_t> gone;
    std::set<uint64_t> no_slots;
    int calls = 0;
    GroupStateSource source() {
        return [this](vault::VaultTxn&, const Id32&,
                      uint64_t epoch) -> LogResult<std::optional<GroupStateAt>> {
            ++calls;
            if (gone.contains(epoch)) return std::optional<GroupStateAt>{};
            GroupStateAt at;
            GhostKey creator{};
            creator.fill(9);
            at.row.state = genesis_state(creator, "g", GroupMode::Private);
            at.row.roster.push_back(StateRosterEntry{static_cast<uint32_t>(epoch), creator});
            if (!no_slots.contains(epoch)) at.slots.push_back(LeafSlotCert{1, {}});
            return std::optional<GroupStateAt>(std::move(at));
        };
    }
};

std::vector<uint64_t> range_of(uint64_t from, uint64_t to) {
    std::vector<uint64_t> out;
    for (uint64_t n = from; n < to; ++n) out.push_back(n);
    return out;
}

TEST(GroupStatePins, RequestBound) {
    Fixture f;
    FakeStates states;
    auto r = set_state_pins(*f.txn, f.group, range_of(0, 257), states.source());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<lerr::OverBudget>(r.error()));
    EXPECT_EQ(log_error_text(r.error()), "log exceeds its byte budget");
    EXPECT_EQ(states.calls, 0);
    auto none = vault::vault_get_row(*f.txn, RowKind::GossipIndex, f.point(kLogStatePins));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(set_state_pins(*f.txn, f.group, range_of(0, 256), states.source()));
    std::vector<uint64_t> repeated = range_of(0, 200);
    for (uint64_t n = 0; n < 100; ++n) repeated.push_back(n);
    ASSERT_TRUE(set_state_pins(*f.txn, f.group, repeated, states.source()));
    auto pins = group_state_pins(*f.txn, f.group);
    ASSERT_TRUE(pins.has_value());
    EXPECT_EQ(pins->requested, range_of(0, 200));
    EXPECT_EQ(pins->held, range_of(0, 200));
    EXPECT_FALSE(f.has(kLogState, 200));
    EXPECT_FALSE(f.has(kLogSlots, 255));
    EXPECT_EQ(f.recounted(), f.budget());
}

TEST(GroupStatePins, TheCursorKeepsTheNewestThree) {
    struct Case {
        std::optional<uint64_t> cursor;
        std::vector<uint64_t> held;
    };
    const Case cases[] = {{std::nullopt, {}}, {0, {0}}, {1, {0, 1}}, {7, {5, 6, 7}}};
    for (const auto& c : cases) {
        Fixture f;
        FakeStates states;
        if (c.cursor) {
            ASSERT_TRUE(put_budgeted_group_record(*f.txn, f.group, f.point(kLogCursor),
                                                  LogCursor{*c.cursor, 0}));
        }
        ASSERT_TRUE(set_state_pins(*f.txn, f.group, std::nullopt, states.source()));
        auto pins = group_state_pins(*f.txn, f.group);
        ASSERT_TRUE(pins.has_value());
        EXPECT_TRUE(pins->requested.empty());
        EXPECT_EQ(pins->held, c.held);
    }
}

TEST(GroupStatePins, HoldingAndReleasing) {
    Fixture f;
    FakeStates states;
    states.no_slots = {4};
    ASSERT_TRUE(set_state_pins(*f.txn, f.group, std::vector<uint64_t>{4, 2}, states.source()));
    EXPECT_TRUE(f.has(kLogState, 2));
    EXPECT_TRUE(f.has(kLogSlots, 2));
    EXPECT_TRUE(f.has(kLogState, 4));
    EXPECT_FALSE(f.has(kLogSlots, 4));  // an empty slot list writes no row
    auto stored = load_group_state_at(*f.txn, f.group, 2);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->row.roster.at(0).leaf, 2u);
    EXPECT_EQ((*stored)->slots.size(), 1u);

    // Nothing changed: the second run writes the pins row and its budget, nothing more.
    const uint64_t puts = f.seam->count(vault::FaultPoint::Put);
    ASSERT_TRUE(set_state_pins(*f.txn, f.group, std::nullopt, states.source()));
    EXPECT_EQ(f.seam->count(vault::FaultPoint::Put) - puts, 2u);

    // Releasing 4 (no slots row) and 2, holding 3 from the stored rows.
    ASSERT_TRUE(set_state_pins(*f.txn, f.group, std::vector<uint64_t>{2}, states.source()));
    EXPECT_FALSE(f.has(kLogState, 4));
    ASSERT_TRUE(set_state_pins(*f.txn, f.group, std::vector<uint64_t>{}, states.source()));
    EXPECT_FALSE(f.has(kLogState, 2));
    EXPECT_FALSE(f.has(kLogSlots, 2));
    auto pins = group_state_pins(*f.txn, f.group);
    ASSERT_TRUE(pins.has_value());
    EXPECT_TRUE(pins->held.empty());
    EXPECT_EQ(f.recounted(), f.budget());
}

TEST(GroupStatePins, AMissingStateIsSkippedUnlessRequested) {
    Fixture f;
    FakeStates states;
    states.gone = {3};
    ASSERT_TRUE(put_budgeted_group_record(*f.txn, f.group, f.point(kLogCursor), LogCursor{4, 0}));
    ASSERT_TRUE(set_state_pins(*f.txn, f.group, std::nullopt, states.source()));
    auto pins = group_state_pins(*f.txn, f.group);
    ASSERT_TRUE(pins.has_value());
    EXPECT_EQ(pins->held, (std::vector<uint64_t>{2, 4}));
    auto r = set_state_pins(*f.txn, f.group, std::vector<uint64_t>{3}, states.source());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<lerr::OutOfRetention>(r.error()));
    EXPECT_EQ(log_error_text(r.error()), "epoch is outside retained history");
}

TEST(GroupLogRows, ReadersOfAbsentAndStoredRows) {
    Fixture f;
    auto pins = group_state_pins(*f.txn, f.group);
    ASSERT_TRUE(pins.has_value());
    EXPECT_TRUE(pins->requested.empty() && pins->held.empty());
    auto tails = group_tails(*f.txn, f.group);
    ASSERT_TRUE(tails.has_value());
    EXPECT_TRUE(tails->empty());
    auto cursor = read_group_cursor(*f.txn, f.group);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_FALSE(cursor->has_value());
    // Bytes after the cursor's two numbers are ignored.
    ASSERT_TRUE(vault::vault_put_row(*f.txn, RowKind::GossipIndex, f.point(kLogCursor),
                                     Bytes{9, 1, 0xff, 0xff}));
    cursor = read_group_cursor(*f.txn, f.group);
    ASSERT_TRUE(cursor.has_value() && cursor->has_value());
    EXPECT_EQ((*cursor)->epoch, 9u);
    // A pins row that does not decode is Corrupt.
    ASSERT_TRUE(
        vault::vault_put_row(*f.txn, RowKind::GossipIndex, f.point(kLogStatePins), Bytes{5}));
    EXPECT_FALSE(group_state_pins(*f.txn, f.group).has_value());
}

}  // namespace
}  // namespace velmora::group::store
