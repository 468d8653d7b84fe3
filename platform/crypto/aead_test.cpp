#include "platform/crypto/aead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using velmora::testing::hex;

constexpr Aead kAll[] = {Aead::ChaCha20Poly1305, Aead::XChaCha20Poly1305, Aead::Aes128Gcm,
                         Aead::Aes256Gcm};

bool all_zero(ByteView v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

struct VectorFile {
    const char* path;
    // The primitive for a group's key size, if we offer that key size at all.
    std::optional<Aead> (*pick)(std::size_t key_bits);
    int expected_run;      // cases with a key and nonce size we offer
    int expected_refused;  // cases with sizes we do not offer
};

std::optional<Aead> pick_chacha(std::size_t) {
    return Aead::ChaCha20Poly1305;
}
std::optional<Aead> pick_xchacha(std::size_t) {
    return Aead::XChaCha20Poly1305;
}
std::optional<Aead> pick_gcm(std::size_t key_bits) {
    if (key_bits == 128) return Aead::Aes128Gcm;
    if (key_bits == 256) return Aead::Aes256Gcm;
    return std::nullopt;
}

class AeadVectors : public ::testing::TestWithParam<VectorFile> {};

// Every case of each vector file. Cases whose key or nonce size the primitive does not offer
// (AES-192, GCM nonces other than 96 bits, ChaCha nonces of the other variant's size) are not
// run as encryptions: they are counted, and the wrapper must refuse them with BadLength. Every
// other case runs both ways: valid ones seal to the given ciphertext and open to the message;
// invalid ones fail to open and leave the output zeroed.
TEST_P(AeadVectors, EveryCase) {
    const VectorFile& file = GetParam();
    auto doc = velmora::testing::read_json(file.path);
    int run = 0;
    int refused = 0;
    for (const auto& group : doc["testGroups"]) {
        ASSERT_EQ(group["tagSize"].get<int>(), 128);
        auto key_bits = group["keySize"].get<std::size_t>();
        auto nonce_bits = group["ivSize"].get<std::size_t>();
        std::optional<Aead> a = file.pick(key_bits);
        for (const auto& t : group["tests"]) {
            SCOPED_TRACE(t["tcId"].get<int>());
            Bytes key = hex(t["key"].get<std::string>());
            Bytes nonce = hex(t["iv"].get<std::string>());
            Bytes aad = hex(t["aad"].get<std::string>());
            Bytes msg = hex(t["msg"].get<std::string>());
            Bytes sealed =
                concat({hex(t["ct"].get<std::string>()), hex(t["tag"].get<std::string>())});
            bool valid = t["result"] == "valid";
            if (!a || nonce_bits != aead_nonce_size(*a) * 8) {
                ++refused;
                for (Aead each : kAll) {
                    if (key.size() == aead_key_size(each) &&
                        nonce.size() == aead_nonce_size(each)) {
                        continue;  // the right sizes for another primitive
                    }
                    EXPECT_EQ(aead_seal(each, key, nonce, aad, msg).error(),
                              PrimitiveError::BadLength);
                    EXPECT_EQ(aead_open(each, key, nonce, aad, sealed).error(),
                              PrimitiveError::BadLength);
                }
                continue;
            }
            ++run;
            ASSERT_NE(t["result"], "acceptable");
            Bytes out(msg.size(), 0xaa);
            auto opened = aead_open_into(*a, key, nonce, aad, sealed, out);
            if (valid) {
                ASSERT_TRUE(opened);
                EXPECT_EQ(to_hex(out), to_hex(msg));
                auto again = aead_seal(*a, key, nonce, aad, msg);
                ASSERT_TRUE(again);
                EXPECT_EQ(to_hex(*again), to_hex(sealed));
            } else {
                EXPECT_EQ(opened.error(), PrimitiveError::AuthFailed);
                EXPECT_TRUE(all_zero(out));
            }
        }
    }
    EXPECT_EQ(run + refused, doc["numberOfTests"].get<int>());
    EXPECT_EQ(run, file.expected_run);
    EXPECT_EQ(refused, file.expected_refused);
    std::cout << "[   NOTE   ] " << file.path << ": " << run << " cases run, " << refused
              << " with sizes not offered (refused with BadLength)\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, AeadVectors,
    ::testing::Values(VectorFile{"wycheproof/chacha20_poly1305_test.json", pick_chacha, 316, 9},
                      VectorFile{"wycheproof/xchacha20_poly1305_test.json", pick_xchacha, 306, 9},
                      VectorFile{"wycheproof/aes_gcm_test.json", pick_gcm, 133, 183}));

class AeadEach : public ::testing::TestWithParam<Aead> {};

TEST_P(AeadEach, RoundTripAndTampering) {
    Aead a = GetParam();
    Bytes key(aead_key_size(a), 0x42);
    Bytes nonce(aead_nonce_size(a), 0x24);
    Bytes msg = to_bytes("attack at dawn, bring snacks and a map of the forest");
    auto sealed = aead_seal(a, key, nonce, as_bytes("aad"), msg);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), msg.size() + kAeadTagSize);
    auto opened = aead_open(a, key, nonce, as_bytes("aad"), *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(to_hex(view(*opened)), to_hex(msg));

    EXPECT_EQ(aead_open(a, key, nonce, as_bytes("aaD"), *sealed).error(),
              PrimitiveError::AuthFailed);
    for (std::size_t at : {std::size_t{0}, msg.size(), sealed->size() - 1}) {
        Bytes bad = *sealed;
        bad[at] ^= 0x80;
        EXPECT_EQ(aead_open(a, key, nonce, as_bytes("aad"), bad).error(),
                  PrimitiveError::AuthFailed);
    }
    // In place both ways.
    Bytes buf = concat({msg, Bytes(kAeadTagSize)});
    ASSERT_TRUE(aead_seal_into(a, key, nonce, {}, ByteView(buf).first(msg.size()), buf));
    ASSERT_TRUE(aead_open_into(a, key, nonce, {}, buf, MutByteView(buf).first(msg.size())));
    EXPECT_EQ(to_hex(ByteView(buf).first(msg.size())), to_hex(msg));

    auto empty = aead_seal(a, key, nonce, {}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), kAeadTagSize);
    EXPECT_EQ(aead_open(a, key, nonce, {}, *empty)->size(), 0u);
}

TEST_P(AeadEach, WrongLengthsAreRefused) {
    Aead a = GetParam();
    Bytes key(aead_key_size(a));
    Bytes nonce(aead_nonce_size(a));
    Bytes msg(10);
    Bytes sealed = *aead_seal(a, key, nonce, {}, msg);
    Bytes long_key(key.size() + 1), short_nonce(nonce.size() - 1), long_nonce(nonce.size() + 1);
    for (const auto& [k, n] :
         {std::pair{ByteView(long_key), ByteView(nonce)},
          std::pair{ByteView(key).first(key.size() - 1), ByteView(nonce)},
          std::pair{ByteView(key), ByteView(short_nonce)},
          std::pair{ByteView(key), ByteView(long_nonce)}, std::pair{ByteView{}, ByteView{}}}) {
        EXPECT_EQ(aead_seal(a, k, n, {}, msg).error(), PrimitiveError::BadLength);
        EXPECT_EQ(aead_open(a, k, n, {}, sealed).error(), PrimitiveError::BadLength);
    }
    Bytes small(msg.size() + kAeadTagSize - 1), big(msg.size() + kAeadTagSize + 1);
    EXPECT_EQ(aead_seal_into(a, key, nonce, {}, msg, small).error(), PrimitiveError::BadLength);
    EXPECT_EQ(aead_seal_into(a, key, nonce, {}, msg, big).error(), PrimitiveError::BadLength);
    Bytes plain_big(msg.size() + 1);
    EXPECT_EQ(aead_open_into(a, key, nonce, {}, sealed, plain_big).error(),
              PrimitiveError::BadLength);
    // A ciphertext shorter than its tag is truncated input, not a forgery.
    EXPECT_EQ(aead_open(a, key, nonce, {}, ByteView(sealed).first(kAeadTagSize - 1)).error(),
              PrimitiveError::BadLength);
    EXPECT_EQ(aead_open(a, key, nonce, {}, {}).error(), PrimitiveError::BadLength);
}

INSTANTIATE_TEST_SUITE_P(All, AeadEach, ::testing::ValuesIn(kAll));

TEST(Aead, Sizes) {
    EXPECT_EQ(aead_key_size(Aead::ChaCha20Poly1305), 32u);
    EXPECT_EQ(aead_nonce_size(Aead::ChaCha20Poly1305), 12u);
    EXPECT_EQ(aead_key_size(Aead::XChaCha20Poly1305), 32u);
    EXPECT_EQ(aead_nonce_size(Aead::XChaCha20Poly1305), 24u);
    EXPECT_EQ(aead_key_size(Aead::Aes128Gcm), 16u);
    EXPECT_EQ(aead_nonce_size(Aead::Aes128Gcm), 12u);
    EXPECT_EQ(aead_key_size(Aead::Aes256Gcm), 32u);
    EXPECT_EQ(aead_nonce_size(Aead::Aes256Gcm), 12u);
}

}  // namespace
}  // namespace velmora::crypto
