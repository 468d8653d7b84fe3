#include "wire/rendezvous.h"

#include <gtest/gtest.h>

#include "platform/crypto/aead.h"

namespace velmora::wire {
namespace {

Secret<32> secret(uint8_t b) {
    return Secret<32>(ByteArray<32>{b, 1, 2});
}
ByteArray<24> nonce{9, 9};

RendezvousBlob blob_v1() {
    RendezvousBlob b;
    b.publisher_key = crypto::ed25519_generate().public_key;
    b.mapping = NatMapping::Adm;
    b.filtering = NatFiltering::Apdf;
    b.port_preserved = true;
    b.home_relay = 0x1122334455667788;
    b.flags = 2;
    b.valid_until = 900 * 11;
    return b;
}

// Seals a hand-made plaintext as a publisher would.
Bytes seal_raw(ScopeKind kind, const Secret<32>& s, uint64_t epoch, ByteView plain) {
    auto key = rendezvous_blob_key(kind, s);
    auto token = rendezvous_token(kind, s, epoch);
    Bytes aad(token.begin(), token.end());
    for (int i = 7; i >= 0; --i) aad.push_back(static_cast<uint8_t>(epoch >> (8 * i)));
    Bytes out(nonce.begin(), nonce.end());
    append(out, *crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, aad, plain));
    return out;
}

TEST(Rendezvous, SealAndOpenBothForms) {
    auto s = secret(1);
    auto token = rendezvous_token(ScopeKind::Group, s, 10);
    auto member = crypto::ed25519_generate();
    RendezvousBlob b = blob_v1();
    Bytes plain_sized = *seal_rendezvous_blob(ScopeKind::Contact, s, token, 10, b, nonce);
    EXPECT_EQ(plain_sized.size(), 91u);  // 51 bytes of plaintext
    b.proof = make_member_proof(s, member, 10, b.publisher_key);
    b.addresses = {SocketAddr::v4({10, 1, 1, 1}, 5), SocketAddr::v6({0x20}, 6)};
    auto sealed = seal_rendezvous_blob(ScopeKind::Group, s, token, 10, b, nonce);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 40u + 123 + 7 + 19);
    EXPECT_EQ(*open_rendezvous_blob(ScopeKind::Group, s, token, 10, *sealed), b);
    EXPECT_EQ(group_blob_member(
                  b, s, 10, {{crypto::ed25519_generate().public_key, {}}, {member.public_key, {}}}),
              std::optional<std::size_t>(1));
    EXPECT_EQ(group_blob_member(b, s, 11, {{member.public_key, {}}}), std::nullopt);
    EXPECT_EQ(group_blob_member(b, secret(2), 10, {{member.public_key, {}}}), std::nullopt);

    RendezvousBlob short_form;
    short_form.version = 2;
    short_form.publisher_key = b.publisher_key;
    short_form.valid_until = 1234;
    auto s2 = *seal_rendezvous_blob(ScopeKind::Group, s, token, 10, short_form, nonce);
    EXPECT_EQ(s2.size(), 40u + 37);
    EXPECT_EQ(*open_rendezvous_blob(ScopeKind::Group, s, token, 10, s2), short_form);
    EXPECT_EQ(
        seal_rendezvous_blob(ScopeKind::Contact, s, token, 10, short_form, nonce).error().kind,
        WireErrorKind::BadLength);
    EXPECT_EQ(open_rendezvous_blob(ScopeKind::DevicePair, s,
                                   rendezvous_token(ScopeKind::DevicePair, s, 10), 10,
                                   seal_raw(ScopeKind::DevicePair, s, 10, Bytes(37, 2)))
                  .error()
                  .kind,
              WireErrorKind::BadLength);
}

TEST(Rendezvous, SealRefusals) {
    auto s = secret(1);
    auto token = rendezvous_token(ScopeKind::Invitation, s, 1);
    RendezvousBlob b = blob_v1();
    b.addresses = {SocketAddr::v4({1}, 1)};
    EXPECT_EQ(seal_rendezvous_blob(ScopeKind::Invitation, s, token, 1, b, nonce).error().kind,
              WireErrorKind::BadLength);
    b.addresses.assign(5, SocketAddr::v4({1}, 1));
    EXPECT_EQ(seal_rendezvous_blob(ScopeKind::Group, s, token, 1, b, nonce).error().kind,
              WireErrorKind::BadLength);
    b.addresses.clear();
    b.proof = MemberProof{};
    EXPECT_EQ(seal_rendezvous_blob(ScopeKind::Cluster, s, token, 1, b, nonce).error().kind,
              WireErrorKind::BadLength);
}

TEST(Rendezvous, WriterSizesTextsAndBinding) {
    auto s = secret(4);
    auto token = rendezvous_token(ScopeKind::Group, s, 7);
    RendezvousBlob b = blob_v1();
    b.proof = MemberProof{};
    b.addresses.assign(4, SocketAddr::v6({0xFE, 0x80}, 443));
    auto full = seal_rendezvous_blob(ScopeKind::Group, s, token, 7, b, nonce);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 239u);  // 199 bytes of plaintext

    RendezvousBlob paired = blob_v1();
    paired.proof = MemberProof{};
    auto refused = seal_rendezvous_blob(ScopeKind::DevicePair, s, token, 7, paired, nonce);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_text(refused.error()), "bad length");

    // Neither the context nor the counter travels, yet a one-bit change of either fails the open.
    auto other_token = token;
    other_token[15] ^= 1;
    EXPECT_FALSE(open_rendezvous_blob(ScopeKind::Group, s, other_token, 7, *full));
    EXPECT_FALSE(open_rendezvous_blob(ScopeKind::Group, s, token, 7 ^ 1, *full));
    EXPECT_EQ(*open_rendezvous_blob(ScopeKind::Group, s, token, 7, *full), b);
}

TEST(Rendezvous, OpenRefusals) {
    auto s = secret(1);
    auto kind = ScopeKind::Group;
    auto open_plain = [&](Bytes p, ScopeKind k = ScopeKind::Group) {
        return open_rendezvous_blob(k, s, rendezvous_token(k, s, 3), 3, seal_raw(k, s, 3, p));
    };
    Bytes v1(51, 0);
    v1[0] = 1;
    EXPECT_TRUE(open_plain(v1));
    struct Case {
        const char* what;
        Bytes plain;
        WireError want;
        ScopeKind kind = ScopeKind::Group;
    };
    auto at = [&](std::size_t i, uint8_t v) {
        Bytes p = v1;
        p[i] = v;
        return p;
    };
    Bytes v2_36(36, 0), v2_38(38, 0);
    v2_36[0] = v2_38[0] = 2;
    Bytes with_addr = at(36, 1);
    with_addr.insert(with_addr.begin() + 37, {4, 1, 2, 3, 4, 0, 1});
    const Case cases[] = {
        {"v2 short", v2_36, {WireErrorKind::Truncated, 0, {}}},
        {"v2 long", v2_38, {WireErrorKind::BadLength, 0, {}}},
        {"version 3", at(0, 3), WireError::version(3)},
        {"proof byte 2", at(33, 2), WireError::unknown_type(2)},
        {"proof, cut", at(33, 1), {WireErrorKind::Truncated, 0, {}}},
        {"proof, not a group", at(33, 1), {WireErrorKind::BadLength, 0, {}}, ScopeKind::Contact},
        {"mapping 4", at(34, 4), WireError::unknown_type(4)},
        {"filtering 4", at(35, 4), WireError::unknown_type(4)},
        {"preserved 2", at(36, 2), WireError::unknown_type(2)},
        {"five addresses", at(37, 5), {WireErrorKind::BadLength, 0, {}}},
        {"address for a contact", with_addr, {WireErrorKind::BadLength, 0, {}}, ScopeKind::Contact},
        {"trailing", concat({v1, Bytes{0}}), {WireErrorKind::BadLength, 0, {}}},
        {"cut", Bytes(v1.begin(), v1.end() - 1), {WireErrorKind::Truncated, 0, {}}},
        {"33 bytes", Bytes(33, 1), {WireErrorKind::Truncated, 0, {}}},
    };
    for (const auto& c : cases) {
        auto r = open_plain(c.plain, c.kind);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
    Bytes flags = at(46, 0xff);
    EXPECT_EQ(open_plain(flags)->flags & 3, 3);

    auto token = rendezvous_token(kind, s, 3);
    Bytes sealed = seal_raw(kind, s, 3, v1);
    EXPECT_EQ(open_rendezvous_blob(kind, s, token, 3, Bytes(40, 0)).error().kind,
              WireErrorKind::Truncated);
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        Bytes bad = sealed;
        bad[i] ^= 0x10;
        EXPECT_EQ(open_rendezvous_blob(kind, s, token, 3, bad).error().kind, WireErrorKind::Decrypt)
            << i;
    }
    EXPECT_EQ(open_rendezvous_blob(kind, s, token, 4, sealed).error().kind, WireErrorKind::Decrypt);
    EXPECT_EQ(open_rendezvous_blob(kind, s, rendezvous_token(kind, s, 4), 3, sealed).error().kind,
              WireErrorKind::Decrypt);
    RendezvousBlob big = blob_v1();
    big.proof = MemberProof{};
    big.addresses.assign(4, SocketAddr::v6({1}, 1));
    EXPECT_EQ(seal_rendezvous_blob(kind, s, token, 3, big, nonce)->size(), 40u + 123 + 76);
}

TEST(Rendezvous, ValidUntil) {
    EXPECT_EQ(rendezvous_valid_until(10), 9900u);
    EXPECT_EQ(rendezvous_valid_until(4'772'184), 4'772'185u * 900);
    EXPECT_EQ(rendezvous_valid_until(4'772'185), std::nullopt);
    EXPECT_EQ(rendezvous_valid_until(UINT64_MAX), std::nullopt);
    EXPECT_EQ(debug_text(NatFiltering::Adf), "Adf");
}

TEST(Rendezvous, ProbeOffersMatchEveryScopeOfTheirNumber) {
    crypto::Ed25519Public own = crypto::ed25519_generate().public_key;
    std::vector<ProbeScope> scopes;
    scopes.push_back({7, ScopeKind::Contact, secret(1)});
    scopes.push_back({7, ScopeKind::Group, secret(2)});  // same 16-bit number
    scopes.push_back({8, ScopeKind::Cluster, secret(3)});
    const uint64_t epochs[] = {100, 101};
    Bytes entries = {1, 2, 3};
    auto offer_for = [&](const ProbeScope& sc, uint64_t epoch, const RendezvousBlob& b) {
        ProbeOffer o;
        o.scope_number = sc.number;
        o.probe_entries = entries;
        o.tag = probe_offer_tag(sc.kind, sc.secret, epoch, entries);
        o.blob_field = *seal_rendezvous_blob(
            sc.kind, sc.secret, rendezvous_token(sc.kind, sc.secret, epoch), epoch, b, nonce);
        o.blob_field.resize(o.blob_field.size() + 30, 0);  // the field may be longer
        return o;
    };
    RendezvousBlob peer = blob_v1();
    peer.home_relay = 0;
    RendezvousBlob mine = peer;
    mine.publisher_key = own;
    RendezvousBlob with_proof = peer;
    with_proof.proof =
        make_member_proof(secret(2), crypto::ed25519_generate(), 101, peer.publisher_key);

    ProbeOffer unknown = offer_for(scopes[0], 100, peer);
    unknown.scope_number = 99;
    ProbeOffer miss = offer_for(scopes[2], 100, peer);
    miss.tag[0] ^= 1;
    std::vector<ProbeOffer> offers = {
        offer_for(scopes[1], 101, with_proof),  // the second scope numbered 7
        offer_for(scopes[0], 100, peer),        // 7 again: a duplicate
        unknown,
        miss,
        offer_for(scopes[2], 100, mine),
    };
    ProbeCounters counters;
    auto matches = match_probe_offers(offers, scopes, epochs, own, counters);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].scope, 1u);
    EXPECT_EQ(matches[0].epoch, 101u);
    EXPECT_EQ(matches[0].blob, with_proof);
    EXPECT_EQ(counters.duplicate, 1u);
    EXPECT_EQ(counters.no_scope, 1u);
    EXPECT_EQ(counters.tag_miss, 1u);
    EXPECT_EQ(counters.own, 1u);
}

// Computed from the layout with the primitives alone (the derivations, XChaCha20-Poly1305 and
// Ed25519), not by this code: a group blob with a member proof and one address of each family.
TEST(Rendezvous, GoldenGroupBlob) {
    ByteArray<32> raw{}, publisher{};
    ByteArray<24> golden_nonce{};
    for (uint8_t i = 0; i < 32; ++i) {
        raw[i] = static_cast<uint8_t>(0x20 + i);
        publisher[i] = static_cast<uint8_t>(0x60 + i);
    }
    for (uint8_t i = 0; i < 24; ++i) golden_nonce[i] = static_cast<uint8_t>(0xc0 + i);
    const Secret<32> s{raw};
    const uint64_t epoch = 1'900'000;

    const char* tokens[] = {"0137dbba3fdbfd5bdba4c0557082a5f5", "9d18b4131ead0869f8298074596494c7",
                            "f7ac1c373adf843006a84cb505ab57ec", "089b0d24e8cb4066b5df93ae83e9d1b3",
                            "ac69b2f2eb0899f6c41b6b742fe50fa1"};
    for (uint8_t k = 0; k < 5; ++k)
        EXPECT_EQ(to_hex(rendezvous_token(static_cast<ScopeKind>(k), s, epoch)), tokens[k]) << +k;
    const Bytes entries = {0x00, 0x07, 0xaa, 0xbb};
    EXPECT_EQ(to_hex(probe_offer_tag(ScopeKind::DevicePair, s, epoch, entries)),
              "ab9614c75e18ab0f");

    ByteArray<32> member_seed;
    member_seed.fill(0x33);
    const auto member = crypto::ed25519_from_seed(Secret<32>{member_seed});
    EXPECT_EQ(to_hex(member.public_key),
              "17cb79fb2b4120f2b1ec65e4198d6e08b28e813feb01e4a400839b85e18080ce");
    EXPECT_EQ(to_hex(rendezvous_member_who(s, member.public_key)), "d18deeeb9271c665");

    RendezvousBlob b;
    b.publisher_key = publisher;
    b.proof = make_member_proof(s, member, epoch, publisher);
    b.mapping = NatMapping::Eim;
    b.filtering = NatFiltering::Apdf;
    b.port_preserved = true;
    b.addresses = {
        SocketAddr::v4({203, 0, 113, 5}, 4433),
        SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443)};
    b.home_relay = 0x0102030405060708;
    b.flags = 2;
    b.valid_until = *rendezvous_valid_until(epoch);
    const Bytes golden = *from_hex(
        "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d73bea4f3b9a670543d096c13b6613eb262cd851b6"
        "09c97f0cc68f5750b8102b832396326325357fdbf3c444a41fa8ed60220acec0757c8fda7c20eb9b941bae0b"
        "f65eaabc9096df7ad4a37923d7c745c132bf6bb80007871b2772b4d2f3f4e5188acca95b52bfd85c06d0c97c"
        "0cf033479aba567b30fa6fc29fbe77df4d3eeaa5fc852690a2ce19967197714fa2fb1ee9950f2bd181784e69"
        "f743c9dcb86f3be68716f756c8");
    const auto token = rendezvous_token(ScopeKind::Group, s, epoch);
    auto sealed = seal_rendezvous_blob(ScopeKind::Group, s, token, epoch, b, golden_nonce);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(to_hex(*sealed), to_hex(golden));
    auto opened = open_rendezvous_blob(ScopeKind::Group, s, token, epoch, golden);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, b);
    EXPECT_EQ(group_blob_member(*opened, s, epoch, {{member.public_key, {}}}),
              std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace velmora::wire
