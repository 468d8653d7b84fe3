#include "core/env/wake.h"

#include <gtest/gtest.h>

#include "core/env/clock_mark.h"
#include "testing/memory_vault_rows.h"
#include "testing/test_env.h"
#include "testing/testdata.h"

namespace velmora::env {
namespace {

using velmora::testing::hex;

Id32 id(uint8_t b) {
    Id32 v{};
    v.fill(b);
    return v;
}
ByteArray<16> b16(uint8_t b) {
    ByteArray<16> v{};
    v.fill(b);
    return v;
}

TEST(ClockMark, SamplesAdvanceByTheWallClockUnlessItJumped) {
    NetworkClock c;
    add_clock_sample(c, id(1), 5000, {100, 0}, 1000);
    EXPECT_EQ(collect_clock_samples(c, {110, 0}, 1010), std::vector<uint64_t>{5010});
    // The wall clock jumps 4,000 s in 10 s of uptime: the uptime counts.
    EXPECT_EQ(collect_clock_samples(c, {120, 0}, 5000), std::vector<uint64_t>{5020});
    // 60 s of uptime tolerate 2 + 60 * 13 / 128 = 8 s of disagreement.
    EXPECT_EQ(collect_clock_samples(c, {180, 0}, 5068), std::vector<uint64_t>{5088});
    EXPECT_EQ(collect_clock_samples(c, {240, 0}, 5137), std::vector<uint64_t>{5148});
}

TEST(ClockMark, TheMarkRisesOnlyToWhatBothClocksReachedAndIsWrittenOnlyWhenItGrew) {
    testing::MemoryVaultRows vault;
    auto clock = clock_high_water_row(vault);
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->high_water, 0u);
    EXPECT_EQ(clock->floor, kClockFloor);
    // No samples: the local clock alone never raises it.
    EXPECT_EQ(advance_clock_high_water(vault, *clock, {10, 0}, 2'000'000'000).value(), 0u);
    EXPECT_EQ(vault.single_writes, 0);
    // Peers ahead of the local clock: up to the local clock.
    add_clock_sample(*clock, id(1), 1'900'000'100, {10, 0}, 1'900'000'000);
    add_clock_sample(*clock, id(2), 1'900'000'200, {10, 0}, 1'900'000'000);
    EXPECT_EQ(advance_clock_high_water(vault, *clock, {10, 0}, 1'900'000'000).value(),
              1'900'000'000u);
    EXPECT_EQ(vault.single_writes, 1);
    // The local clock ahead of the peers: up to their median.
    EXPECT_EQ(advance_clock_high_water(vault, *clock, {20, 0}, 1'900'009'999).value(),
              1'900'000'160u);
    EXPECT_EQ(vault.single_writes, 2);
    // Nothing grew: no write; a reopened state reads the stored mark.
    EXPECT_EQ(advance_clock_high_water(vault, *clock, {20, 0}, 1'900'000'010).value(),
              1'900'000'160u);
    EXPECT_EQ(vault.single_writes, 2);
    EXPECT_EQ(clock_high_water_row(vault)->high_water, 1'900'000'160u);
    vault.fail_read = true;
    EXPECT_FALSE(advance_clock_high_water(vault, *clock, {30, 0}, 1'900'000'500));
}

TEST(WakeRows, GoldenBytesAndAscendingKeys) {
    WakeStateRecord s;
    s.on = 1;
    s.token_fingerprint = b16(0xaa);
    s.peer_tickets[id(0x02)] = TicketEntry{b16(0x12), std::nullopt, 0, 0};
    s.peer_tickets[id(0x01)] = TicketEntry{b16(0x11), 300, 2, 0};
    s.revoked.push_back(b16(0x22));
    Bytes expect =
        concat({hex("0001000001"), b16(0xaa), hex("02"), id(1), b16(0x11), hex("01ac020200"), id(2),
                b16(0x12), hex("000000"), hex("00"), hex("01"), b16(0x22)});
    EXPECT_EQ(to_hex(encode(s)), to_hex(expect));
    EXPECT_EQ(decode_exact<WakeStateRecord>(encode(s)).value(), s);
    EXPECT_EQ(encode(WakeOwnHeld{}), hex("0000"));  // an empty map is the single byte 0
    WakeGroups g;
    insert_key(g.sets[id(9)], id(5));
    insert_key(g.sets[id(9)], id(3));
    insert_key(g.sets[id(9)], id(5));
    g.tags[{id(4), id(1)}] = TagEntry{1, 2, b16(7)};
    EXPECT_EQ(to_hex(encode(g)),
              to_hex(concat({hex("0000"), hex("01"), id(4), id(1), hex("0102"), b16(7), hex("01"),
                             id(9), hex("02"), id(3), id(5)})));
    WakeOwnPhone p{0, TicketEntry{b16(1), std::nullopt, 0, 0}, 1, 300};
    EXPECT_EQ(to_hex(encode(p)),
              to_hex(concat({hex("0001"), b16(1), hex("000000"), hex("01ac02")})));
}

TEST(WakeSwitch, JitterStaysWithinTenMinutesAndSaturates) {
    Instant now{50, 999'999'999};
    EXPECT_EQ(wake_step_after(now, 0), now);
    EXPECT_EQ(wake_step_after(now, 600'000), (Instant{650, 999'999'999}));
    EXPECT_EQ(wake_step_after(now, 1), (Instant{51, 999'999}));
    EXPECT_EQ(wake_step_after({UINT64_MAX - 100, 0}, 600'000), Instant::max());
    auto rng = EnvRng::new_env_rng(velmora::testing::test_seed(11));
    auto twin = EnvRng::new_env_rng(velmora::testing::test_seed(11));
    for (int i = 0; i < 1000; ++i) {
        uint64_t d = wake_jitter_millis(rng);
        EXPECT_EQ(d, random_u64(twin) % 600'001);
        EXPECT_LE(d, 600'000u);
    }
}

TEST(WakeSwitch, SwitchingOnAndOff) {
    auto rng = EnvRng::new_env_rng(velmora::testing::test_seed(12));
    auto twin = EnvRng::new_env_rng(velmora::testing::test_seed(12));
    WakeKeeper k;
    Instant now{100, 0};
    schedule_wake_jitter(k, true, now, rng);  // not active: nothing
    EXPECT_FALSE(k.state_dirty);
    EXPECT_EQ(rng.consumed(), 0u);
    k.active = true;
    k.attempts = 3;
    schedule_wake_jitter(k, true, now, rng);
    EXPECT_EQ(k.state.on, 1);
    EXPECT_TRUE(k.state_dirty);
    EXPECT_EQ(k.attempts, 0);
    EXPECT_EQ(k.next_step, wake_step_after(now, random_u64(twin) % 600'001));
    k.state_dirty = false;
    schedule_wake_jitter(k, true, now, rng);  // the setting it already has
    EXPECT_FALSE(k.state_dirty);
    // Off, not registered, no phone ticket: no step, the phone record untouched.
    k.pending[b16(1)] = Bytes{1};
    schedule_wake_jitter(k, false, now, rng);
    EXPECT_FALSE(k.next_step.has_value());
    EXPECT_FALSE(k.own_phone_dirty);
    EXPECT_TRUE(k.pending.empty());
    // Off while registered, with a phone ticket: the ticket goes and the step is now.
    schedule_wake_jitter(k, true, now, rng);
    k.state.registered = 1;
    k.own_phone.ticket = TicketEntry{b16(3), 5, 1, 0};
    k.own_phone.generation = 7;
    schedule_wake_jitter(k, false, now, rng);
    EXPECT_EQ(k.next_step, now);
    EXPECT_FALSE(k.own_phone.ticket.has_value());
    EXPECT_EQ(k.own_phone.dropped, 1);
    EXPECT_EQ(k.own_phone.generation, 8u);
    EXPECT_TRUE(k.own_phone_dirty);
}

TEST(WakeSaves, OnlyChangedRecordsAreWrittenAndAFailedSaveIsReportedAndRetried) {
    testing::MemoryVaultRows vault;
    WakeKeeper k;
    k.active = true;
    k.own_phone_kept = k.own_held_kept = true;
    k.state_dirty = true;
    ASSERT_TRUE(save_wake_state(k, vault));
    EXPECT_EQ(vault.commits, 1);
    EXPECT_FALSE(k.state_dirty);
    ASSERT_TRUE(save_wake_state(k, vault));
    ASSERT_TRUE(save_wake_state(k, vault));
    EXPECT_EQ(vault.commits, 1);  // unchanged: nothing written
    Bytes key = vault.named_row_key(EnvRowKind::Wake, kWakeStateRow);
    ASSERT_TRUE(vault.rows.contains(key));
    EXPECT_EQ(vault.rows[key].first, EnvRowKind::Wake);
    EXPECT_EQ(vault.rows[key].second, encode(k.state));

    k.state.on = 1;
    k.state_dirty = true;
    vault.fail_begin = true;
    auto failed = save_wake_state(k, vault);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "vault database closed by a failed compaction; compact again");
    EXPECT_TRUE(k.state_dirty);
    vault.fail_begin = false;
    ASSERT_TRUE(save_wake_state(k, vault));
    EXPECT_EQ(vault.rows[key].second, encode(k.state));

    // "own-phone" failing still tries "own-held".
    k.own_phone_dirty = k.own_held_dirty = true;
    vault.fail_commit = true;
    EXPECT_FALSE(save_own_wake_tickets(k, vault));
    EXPECT_TRUE(k.own_phone_dirty);
    EXPECT_TRUE(k.own_held_dirty);
    vault.fail_commit = false;
    ASSERT_TRUE(save_own_wake_tickets(k, vault));
    EXPECT_FALSE(k.own_phone_dirty || k.own_held_dirty);
    // A record that is not kept is never written.
    k.groups_dirty = true;
    int commits = vault.commits;
    ASSERT_TRUE(save_group_wake_tickets(k, vault));
    EXPECT_EQ(vault.commits, commits);
}

TEST(WakeState, RevokedKeepsTheNewest256AndFingerprintsSeparateTokens) {
    WakeStateRecord s;
    for (int i = 0; i < 257; ++i) push_revoked(s, b16(static_cast<uint8_t>(i)));
    ASSERT_EQ(s.revoked.size(), 256u);
    EXPECT_EQ(s.revoked.front(), b16(1));
    EXPECT_EQ(s.revoked.back(), b16(0));  // 256 wraps to byte 0
    WakeToken t{WakeKind::Apns, 0, 0, "00ff00ff00ff00ff00ff00ff00ff00ff"};
    auto base = token_fingerprint(t);
    EXPECT_EQ(token_fingerprint(t), base);
    for (WakeToken other :
         {WakeToken{WakeKind::Fcm, 0, 0, t.token}, WakeToken{WakeKind::Apns, 1, 0, t.token},
          WakeToken{WakeKind::Apns, 0, 1, t.token}})
        EXPECT_NE(token_fingerprint(other), base);
}

}  // namespace
}  // namespace velmora::env
