// The ledger's bytes and digest against values written out by hand.
#include "core/group/log/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/crypto/blake3.h"
#include "testing/codec_properties.h"

namespace velmora::group {
namespace {

ByteArray<32> filled(uint8_t b) {
    ByteArray<32> a;
    a.fill(b);
    return a;
}

TEST(IntentLedger, EmptyLedgerIsOneZeroByte) {
    EXPECT_EQ(encode_consumed_markers({}), Bytes{0x00});
    const Bytes zero{0x00};
    EXPECT_EQ(intent_ledger_digest({}), crypto::blake3(zero));
    EXPECT_EQ(*try_intent_ledger_digest({}), crypto::blake3(zero));
}

TEST(IntentLedger, MarkerBytes) {
    // Epoch 300 as 0xAC 0x02, then the variant index and the 8 id bytes.
    const ConsumedMarker intent{300, ConsumedIntent{{1, 2, 3, 4, 5, 6, 7, 8}}};
    EXPECT_EQ(encode_consumed_marker(intent), (Bytes{0xAC, 0x02, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
    // A RefreshSlot marker with slot epoch 0 ends with one 0x00 after its 32 key bytes.
    const ConsumedMarker slot{1, ConsumedRefreshSlot{filled(0xAA), 0}};
    Bytes expected{0x01, 0x03};
    expected.insert(expected.end(), 32, 0xAA);
    expected.push_back(0x00);
    EXPECT_EQ(encode_consumed_marker(slot), expected);
    const ConsumedMarker ticket{2, ConsumedTicket{filled(0x11)}};
    EXPECT_EQ(encode_consumed_marker(ticket).size(), 1u + 1u + 32u);
    EXPECT_EQ(encode_consumed_markers({intent, slot}).front(), 0x02);
}

TEST(IntentLedger, MarkerOrder) {
    const ConsumedMarker a{5, ConsumedRefreshSlot{filled(0), 0}};
    const ConsumedMarker b{6, ConsumedIntent{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
    const ConsumedMarker c{6, ConsumedTicket{filled(0)}};
    const ConsumedMarker d{6, ConsumedRefresh{filled(0)}};
    const ConsumedMarker e{6, ConsumedRefreshSlot{filled(1), 3}};
    const ConsumedMarker f{6, ConsumedRefreshSlot{filled(1), 4}};
    std::vector<ConsumedMarker> sorted{a, b, c, d, e, f};
    std::vector<ConsumedMarker> shuffled{f, d, b, e, a, c};
    std::sort(shuffled.begin(), shuffled.end(), marker_less);
    EXPECT_EQ(shuffled, sorted);
    // The digest is over the list as given: another order gives another digest.
    std::vector<ConsumedMarker> swapped{b, a};
    EXPECT_NE(intent_ledger_digest({a, b}), intent_ledger_digest(swapped));
}

}  // namespace
}  // namespace velmora::group

template <>
std::vector<velmora::group::ConsumedMarker>
velmora::testing::codec_samples<velmora::group::ConsumedMarker>() {
    using namespace velmora::group;
    ByteArray<32> k;
    k.fill(3);
    return {{300, ConsumedRefreshSlot{k, 1ull << 40}},
            {0, ConsumedIntent{}},
            {1, ConsumedTicket{k}},
            {2, ConsumedRefresh{k}}};
}
template <>
std::vector<velmora::group::IntentLedger>
velmora::testing::codec_samples<velmora::group::IntentLedger>() {
    using namespace velmora::group;
    return {{}, {{1, ConsumedIntent{}}, {2, ConsumedRefreshSlot{}}}};
}
using LedgerTypes = ::testing::Types<velmora::group::ConsumedMarker, velmora::group::IntentLedger>;
INSTANTIATE_TYPED_TEST_SUITE_P(GroupLedger, CodecProperties, LedgerTypes);
