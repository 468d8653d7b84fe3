#include "wire/beacon.h"

#include <gtest/gtest.h>

namespace velmora::wire {
namespace {

struct Beacons : ::testing::Test {
    BeaconHeader header{{1, 2, 3}, 77, {192, 168, 1, 20}, 4433};
    ByteArray<32> value{0xaa, 0xbb};
    Secret<32> seed{ByteArray<32>{5}};
    std::vector<ByteArray<32>> keys;
    Beacons() {
        for (uint8_t i = 0; i < 5; ++i) keys.push_back(ByteArray<32>{i, 9});
    }
    std::map<ByteArray<8>, ByteArray<32>> map_for(const BeaconHeader& h,
                                                  std::span<const ByteArray<32>> ks) {
        std::map<ByteArray<8>, ByteArray<32>> m;
        for (const auto& k : ks) m[beacon_scope_id(k, h)] = k;
        return m;
    }
    ByteView slots(const ByteArray<kBeaconSize>& b) {
        return ByteView(b).subspan(kBeaconSentHeader);
    }
};

TEST_F(Beacons, HoldersOpenTheirSlots) {
    auto b = lan_beacon_seal(header, keys, value, seed);
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)[0], 0x31);
    EXPECT_EQ((*b)[1], 0x01);
    // A receiver holding two of the keys and one foreign key.
    std::vector<ByteArray<32>> mine = {keys[1], keys[4], ByteArray<32>{42}};
    auto opened = lan_beacon_open(slots(*b), header, map_for(header, mine));
    ASSERT_EQ(opened.size(), 2u);
    for (const auto& o : opened) {
        EXPECT_EQ(o.value, value);
        EXPECT_TRUE(o.scope_key == keys[1] || o.scope_key == keys[4]);
    }
    EXPECT_TRUE(lan_beacon_open(slots(*b), header, {}).empty());
    // Relayed from another address: every MAC fails.
    BeaconHeader moved = header;
    moved.ipv4[3] = 21;
    auto ids_as_sent = map_for(header, keys);
    EXPECT_TRUE(lan_beacon_open(slots(*b), moved, ids_as_sent).empty());
}

TEST_F(Beacons, DeterministicAndShuffledByThePadSeed) {
    auto a = *lan_beacon_seal(header, keys, value, seed);
    EXPECT_EQ(a, *lan_beacon_seal(header, keys, value, seed));
    Secret<32> other{ByteArray<32>{6}};
    auto b = *lan_beacon_seal(header, keys, value, other);
    EXPECT_NE(a, b);
    auto m = map_for(header, keys);
    auto oa = lan_beacon_open(slots(a), header, m), ob = lan_beacon_open(slots(b), header, m);
    ASSERT_EQ(oa.size(), 5u);
    ASSERT_EQ(ob.size(), 5u);
    // The same served slots, found at other positions.
    std::vector<ByteView> sa, sb;
    for (std::size_t j = 0; j < kBeaconSlots; ++j) {
        sa.push_back(slots(a).subspan(j * 48, 48));
        sb.push_back(slots(b).subspan(j * 48, 48));
    }
    int same_place = 0, found = 0;
    for (const auto& o : oa)
        for (std::size_t j = 0; j < kBeaconSlots; ++j)
            if (std::equal(o.scope_id.begin(), o.scope_id.end(), sa[j].begin())) {
                for (std::size_t k = 0; k < kBeaconSlots; ++k)
                    if (std::ranges::equal(sa[j], sb[k])) {
                        ++found;
                        same_place += j == k;
                    }
            }
    EXPECT_EQ(found, 5);
    EXPECT_LT(same_place, 5);
    auto empty = *lan_beacon_seal(header, {}, value, seed);
    EXPECT_TRUE(lan_beacon_open(slots(empty), header, m).empty());
}

TEST_F(Beacons, AFlippedMacOnlyLosesItsSlot) {
    auto b = *lan_beacon_seal(header, keys, value, seed);
    auto m = map_for(header, keys);
    std::size_t served = 0;
    for (std::size_t j = 0; j < kBeaconSlots; ++j) {
        auto copy = b;
        ByteView slot = slots(copy).subspan(j * 48, 48);
        ByteArray<8> id{};
        std::copy_n(slot.begin(), 8, id.begin());
        if (!m.contains(id)) continue;
        ++served;
        copy[kBeaconSentHeader + j * 48 + 47] ^= 1;
        EXPECT_EQ(lan_beacon_open(slots(copy), header, m).size(), 4u);
    }
    EXPECT_EQ(served, 5u);
}

TEST_F(Beacons, SealRefusals) {
    std::vector<ByteArray<32>> twenty, twenty_one;
    for (uint8_t i = 0; i < 21; ++i) (i < 20 ? twenty : twenty_one).push_back(ByteArray<32>{i});
    twenty_one.insert(twenty_one.begin(), twenty.begin(), twenty.end());
    EXPECT_TRUE(lan_beacon_seal(header, twenty, value, seed));
    auto too_many = lan_beacon_seal(header, twenty_one, value, seed);
    EXPECT_EQ(to_text(too_many.error()), "a beacon holds at most 20 scopes, got 21");
    BeaconHeader zero = header;
    zero.port = 0;
    EXPECT_EQ(to_text(lan_beacon_seal(zero, keys, value, seed).error()),
              "a beacon's port is never 0");
    std::vector<ByteArray<32>> twice = {keys[0], keys[1], keys[0]};
    EXPECT_EQ(to_text(lan_beacon_seal(header, twice, value, seed).error()),
              "a beacon names each scope once");
}

}  // namespace
}  // namespace velmora::wire
