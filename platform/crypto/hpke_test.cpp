#include "platform/crypto/hpke.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "testing/testdata.h"

namespace velmora::crypto {

struct HpkeContextTestAccess {
    static Bytes key(const HpkeContext& c) { return to_bytes(view(c.key_)); }
    // An export-only context has no key and no nonce.
    static Bytes base_nonce(const HpkeContext& c) {
        return c.key_.empty() ? Bytes{} : to_bytes(c.base_nonce_.view());
    }
    static Bytes exporter_secret(const HpkeContext& c) {
        return to_bytes(c.exporter_secret_.view());
    }
    static Bytes nonce(const HpkeContext& c) { return to_bytes(*c.next_nonce()); }
    static void set_sequence(HpkeContext& c, uint64_t seq) { c.seq_ = seq; }
};

namespace {

using Access = HpkeContextTestAccess;

Bytes h(const nlohmann::json& j) {
    return testing::hex(j.get<std::string>());
}
Bytes b(const SecretBytes& s) {
    return to_bytes(view(s));
}
Bytes b(ByteView v) {
    return to_bytes(v);
}

X25519KeyPair key_pair(uint8_t fill) {
    return hpke_derive_key_pair(Bytes(32, fill));
}

PrimitiveResult<HpkeSender> setup_s(HpkeMode mode, HpkeAead aead, const X25519Public& pk_r,
                                    ByteView info, ByteView psk, ByteView psk_id,
                                    const X25519KeyPair& sender, const X25519KeyPair& eph) {
    switch (mode) {
        case HpkeMode::Base:
            return hpke_setup_base_s(aead, pk_r, info, eph);
        case HpkeMode::Psk:
            return hpke_setup_psk_s(aead, pk_r, info, psk, psk_id, eph);
        case HpkeMode::Auth:
            return hpke_setup_auth_s(aead, pk_r, info, sender, eph);
        case HpkeMode::AuthPsk:
            return hpke_setup_auth_psk_s(aead, pk_r, info, psk, psk_id, sender, eph);
    }
    return std::unexpected(PrimitiveError::Internal);
}

PrimitiveResult<HpkeContext> setup_r(HpkeMode mode, HpkeAead aead, ByteView enc,
                                     const X25519Secret& sk_r, ByteView info, ByteView psk,
                                     ByteView psk_id, const X25519Public& pk_s) {
    switch (mode) {
        case HpkeMode::Base:
            return hpke_setup_base_r(aead, enc, sk_r, info);
        case HpkeMode::Psk:
            return hpke_setup_psk_r(aead, enc, sk_r, info, psk, psk_id);
        case HpkeMode::Auth:
            return hpke_setup_auth_r(aead, enc, sk_r, info, pk_s);
        case HpkeMode::AuthPsk:
            return hpke_setup_auth_psk_r(aead, enc, sk_r, info, psk, psk_id, pk_s);
    }
    return std::unexpected(PrimitiveError::Internal);
}

// Every X25519 case of the RFC's appendix: key derivation, encapsulation, the key schedule, every
// encryption (the sender seals it, the receiver opens it, in sequence) and every export, on both
// sides.
TEST(Hpke, Rfc9180X25519Vectors) {
    const auto file = testing::read_json("hpke/rfc9180-appendix-a.json");
    std::map<int, int> cases_per_aead;
    int encryptions = 0, exports = 0;
    for (const auto& v : file) {
        if (v["kem_id"] != 32) continue;
        ASSERT_EQ(v["kdf_id"], 1);
        const auto mode = static_cast<HpkeMode>(v["mode"].get<int>());
        const auto aead = static_cast<HpkeAead>(v["aead_id"].get<int>());
        SCOPED_TRACE(v["suite_name"].get<std::string>() + " mode " +
                     std::to_string(v["mode"].get<int>()));
        ++cases_per_aead[v["aead_id"].get<int>()];

        auto eph = hpke_derive_key_pair(h(v["ikmE"]));
        auto rcp = hpke_derive_key_pair(h(v["ikmR"]));
        EXPECT_EQ(b(eph.secret.view()), h(v["skEm"]));
        EXPECT_EQ(b(eph.public_key), h(v["pkEm"]));
        EXPECT_EQ(b(rcp.secret.view()), h(v["skRm"]));
        EXPECT_EQ(b(rcp.public_key), h(v["pkRm"]));
        X25519KeyPair snd;
        if (v.contains("ikmS")) {
            snd = hpke_derive_key_pair(h(v["ikmS"]));
            EXPECT_EQ(b(snd.secret.view()), h(v["skSm"]));
            EXPECT_EQ(b(snd.public_key), h(v["pkSm"]));
        }
        const Bytes info = h(v["info"]);
        const Bytes psk = v.contains("psk") ? h(v["psk"]) : Bytes{};
        const Bytes psk_id = v.contains("psk_id") ? h(v["psk_id"]) : Bytes{};

        auto sender = setup_s(mode, aead, rcp.public_key, info, psk, psk_id, snd, eph);
        ASSERT_TRUE(sender);
        EXPECT_EQ(b(sender->enc), h(v["enc"]));
        auto receiver =
            setup_r(mode, aead, sender->enc, rcp.secret, info, psk, psk_id, snd.public_key);
        ASSERT_TRUE(receiver);
        for (const HpkeContext* c : {&sender->context, &*receiver}) {
            EXPECT_EQ(Access::key(*c), h(v["key"]));
            EXPECT_EQ(Access::base_nonce(*c), h(v["base_nonce"]));
            EXPECT_EQ(Access::exporter_secret(*c), h(v["exporter_secret"]));
        }

        std::map<uint64_t, nlohmann::json> by_seq;
        for (const auto& e : v["encryptions"]) by_seq[e["sequence_number"].get<uint64_t>()] = e;
        const uint64_t last = by_seq.empty() ? 0 : by_seq.rbegin()->first;
        for (uint64_t seq = 0; !by_seq.empty() && seq <= last; ++seq) {
            ASSERT_EQ(sender->context.sequence(), seq);
            auto it = by_seq.find(seq);
            // Between the listed sequence numbers both sides still exchange a message each.
            const Bytes aad = it != by_seq.end() ? h(it->second["aad"]) : Bytes{};
            const Bytes pt = it != by_seq.end() ? h(it->second["pt"]) : Bytes{};
            if (it != by_seq.end()) {
                EXPECT_EQ(Access::nonce(sender->context), h(it->second["nonce"]));
            }
            auto ct = sender->context.seal(aad, pt);
            ASSERT_TRUE(ct);
            if (it != by_seq.end()) {
                EXPECT_EQ(*ct, h(it->second["ct"]));
                ++encryptions;
            }
            auto opened = receiver->open(aad, *ct);
            ASSERT_TRUE(opened);
            EXPECT_EQ(b(*opened), pt);
        }
        for (const auto& e : v["exports"]) {
            const Bytes ctx = h(e["exporter_context"]);
            const auto len = e["L"].get<std::size_t>();
            auto s = sender->context.export_secret(ctx, len);
            auto r = receiver->export_secret(ctx, len);
            ASSERT_TRUE(s && r);
            EXPECT_EQ(b(*s), h(e["exported_value"]));
            EXPECT_EQ(b(*r), h(e["exported_value"]));
            ++exports;
        }
    }
    // Four modes for each of AES-128-GCM, ChaCha20-Poly1305 and export-only.
    EXPECT_EQ(cases_per_aead, (std::map<int, int>{{1, 4}, {3, 4}, {0xFFFF, 4}}));
    EXPECT_EQ(encryptions, 8 * 6);
    EXPECT_EQ(exports, 12 * 3);
}

TEST(Hpke, TwoPartiesTalkInEveryModeAndAead) {
    const auto recipient = key_pair(1), sender_static = key_pair(2);
    const Bytes info = to_bytes("velmora test info"), psk(32, 0x77), psk_id = to_bytes("id");
    for (auto aead : {HpkeAead::Aes128Gcm, HpkeAead::ChaCha20Poly1305}) {
        for (auto mode : {HpkeMode::Base, HpkeMode::Psk, HpkeMode::Auth, HpkeMode::AuthPsk}) {
            const auto eph = key_pair(3);
            auto s =
                setup_s(mode, aead, recipient.public_key, info, psk, psk_id, sender_static, eph);
            ASSERT_TRUE(s);
            auto r = setup_r(mode, aead, s->enc, recipient.secret, info, psk, psk_id,
                             sender_static.public_key);
            ASSERT_TRUE(r);
            for (int i = 0; i < 5; ++i) {
                const Bytes pt(static_cast<std::size_t>(i * 7), static_cast<uint8_t>(i));
                auto ct = s->context.seal(to_bytes("aad"), pt);
                ASSERT_TRUE(ct);
                auto opened = r->open(to_bytes("aad"), *ct);
                ASSERT_TRUE(opened);
                EXPECT_EQ(b(*opened), pt);
            }
            EXPECT_EQ(b(*s->context.export_secret(to_bytes("x"), 100)),
                      b(*r->export_secret(to_bytes("x"), 100)));
            // A receiver that names another sender, or holds another key, gets another context.
            if (mode == HpkeMode::Auth || mode == HpkeMode::AuthPsk) {
                auto wrong = setup_r(mode, aead, s->enc, recipient.secret, info, psk, psk_id,
                                     key_pair(9).public_key);
                ASSERT_TRUE(wrong);
                EXPECT_NE(b(*wrong->export_secret({}, 32)), b(*r->export_secret({}, 32)));
            }
            auto other = setup_r(mode, aead, s->enc, key_pair(8).secret, info, psk, psk_id,
                                 sender_static.public_key);
            ASSERT_TRUE(other);
            EXPECT_NE(b(*other->export_secret({}, 32)), b(*r->export_secret({}, 32)));
        }
    }
}

TEST(Hpke, SingleShotBaseSealOpenAndExport) {
    const auto recipient = key_pair(4);
    auto sealed = hpke_seal_base(HpkeAead::Aes128Gcm, recipient.public_key, to_bytes("info"),
                                 to_bytes("aad"), to_bytes("hello"), key_pair(5));
    ASSERT_TRUE(sealed);
    auto opened = hpke_open_base(HpkeAead::Aes128Gcm, sealed->enc, recipient.secret,
                                 to_bytes("info"), to_bytes("aad"), sealed->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_EQ(b(*opened), to_bytes("hello"));
    EXPECT_EQ(hpke_open_base(HpkeAead::Aes128Gcm, sealed->enc, recipient.secret,
                             to_bytes("other info"), to_bytes("aad"), sealed->ciphertext)
                  .error(),
              PrimitiveError::AuthFailed);

    auto s = hpke_setup_base_s(HpkeAead::ExportOnly, recipient.public_key, {}, key_pair(6));
    ASSERT_TRUE(s);
    auto exported = hpke_receive_export_base(HpkeAead::ExportOnly, s->enc, recipient.secret, {},
                                             to_bytes("ctx"), 8160);
    ASSERT_TRUE(exported);
    EXPECT_EQ(b(*exported), b(*s->context.export_secret(to_bytes("ctx"), 8160)));
}

// A receiver refuses a wrong aad, a tampered, cut or reordered ciphertext, and stays where it was:
// the next genuine message still opens.
TEST(Hpke, FailedOpenDoesNotAdvance) {
    const auto recipient = key_pair(1);
    auto s = hpke_setup_base_s(HpkeAead::ChaCha20Poly1305, recipient.public_key, {}, key_pair(2));
    ASSERT_TRUE(s);
    auto r = hpke_setup_base_r(HpkeAead::ChaCha20Poly1305, s->enc, recipient.secret, {});
    ASSERT_TRUE(r);
    const Bytes ct0 = *s->context.seal(to_bytes("a"), to_bytes("first"));
    const Bytes ct1 = *s->context.seal(to_bytes("a"), to_bytes("second"));
    Bytes flipped = ct0;
    flipped[2] ^= 1;
    Bytes tag_flipped = ct0;
    tag_flipped.back() ^= 0x80;
    const std::vector<std::pair<Bytes, Bytes>> bad = {
        {to_bytes("b"), ct0},
        {to_bytes("a"), flipped},
        {to_bytes("a"), tag_flipped},
        {to_bytes("a"), Bytes(ct0.begin(), ct0.end() - 1)},
        {to_bytes("a"), Bytes(ct0.begin(), ct0.begin() + 15)},
        {to_bytes("a"), {}},
        {to_bytes("a"), concat({ct0, Bytes{0}})},
        {to_bytes("a"), ct1},
    };
    for (const auto& [aad, ct] : bad) {
        EXPECT_FALSE(r->open(aad, ct));
        EXPECT_EQ(r->sequence(), 0u);
    }
    EXPECT_EQ(b(*r->open(to_bytes("a"), ct0)), to_bytes("first"));
    EXPECT_FALSE(r->open(to_bytes("a"), ct0));  // a replay is the wrong sequence number
    EXPECT_EQ(b(*r->open(to_bytes("a"), ct1)), to_bytes("second"));
    EXPECT_EQ(r->sequence(), 2u);
}

TEST(Hpke, SequenceNumbersRunOutCleanly) {
    const auto recipient = key_pair(1);
    auto s = hpke_setup_base_s(HpkeAead::Aes128Gcm, recipient.public_key, {}, key_pair(2));
    auto r = hpke_setup_base_r(HpkeAead::Aes128Gcm, s->enc, recipient.secret, {});
    ASSERT_TRUE(s && r);
    const uint64_t last = std::numeric_limits<uint64_t>::max() - 1;
    Access::set_sequence(s->context, last);
    Access::set_sequence(*r, last);
    auto ct = s->context.seal({}, to_bytes("last"));
    ASSERT_TRUE(ct);
    EXPECT_EQ(s->context.seal({}, to_bytes("one too many")).error(), PrimitiveError::TooLong);
    EXPECT_EQ(b(*r->open({}, *ct)), to_bytes("last"));
    EXPECT_EQ(r->open({}, *ct).error(), PrimitiveError::TooLong);
}

TEST(Hpke, RefusesInputsTheModeDoesNotTake) {
    const auto recipient = key_pair(1), eph = key_pair(2), snd = key_pair(3);
    const auto aead = HpkeAead::Aes128Gcm;
    const Bytes psk(32, 1), id = to_bytes("id");
    EXPECT_EQ(hpke_setup_psk_s(aead, recipient.public_key, {}, {}, {}, eph).error(),
              PrimitiveError::BadLength);
    EXPECT_EQ(hpke_setup_psk_s(aead, recipient.public_key, {}, psk, {}, eph).error(),
              PrimitiveError::BadLength);
    EXPECT_EQ(
        hpke_setup_auth_psk_r(aead, eph.public_key, recipient.secret, {}, {}, id, snd.public_key)
            .error(),
        PrimitiveError::BadLength);

    auto s = hpke_setup_base_s(aead, recipient.public_key, {}, eph);
    ASSERT_TRUE(s);
    for (std::size_t n : {0u, 31u, 33u}) {
        EXPECT_EQ(hpke_setup_base_r(aead, Bytes(n, 9), recipient.secret, {}).error(),
                  PrimitiveError::BadLength);
    }
    // A low-order ephemeral key gives an all-zero Diffie-Hellman value.
    EXPECT_EQ(hpke_setup_base_r(aead, Bytes(32, 0), recipient.secret, {}).error(),
              PrimitiveError::ZeroSharedSecret);
    EXPECT_EQ(hpke_setup_base_s(aead, X25519Public{}, {}, eph).error(),
              PrimitiveError::ZeroSharedSecret);

    auto r = hpke_setup_base_r(aead, s->enc, recipient.secret, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seal({}, to_bytes("x")).error(), PrimitiveError::BadLength);
    EXPECT_EQ(s->context.open({}, *s->context.seal({}, {})).error(), PrimitiveError::BadLength);
    EXPECT_EQ(r->export_secret({}, kHpkeMaxExport + 1).error(), PrimitiveError::TooLong);

    auto e = hpke_setup_base_s(HpkeAead::ExportOnly, recipient.public_key, {}, eph);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->context.seal({}, to_bytes("x")).error(), PrimitiveError::BadLength);
}

}  // namespace
}  // namespace velmora::crypto
