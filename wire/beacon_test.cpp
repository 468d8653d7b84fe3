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

// Every field of the header at its offset: a field moved by one byte shows.
TEST(BeaconLayout, HeaderFieldsAtTheirOffsets) {
    BeaconHeader h;
    for (uint8_t i = 0; i < 16; ++i) h.nonce[i] = static_cast<uint8_t>(0xa0 + i);
    h.period = 0x1122334455667788;
    h.ipv4 = {10, 0, 7, 42};
    h.port = 0x1151;
    const std::string want =
        "3101"
        "1151"
        "1122334455667788"
        "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
        "0a00072a";
    EXPECT_EQ(to_hex(beacon_header_bytes(h)), want);
    std::vector<ByteArray<32>> none;
    auto sealed = lan_beacon_seal(h, none, ByteArray<32>{}, Secret<32>{ByteArray<32>{}});
    ASSERT_TRUE(sealed);
    // Only the first 28 bytes travel: the address comes from the datagram's source.
    EXPECT_EQ(to_hex(ByteView(*sealed).first(kBeaconSentHeader)), want.substr(0, 56));
}

// Computed from the layout, the keyed hashes and the pad stream alone, not by this sealer:
// three served scopes, which the pad puts at positions 11, 9 and 10.
TEST(BeaconLayout, GoldenBeacon) {
    BeaconHeader h;
    for (uint8_t i = 0; i < 16; ++i) h.nonce[i] = static_cast<uint8_t>(0xa0 + i);
    h.period = 0x1122334455667788;
    h.ipv4 = {10, 0, 7, 42};
    h.port = 4433;
    std::vector<ByteArray<32>> keys;
    for (uint8_t i = 1; i <= 3; ++i) {
        ByteArray<32> k;
        k.fill(static_cast<uint8_t>(0x11 * i));
        keys.push_back(k);
    }
    ByteArray<32> value{}, seed{};
    for (uint8_t i = 0; i < 32; ++i) {
        value[i] = static_cast<uint8_t>(0x40 + i);
        seed[i] = static_cast<uint8_t>(0x80 + i);
    }
    const Bytes golden = *from_hex(
        "310111511122334455667788a0a1a2a3a4a5a6a7a8a9aaabacadaeaf3d9daa5f4a9ca14321f20c6913d522fd"
        "73e3561944c41ffffb9ed4a2dc484f6b7fe4f4b3e1b1b4dbc5e4d585f67c42dfd00fa11c1e3351487e11ee67"
        "cf90eac3ebfdd6b026f8c3ec62d3a1b17d944b33fd02c99bcd35dc5720c4e6a1c4ef9c8606a0c9bc42446abd"
        "cd840efaa56ae1920b4ec8ad0b90d808d440c5775e55233fc78eab2f736594865e90cb1b7c03c4235d507650"
        "29754addbfcb8ebf2afde66cd6e0708c355ea9025532f54a509e183719cf74bc04cc515f2f0a9c6a781ef8b4"
        "43dc62a7a4630c5355e1f0f63ae35bd183c034c7ef200117eb3a5a3136ad7edf412c50edc99d05b2d3f3f1e9"
        "f49b8703ed067ea94eb3a674db4a1c17eeff6c6fd4d88836f81f56603860ba2898bc1f17821e8ce186cab047"
        "02da22f715ad4af416d18fca28cf29b7717bc05fe4be84b48c7f2f464f5bf59f6920162cdb2e729d06a4fb17"
        "f85091369f37998545c26710164214217d19dba9b0f4267320291793d4abc7fdac0f50dfbafc98f5e7a860cd"
        "c32fb4cdff412d99c180fe2c05d6b969a1f8e2dce41557239ea9a61d43512612d478146ee2cd3aed7e7de3e5"
        "b9af058dfef5f168568849c0af2d63128a99b4c4682533f1d16eeaea93fbd632d100a7242db41fb8616fe85a"
        "147dfb86acc959c69642418393177bb0f61b095c9a90695ed5d4cbb866591ab018a8ec42b5f2f56864a0aede"
        "5d4c312613cf9f2bf4cf4083862e0cb4edc399906104a71d661571a56064dbc1f649cc3bec589c7d6323a6cb"
        "917a27618b94137c35d03cb4117f0dc1d338ff978941ac6821c74e6ce8778688234635fc5bfbd748f6b37a22"
        "7f26db34d43eefb814d9bba486c45c348b3556fa60a77155e5f02c4a56c8974591785297a8ea8a913218b3c3"
        "80c9b581a7c28178dad5e2feb45c87b6de0e57ae90cf24bdd78349ed0c6ef5521983557c21123f39382a63a2"
        "88eb57953f12ad30481291b7f4da4d4f21daaeac94733a2e90e42f4b07efffb5d69532233cff385ec79ea7ae"
        "1da60640fed4ddada144707d40c6761cbae25dc9e0da6fd4ba95a63c3866a0434634f4f5454aabc630e2f8b9"
        "3da5a1945c41de6c7270f09dff2286b6930b95a0c2cee3acc26dd029ee95492383311adb576730c9b938d4ab"
        "b0e2b48bdfcba5582f8f68a93247c7a93981487363ab616ba0ca00cb93ac371a75215133254d7b75012a3e0e"
        "e1ace5285acf7aaa0e7c8cc5bf87d65538a8faaeef73891af5e7d297f1c6b11555dadd08c13d15ee9e353178"
        "6f2287b36fb29a0bda1dcf71e319874432502652a97b8ea457affe3724f09af5f019336f4c6e5256ad5ab4af"
        "b5bea443e9402f692f19bc042741429b903bed08");
    auto sealed = lan_beacon_seal(h, keys, value, Secret<32>{seed});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(to_hex(*sealed), to_hex(golden));
    std::map<ByteArray<8>, ByteArray<32>> ids;
    for (const auto& k : keys) ids[beacon_scope_id(k, h)] = k;
    auto opened = lan_beacon_open(ByteView(golden).subspan(kBeaconSentHeader), h, ids);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].scope_key, keys[1]);
    EXPECT_EQ(opened[1].scope_key, keys[2]);
    EXPECT_EQ(opened[2].scope_key, keys[0]);
    for (const auto& o : opened) EXPECT_EQ(o.value, value);
}

}  // namespace
}  // namespace velmora::wire
