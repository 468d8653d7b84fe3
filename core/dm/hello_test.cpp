#include "core/dm/hello.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/dm/kem.h"
#include "core/dm/test_support.h"
#include "wire/signed.h"

namespace velmora::dm {
namespace {

using test::run32;

struct Ghost {
    crypto::Ed25519KeyPair key;
    Id32 id;
};

Ghost ghost(uint8_t seed) {
    Ghost g{crypto::ed25519_from_seed(run32(seed)), {}};
    g.id = Id32::from(g.key.public_key);
    return g;
}

DmStatic signed_static(const Ghost& g, const ByteArray<32>& static_key) {
    return DmStatic{static_key, wire::sign_domain(g.key, wire::SignDomain::DmStatic, static_key)};
}

Hello sample(const Ghost& g, const ByteArray<32>& static_key) {
    Hello h;
    h.ghost = g.id;
    h.static_binding = signed_static(g, static_key);
    h.name = "Ana";
    return h;
}

wire::BlobRef picture(uint64_t size) {
    wire::BlobRef p;
    p.id = Id32::from(run32(0x90).view());
    p.size = size;
    return p;
}

TEST(HelloForms, PlainProfileAndHybridLayouts) {
    Ghost g = ghost(1);
    Hello h = sample(g, run32(0x30).array());
    Bytes plain = encode_hello(h).value();
    Bytes head = concat({g.id, run32(0x30).view(), h.static_binding.signature});
    Bytes expect_plain = concat({head, Bytes{1, 3, 'A', 'n', 'a', 0, 0}});
    EXPECT_EQ(test::hex(plain), test::hex(expect_plain)) << "no trailing 0 for an absent profile";

    h.profile = picture(100);
    Bytes with_profile = encode_hello(h).value();
    EXPECT_EQ(test::hex(with_profile),
              test::hex(concat({expect_plain, Bytes{1}, encode(*h.profile)})));

    KemKeyPair kp = generate_kem_keypair(*std::make_shared<test::ScriptedRandom>(2));
    Bytes hybrid = encode_hello_hybrid(h, KemOffer{kp.encaps_key}).value();
    EXPECT_EQ(test::hex(hybrid), test::hex(concat({expect_plain, Bytes{1}, encode(*h.profile),
                                                   Bytes{0, 0xa0, 0x09}, kp.encaps_key})));
    h.profile.reset();
    Bytes hybrid_no_profile = encode_hello_hybrid(h, KemAnswer{Bytes(1088, 4), {}}).value();
    EXPECT_EQ(hybrid_no_profile[expect_plain.size()], 0);

    for (const Bytes* form : {&plain, &with_profile, &hybrid, &hybrid_no_profile}) {
        auto d = decode_hello(*form);
        ASSERT_TRUE(d);
        Bytes again = d->hybrid ? encode_hello_hybrid(d->hello, *d->hybrid).value()
                                : encode_hello(d->hello).value();
        EXPECT_EQ(again, *form);
    }
    auto d = decode_hello(hybrid_no_profile);
    EXPECT_FALSE(d->hello.profile) << "a hybrid payload whose profile byte is 0";
    EXPECT_TRUE(std::holds_alternative<KemAnswer>(*d->hybrid));
    EXPECT_EQ(decode_hello_strict(hybrid).error(), DmError(DmErrorKind::Malformed));
    EXPECT_TRUE(decode_hello_strict(with_profile));
}

TEST(HelloForms, HostileInputIsMalformed) {
    Ghost g = ghost(1);
    Hello h = sample(g, run32(0x30).array());
    h.slot_cert = wire::SlotCert{};
    std::vector<Bytes> forms = {encode_hello(h).value()};
    h.profile = picture(5);
    forms.push_back(encode_hello(h).value());
    forms.push_back(encode_hello_hybrid(h, KemOffer{Bytes(1184, 1)}).value());
    forms.push_back(encode_hello_hybrid(h, KemAnswer{Bytes(1088, 2), {}}).value());
    // A longer form begins with the shorter ones of the same hello (the plain form, then the
    // profile form): those two prefixes are hellos themselves; every other prefix is refused.
    const std::size_t plain_len = forms[0].size(), profile_len = forms[1].size();
    for (const Bytes& f : forms) {
        for (std::size_t n = 0; n < f.size(); ++n) {
            auto d = decode_hello(ByteView(f).first(n));
            if (n == plain_len || (n == profile_len && f[plain_len] == 1)) {
                EXPECT_TRUE(d && !d->hybrid) << n;
                continue;
            }
            ASSERT_FALSE(d) << n;
            ASSERT_EQ(d.error(), DmError(DmErrorKind::Malformed)) << n;
        }
        Bytes longer = f;
        longer.push_back(0);
        EXPECT_EQ(decode_hello(longer).error(), DmError(DmErrorKind::Malformed));
    }
    for (std::size_t len : {1183u, 1185u}) {
        Bytes bad = encode_hello_hybrid(h, KemOffer{Bytes(len, 1)}).value();
        EXPECT_EQ(decode_hello(bad).error(), DmError(DmErrorKind::Malformed)) << len;
    }
    Bytes wrong_answer = encode_hello_hybrid(h, KemAnswer{Bytes(1087, 1), {}}).value();
    EXPECT_EQ(decode_hello(wrong_answer).error(), DmError(DmErrorKind::Malformed));
    Bytes bad_reset = forms[0];
    bad_reset.back() = 2;
    EXPECT_EQ(decode_hello(bad_reset).error(), DmError(DmErrorKind::Malformed));
    Bytes huge_name =
        concat({ByteView(forms[0]).first(128), Bytes{1, 0xff, 0xff, 0xff, 0xff, 0x0f}});
    EXPECT_EQ(decode_hello(huge_name).error(), DmError(DmErrorKind::Malformed));
    Hello bad_text = sample(g, run32(0x30).array());
    bad_text.name = std::string("\xff");
    EXPECT_EQ(encode_hello(bad_text).error(), DmError(DmErrorKind::Malformed));
}

class TestView final : public HelloCheckView {
  public:
    Id32 own;
    std::set<Id32> blocked_set;
    std::map<Id32, PeerFacts> peers;
    std::map<Id32, SlotEpochEntry> slots;
    const Id32& own_ghost() const override { return own; }
    bool blocked(const Id32& g) const override { return blocked_set.contains(g); }
    std::optional<PeerFacts> peer(const Id32& g) const override {
        auto it = peers.find(g);
        if (it == peers.end()) return std::nullopt;
        return it->second;
    }
    std::optional<SlotEpochEntry> slot_epoch(const Id32& g) const override {
        auto it = slots.find(g);
        if (it == slots.end()) return std::nullopt;
        return it->second;
    }
};

TEST(HelloVerification, EdgeTable) {
    Ghost me = ghost(1), a = ghost(2), b = ghost(3);
    const ByteArray<32> st = run32(0x30).array(), other = run32(0x31).array();
    struct Case {
        const char* what;
        Hello hello;
        std::optional<ByteArray<32>> remote;
        std::optional<Id32> expected;
        std::optional<Id32> bound;
        uint64_t seq;
        std::function<void(TestView&)> setup;
        std::optional<DmErrorKind> error;  // none: accepted
    };
    auto with = [&](auto change) {
        Hello h = sample(a, st);
        change(h);
        return h;
    };
    auto none = [](TestView&) {};
    auto accepted = [&](TestView& v) {
        v.peers[a.id] = PeerFacts{DmAdmission::Accepted, 0, signed_static(a, st)};
    };
    const Case cases[] = {
        {"accepted", sample(a, st), st, std::nullopt, std::nullopt, 1, none, std::nullopt},
        {"no remote static", sample(a, st), std::nullopt, std::nullopt, std::nullopt, 1, none,
         DmErrorKind::IdentityBinding},
        {"signed static differs from Noise's", sample(a, st), other, std::nullopt, std::nullopt, 1,
         accepted, DmErrorKind::IdentityBinding},
        {"signature by another Ghost", with([&](Hello& h) { h.ghost = b.id; }), st, std::nullopt,
         std::nullopt, 1, none, DmErrorKind::IdentityBinding},
        {"expected identity differs", sample(a, st), st, b.id, std::nullopt, 1, none,
         DmErrorKind::IdentityBinding},
        {"expected identity matches", sample(a, st), st, a.id, std::nullopt, 1, accepted,
         std::nullopt},
        {"changed static without a slot cert", sample(a, st), st, std::nullopt, std::nullopt, 1,
         [&](TestView& v) {
             v.peers[a.id] = PeerFacts{DmAdmission::Accepted, 0, signed_static(a, other)};
         },
         DmErrorKind::IdentityBinding},
        {"picture of 65,536 bytes", with([&](Hello& h) { h.profile = picture(65536); }), st,
         std::nullopt, std::nullopt, 1, none, std::nullopt},
        {"picture of 65,537 bytes", with([&](Hello& h) { h.profile = picture(65537); }), st,
         std::nullopt, std::nullopt, 1, none, DmErrorKind::AvatarTooLarge},
        {"bound to another Ghost", sample(a, st), st, std::nullopt, b.id, 1, none,
         DmErrorKind::IdentityBinding},
        {"bound to this Ghost", sample(a, st), st, std::nullopt, a.id, 1, none, std::nullopt},
        {"own Ghost", sample(me, st), st, std::nullopt, std::nullopt, 1, none,
         DmErrorKind::NotAllowed},
        {"blocked set", sample(a, st), st, std::nullopt, std::nullopt, 1,
         [&](TestView& v) { v.blocked_set.insert(a.id); }, DmErrorKind::Blocked},
        {"blocked admission", sample(a, st), st, std::nullopt, std::nullopt, 1,
         [&](TestView& v) {
             v.peers[a.id] = PeerFacts{DmAdmission::Blocked, 0, signed_static(a, st)};
         },
         DmErrorKind::Blocked},
        {"declined at its seq", sample(a, st), st, std::nullopt, std::nullopt, 10,
         [&](TestView& v) {
             v.peers[a.id] = PeerFacts{DmAdmission::Declined, 10, signed_static(a, st)};
         },
         DmErrorKind::NotAllowed},
        {"declined before a later step", sample(a, st), st, std::nullopt, std::nullopt, 11,
         [&](TestView& v) {
             v.peers[a.id] = PeerFacts{DmAdmission::Declined, 10, signed_static(a, st)};
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestView v;
        v.own = me.id;
        c.setup(v);
        Bytes payload = encode_hello(c.hello).value();
        auto r = read_peer_hello(v, payload, c.remote, c.expected, c.bound, c.seq);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, *c.error) << to_text(r.error());
        } else {
            ASSERT_TRUE(r) << to_text(r.error());
            EXPECT_EQ(r->hello, c.hello);
        }
    }
    TestView v;
    v.own = me.id;
    Bytes longer = encode_hello(sample(a, st)).value();
    longer.push_back(0);
    EXPECT_EQ(read_peer_hello(v, longer, st, std::nullopt, std::nullopt, 1).error().kind,
              DmErrorKind::Malformed);
}

}  // namespace
}  // namespace velmora::dm
