#include "core/vault/env_rows.h"

#include <gtest/gtest.h>

#include "core/env/clock_mark.h"
#include "core/env/wake.h"
#include "core/vault/test_support.h"
#include "core/vault/walk.h"

namespace velmora::vault {
namespace {

struct EnvRows : ::testing::Test {
    test::TempFolder dir;
    VaultHandlePtr v = test::open_vault(dir.path);
    EnvRowsAdapter rows{*v};

    // The row as it lies in the file: the kind byte, then the keyed hash of the name.
    Bytes stored_key(uint8_t kind_byte, RowKind kind, std::string_view name) {
        Bytes k{kind_byte};
        append(k, row_key(*v->index_keys, kind, as_bytes(name)).bytes);
        return k;
    }
    Bytes opened(RowKind kind, std::string_view name) {
        auto r = read_vault_row_guarded(*v, kind, row_key(*v->index_keys, kind, as_bytes(name)));
        if (!r || !*r) return {};
        return Bytes((*r)->begin(), (*r)->end());
    }
};

TEST_F(EnvRows, ClockMarkAndWakeStateRoundTripUnderTheirKinds) {
    auto clock = env::clock_high_water_row(rows);
    ASSERT_TRUE(clock.has_value());
    EXPECT_EQ(clock->high_water, 0u);
    Id32 a{}, b{};
    a[0] = 1;
    b[0] = 2;
    env::add_clock_sample(*clock, a, 1'900'000'100, {10, 0}, 1'900'000'000);
    env::add_clock_sample(*clock, b, 1'900'000'200, {10, 0}, 1'900'000'000);
    EXPECT_EQ(env::advance_clock_high_water(rows, *clock, {10, 0}, 1'900'000'000).value(),
              1'900'000'000u);
    EXPECT_EQ(env::clock_high_water_row(rows)->high_water, 1'900'000'000u);

    env::WakeKeeper k;
    k.active = true;
    k.state_dirty = true;
    k.state.on = 1;
    k.state.revoked.push_back(ByteArray<16>{7});
    ASSERT_TRUE(env::save_wake_state(k, rows).has_value());
    EXPECT_FALSE(k.state_dirty);

    const auto raw = test::raw_rows(*v->database);
    EXPECT_EQ(raw.size(), 2u);
    EXPECT_TRUE(raw.contains(stored_key(1, RowKind::Settings, "clock/high_water")));
    EXPECT_TRUE(raw.contains(stored_key(47, RowKind::Wake, "state")));
    EXPECT_EQ(opened(RowKind::Settings, "clock/high_water"),
              encode(std::optional<uint64_t>(1'900'000'000)));
    EXPECT_EQ(opened(RowKind::Wake, "state"), encode(k.state));
}

TEST_F(EnvRows, VaultErrorsArriveAsTheirDisplayText) {
    const Bytes key = rows.named_row_key(env::EnvRowKind::Setting, "clock/high_water");
    EXPECT_EQ(rows.put_typed_row_n(env::EnvRowKind::Setting, Bytes{1, 2, 3}, 5).error().text,
              "key builder/table mismatch");
    // A failed compaction leaves the handle without a database.
    v->database.reset();
    const std::string closed = "vault database closed by a failed compaction; compact again";
    EXPECT_EQ(rows.read_status_row(env::EnvRowKind::Setting, key).error().text, closed);
    EXPECT_EQ(rows.put_typed_row_n(env::EnvRowKind::Setting, key, 5).error().text, closed);
    env::WakeKeeper k;
    k.active = true;
    k.state_dirty = true;
    EXPECT_EQ(env::save_wake_state(k, rows).error().text, closed);
    EXPECT_TRUE(k.state_dirty);
}

}  // namespace
}  // namespace velmora::vault
