#include "wire/dm_hello.h"

#include <gtest/gtest.h>

#include "testing/testdata.h"
#include "wire/signed.h"

namespace velmora::wire {
namespace {

struct Person {
    crypto::Ed25519KeyPair identity = crypto::ed25519_generate();
    crypto::Ed25519KeyPair slot = crypto::ed25519_generate();

    SlotCert cert(const ByteArray<32>& static_key, uint64_t epoch) const {
        SlotCert c;
        c.identity_key = identity.public_key;
        c.slot_key = slot.public_key;
        c.agreement_key = ByteArray<32>{0x33};
        c.static_key = static_key;
        c.epoch = epoch;
        auto msg = slot_cert_message(c);
        c.identity_signature = sign_domain(identity, SignDomain::SlotCert, msg);
        c.possession_signature = sign_domain(slot, SignDomain::SlotPossession, msg);
        return c;
    }
    DmHello hello(const ByteArray<32>& static_key, std::optional<SlotCert> c = std::nullopt) const {
        DmHello h;
        h.identity_key = identity.public_key;
        h.record.static_key = static_key;
        h.record.signature = sign_domain(identity, SignDomain::DmStatic, static_key);
        h.slot_cert = std::move(c);
        return h;
    }
};

TEST(DmHello, EdgeTable) {
    Person p;
    ByteArray<32> old_static{1}, new_static{2};
    ContactBinding held;
    held.state = 0;
    held.held = p.hello(old_static).record;
    held.held_epoch = 5;
    ContactBinding vouched = held;
    vouched.state = 1;
    vouched.vouched_static = new_static;
    ContactBinding nothing;
    ContactBinding max = held;
    max.held_epoch = UINT64_MAX;
    ContactBinding max_vouched = vouched;
    max_vouched.held_epoch = UINT64_MAX;

    struct Case {
        const char* what;
        const ContactBinding& binding;
        DmHello hello;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"first contact, no cert", nothing, p.hello(new_static), 0},
        {"first contact, cert 1024", nothing, p.hello(new_static, p.cert(new_static, 1024)), 1024},
        {"first contact, cert 1025", nothing, p.hello(new_static, p.cert(new_static, 1025)),
         std::nullopt},
        {"unchanged, no cert", held, p.hello(old_static), 5},
        {"changed, no cert", held, p.hello(new_static), std::nullopt},
        {"changed, cert 6", held, p.hello(new_static, p.cert(new_static, 6)), 6},
        {"changed, cert 5, vouched", vouched, p.hello(new_static, p.cert(new_static, 5)), 5},
        {"changed, cert 5, state 0", held, p.hello(new_static, p.cert(new_static, 5)),
         std::nullopt},
        {"unchanged, cert 3", held, p.hello(old_static, p.cert(old_static, 3)), 5},
        {"changed, cert 1029", held, p.hello(new_static, p.cert(new_static, 1029)), 1029},
        {"changed, cert 1030", held, p.hello(new_static, p.cert(new_static, 1030)), std::nullopt},
        {"held max, changed: stale", max, p.hello(new_static, p.cert(new_static, UINT64_MAX)),
         std::nullopt},
        {"held max vouched, no bound", max_vouched,
         p.hello(new_static, p.cert(new_static, UINT64_MAX)), UINT64_MAX},
        {"held max, unchanged", max, p.hello(old_static, p.cert(old_static, 7)), UINT64_MAX},
    };
    for (const auto& c : cases) {
        auto r = dm_hello_check(c.hello, c.binding);
        if (c.want) {
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(*r, *c.want) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), DmError::IdentityBinding) << c.what;
        }
    }
}

TEST(DmHello, CertificatesMustBeThisPersonsAndThisStatic) {
    Person p, other;
    ByteArray<32> old_static{1}, new_static{2};
    ContactBinding held;
    held.state = 0;
    held.held = p.hello(old_static).record;
    held.held_epoch = 5;
    EXPECT_FALSE(dm_hello_check(p.hello(new_static, p.cert(ByteArray<32>{3}, 6)), held));
    EXPECT_FALSE(dm_hello_check(p.hello(new_static, other.cert(new_static, 6)), held));
    auto swapped = p.cert(new_static, 6);
    std::swap(swapped.identity_signature, swapped.possession_signature);
    EXPECT_FALSE(dm_hello_check(p.hello(new_static, swapped), held));
    auto raised = p.cert(new_static, 6);
    raised.epoch = 7;
    EXPECT_FALSE(dm_hello_check(p.hello(new_static, raised), held));
    EXPECT_TRUE(dm_hello_check(p.hello(new_static, p.cert(new_static, 6)), held));
}

TEST(DmX25519Test, Rfc7748AndWycheproofVectors) {
    auto doc = velmora::testing::read_json("wycheproof/x25519_test.json");
    std::size_t count = 0;
    for (const auto& group : doc["testGroups"])
        for (const auto& t : group["tests"]) {
            Bytes priv = velmora::testing::hex(t["private"].get<std::string>());
            Bytes pub = velmora::testing::hex(t["public"].get<std::string>());
            Bytes shared = velmora::testing::hex(t["shared"].get<std::string>());
            if (pub.size() != 32) continue;
            DmX25519 dh;
            ASSERT_TRUE(dh.dm_x25519_set(priv));
            ByteArray<32> out{};
            bool zero = std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; });
            bool ok = dh.dm_x25519_dh(pub, out);
            EXPECT_EQ(ok, !zero) << t["tcId"];
            if (ok) {
                EXPECT_EQ(Bytes(out.begin(), out.end()), shared) << t["tcId"];
            }
            ++count;
        }
    EXPECT_GT(count, 500u);

    // RFC 7748 section 5.2, iterated from k = u = 9.
    ByteArray<32> k{9}, u{9};
    for (int i = 1; i <= 1000; ++i) {
        DmX25519 dh;
        ASSERT_TRUE(dh.dm_x25519_set(k));
        ByteArray<32> r{};
        ASSERT_TRUE(dh.dm_x25519_dh(u, r));
        u = k;
        k = r;
        if (i == 1) {
            EXPECT_EQ(to_hex(k),
                      "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(DmX25519Test, KeyLengthsAndSmallOrderPeers) {
    DmX25519 dh;
    EXPECT_FALSE(dh.dm_x25519_set(Bytes(31, 1)));
    ASSERT_TRUE(dh.dm_x25519_set(Bytes(32, 7)));
    DmX25519 peer;
    ASSERT_TRUE(peer.dm_x25519_set(Bytes(32, 8)));
    ByteArray<32> a{}, b{};
    Bytes long_key(peer.public_key().begin(), peer.public_key().end());
    long_key.push_back(0xee);
    ASSERT_TRUE(dh.dm_x25519_dh(long_key, a));
    ASSERT_TRUE(peer.dm_x25519_dh(dh.public_key(), b));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(dh.dm_x25519_dh(ByteView(long_key).first(31), a));
    EXPECT_FALSE(dh.dm_x25519_dh(Bytes(32, 0), a));
    ByteArray<32> one{1};
    EXPECT_FALSE(dh.dm_x25519_dh(one, a));
    noise::PrivateKey sk(Bytes(32, 7));
    EXPECT_EQ(dh.public_key(sk), dh.public_key());
    EXPECT_EQ(dh.dh(sk, noise::PublicKey{}).error(), noise::NoiseError::DhFailed);
}

}  // namespace
}  // namespace velmora::wire
