#include "platform/crypto/chacha20.h"

#include <gtest/gtest.h>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using velmora::testing::hex;

Secret<32> counting_key() {
    Bytes k(32);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
    return Secret<32>(k);
}

// RFC 8439 section 2.3.2.
TEST(ChaCha20, BlockFunctionKnownAnswer) {
    auto block = chacha20_block(counting_key(), *from_hex_array<12>("000000090000004a00000000"), 1);
    EXPECT_EQ(to_hex(block),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

// RFC 8439 section 2.4.2, also in place.
TEST(ChaCha20, EncryptionKnownAnswer) {
    auto nonce = *from_hex_array<12>("000000000000004a00000000");
    std::string_view text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    Bytes buf = to_bytes(text);
    chacha20_xor(counting_key(), nonce, 1, buf, buf);
    EXPECT_EQ(to_hex(buf),
              "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
              "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
              "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
              "5af90bbf74a35be6b40b8eedf2785e42874d");
    Bytes back(buf.size());
    chacha20_xor(counting_key(), nonce, 1, buf, back);
    EXPECT_EQ(as_text(back), text);
}

TEST(ChaCha20, KeystreamReadsMatchOneLongStreamAtAnyOffset) {
    auto key = counting_key();
    auto nonce = *from_hex_array<12>("000000000000004a00000000");
    Bytes whole(64 * 6);
    chacha20_xor(key, nonce, 0, whole, whole);
    ChaCha20Keystream ks(key, nonce);
    struct Range {
        uint64_t offset;
        std::size_t len;
    } ranges[] = {
        {0, 0},    {0, 1},    {0, 64},    {0, 384}, {1, 63},   {63, 1},  {63, 2},  {64, 64},
        {65, 200}, {100, 28}, {127, 130}, {191, 1}, {320, 64}, {383, 1}, {5, 370},
    };
    for (auto r : ranges) {
        SCOPED_TRACE(r.offset);
        Bytes out(r.len, 0xaa);
        ks.read(r.offset, out);
        EXPECT_EQ(to_hex(out), to_hex(ByteView(whole).subspan(r.offset, r.len)));
    }
}

TEST(ChaCha20, KeystreamReachesTheLastBlockOfTheCounter) {
    auto key = counting_key();
    ByteArray<12> nonce{};
    auto last = chacha20_block(key, nonce, 0xffffffff);
    ChaCha20Keystream ks(key, nonce);
    Bytes out(40);
    ks.read((uint64_t{1} << 38) - 40, out);
    EXPECT_EQ(to_hex(out), to_hex(ByteView(last).last(40)));
}

// Running past block 2^32 - 1 would repeat the keystream of block 0 under the same nonce.
TEST(ChaCha20DeathTest, CounterMustNotWrap) {
    auto key = counting_key();
    ByteArray<12> nonce{};
    Bytes buf(65);
    EXPECT_DEATH(chacha20_xor(key, nonce, 0xffffffff, buf, buf), "32-bit block counter");
    ChaCha20Keystream ks(key, nonce);
    EXPECT_DEATH(ks.read((uint64_t{1} << 38) - 1, MutByteView(buf).first(2)),
                 "32-bit block counter");
    Bytes shorter(64);
    EXPECT_DEATH(chacha20_xor(key, nonce, 0, buf, shorter), "sizes differ");
}

}  // namespace
}  // namespace velmora::crypto
