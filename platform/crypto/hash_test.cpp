#include "platform/crypto/hash.h"

#include <gtest/gtest.h>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using velmora::testing::hex;

const std::string_view kFox = "The quick brown fox jumps over the lazy dog";

TEST(Hash, KnownDigestsOfAbc) {
    auto abc = as_bytes("abc");
    EXPECT_EQ(to_hex(sha256(abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(sha384(abc)),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
              "8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(to_hex(sha512(abc)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(to_hex(blake2s256(abc)),
              "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    EXPECT_EQ(to_hex(*blake2b(abc, 64)),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    EXPECT_EQ(to_hex(sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hash, Blake2bLengthsAndKey) {
    Bytes key(64);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(to_hex(*blake2b(as_bytes("abc"), 1)), "6b");
    EXPECT_EQ(to_hex(*blake2b(as_bytes("abc"), 16, key)), "a9f9ff5c38d7eda4899ab27d41b93372");

    Bytes long_key(65);
    EXPECT_EQ(blake2b(as_bytes("abc"), 0).error(), PrimitiveError::BadLength);
    EXPECT_EQ(blake2b(as_bytes("abc"), 65).error(), PrimitiveError::BadLength);
    EXPECT_EQ(blake2b(as_bytes("abc"), 32, long_key).error(), PrimitiveError::BadLength);
}

TEST(Hash, IncrementalSha256MatchesOneShotAtEverySplit) {
    Bytes data(200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    auto whole = sha256(data);
    for (std::size_t split : {0, 1, 55, 56, 63, 64, 65, 128, 200}) {
        Sha256 h;
        h.update(ByteView(data).first(split));
        Sha256 fork = h.clone();
        h.update(ByteView(data).subspan(split));
        EXPECT_EQ(h.finish(), whole) << split;
        // The clone carries the prefix on independently of the original.
        fork.update(ByteView(data).subspan(split));
        EXPECT_EQ(fork.finish(), whole) << split;
    }
    Sha256 reused;
    reused.update(as_bytes("x"));
    (void)reused.finish();
    reused.update(as_bytes("abc"));
    EXPECT_EQ(reused.finish(), sha256(as_bytes("abc")));
}

TEST(Hash, HmacOtherHashes) {
    Bytes long_key(100);
    for (std::size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<uint8_t>(i);
    struct Case {
        Bytes key;
        std::string_view blake2s;
    } cases[] = {
        {{}, "f554efeb008374f662cd8d68393684ebf3b320a007115fa948a345c16b4fe8b3"},
        {to_bytes("key"), "f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0"},
        {long_key, "62bc55ee982e83e9f80ff756c037bac835c4201c91817685b52396da1482a6e4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(hmac_blake2s(c.key, as_bytes(kFox)).view()), c.blake2s);
    }
    EXPECT_EQ(to_hex(hmac_sha256({}, {}).view()),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(to_hex(hmac_sha512({}, {}).view()),
              "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac673"
              "0c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47");
    EXPECT_EQ(to_hex(hmac_sha512(as_bytes("key"), as_bytes(kFox)).view()),
              "b42af09057bac1e2d41708e48a902e09b5ff7f12ab428a4fe86653c73dd248fb"
              "82f948a549f7b791a5b41915ee4d1ec3935357e4e2317250d0372afa2ebeeb3a");
}

// Every case of the HMAC-SHA-256 vector file; truncated tags go through the verifier.
TEST(Hash, HmacSha256VectorFile) {
    auto doc = velmora::testing::read_json("wycheproof/hmac_sha256_test.json");
    int count = 0;
    for (const auto& group : doc["testGroups"]) {
        std::size_t tag_bytes = group["tagSize"].get<std::size_t>() / 8;
        for (const auto& t : group["tests"]) {
            ++count;
            SCOPED_TRACE(t["tcId"].get<int>());
            Bytes key = hex(t["key"].get<std::string>());
            Bytes msg = hex(t["msg"].get<std::string>());
            Bytes tag = hex(t["tag"].get<std::string>());
            ASSERT_EQ(tag.size(), tag_bytes);
            bool valid = t["result"] == "valid";
            EXPECT_EQ(hmac_sha256_verify(key, msg, tag), valid);
            if (valid) {
                EXPECT_EQ(to_hex(hmac_sha256(key, msg).view().first(tag_bytes)), to_hex(tag));
            }
        }
    }
    EXPECT_EQ(count, doc["numberOfTests"].get<int>());
}

TEST(Hash, HmacVerifyRefusesEmptyAndOverlongTags) {
    auto mac = hmac_sha256(as_bytes("k"), as_bytes("m"));
    Bytes overlong = concat({mac.view(), ByteView(mac.view()).first(1)});
    EXPECT_TRUE(hmac_sha256_verify(as_bytes("k"), as_bytes("m"), mac.view()));
    EXPECT_TRUE(hmac_sha256_verify(as_bytes("k"), as_bytes("m"), mac.view().first(1)));
    EXPECT_FALSE(hmac_sha256_verify(as_bytes("k"), as_bytes("m"), {}));
    EXPECT_FALSE(hmac_sha256_verify(as_bytes("k"), as_bytes("m"), overlong));
}

}  // namespace
}  // namespace velmora::crypto
