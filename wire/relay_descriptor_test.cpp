#include "wire/relay_descriptor.h"

#include <gtest/gtest.h>

#include "platform/crypto/x25519.h"
#include "wire/test_records.h"

namespace velmora::wire {
namespace {

using namespace test_records;

constexpr uint64_t kNow = 1'800'000'000;

struct Fixture : ::testing::Test {
    Roots roots;
    TrustRoots trust = roots.trust();
    crypto::Ed25519KeyPair identity = crypto::ed25519_generate();
    ByteArray<32> transport = crypto::x25519_generate().public_key;

    Bytes cert(uint64_t nb, uint64_t na) {
        return relay_cert_bytes(roots.keys[1], transport, identity.public_key, nb, na);
    }
    Bytes descriptor(const DescriptorFields& f, ByteView c) {
        return signed_by(identity, "velmora/relay-descriptor/v1",
                         relay_descriptor_body(identity.public_key, transport, c, f));
    }
    Bytes good_cert() { return cert(kNow, kNow + kRelayCertMaxWindow); }
};

WireErrorKind kind_of(const auto& r) {
    return r.error().kind;
}

TEST_F(Fixture, CertificateWindowEdges) {
    EXPECT_TRUE(parse_relay_cert(cert(kNow, kNow + 2'592'000), trust));
    EXPECT_EQ(kind_of(parse_relay_cert(cert(kNow, kNow + 2'592'001), trust)),
              WireErrorKind::RelayUncertified);
    EXPECT_EQ(kind_of(parse_relay_cert(cert(kNow, kNow), trust)), WireErrorKind::RelayUncertified);
    auto ok = parse_relay_cert(good_cert(), trust);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->identity_key, identity.public_key);
    EXPECT_EQ(ok->transport_key.bytes, transport);
    EXPECT_EQ(ok->raw.size(), kRelayCertSize);
}

TEST_F(Fixture, CertificateDecodingAndErrorOrder) {
    Bytes c = good_cert();
    Bytes v2 = c;
    v2[0] = 2;
    v2.resize(10);
    EXPECT_EQ(parse_relay_cert(v2, trust).error(), WireError::version(2));
    EXPECT_EQ(kind_of(parse_relay_cert({}, trust)), WireErrorKind::Truncated);
    EXPECT_EQ(kind_of(parse_relay_cert(ByteView(c).first(100), trust)), WireErrorKind::Truncated);
    Bytes longer = c;
    longer.push_back(0);
    EXPECT_EQ(kind_of(parse_relay_cert(longer, trust)), WireErrorKind::BadLength);

    TrustRoots weak = trust;
    weak.keys[2] = weak.keys[0];
    EXPECT_EQ(kind_of(parse_relay_cert(c, weak)), WireErrorKind::WeakTrustRoot);
    TrustRoots zero = trust;
    zero.keys[0] = {};
    EXPECT_EQ(kind_of(check_trust_roots(zero)), WireErrorKind::WeakTrustRoot);
    EXPECT_TRUE(check_trust_roots(trust));

    // Signed by root 0 instead of root 1.
    Bytes wrong_root =
        relay_cert_bytes(roots.keys[0], transport, identity.public_key, kNow, kNow + 10);
    EXPECT_EQ(kind_of(parse_relay_cert(wrong_root, trust)), WireErrorKind::RelayUncertified);
    // A small-order identity key, well signed.
    crypto::Ed25519Public small{};
    small[0] = 1;
    Bytes small_id = relay_cert_bytes(roots.keys[1], transport, small, kNow, kNow + 10);
    EXPECT_EQ(kind_of(parse_relay_cert(small_id, trust)), WireErrorKind::RelayUncertified);
}

TEST_F(Fixture, TransportKeyDebugFormHidesTheKey) {
    TransportPk k;
    k.bytes[0] = 0x0a;
    k.bytes[1] = 0xbc;
    k.bytes[3] = 0x01;
    EXPECT_EQ(debug_text(k), "TransportPk(0abc0001..)");
}

TEST_F(Fixture, DescriptorRoundTripAndRelayId) {
    DescriptorFields f;
    f.addresses = {SocketAddr::v4({10, 0, 0, 1}, 1), SocketAddr::v6({0x20, 1}, 2)};
    f.aux_ip = SocketAddr::v6({0xfe, 0x80}, 0);
    Bytes d = descriptor(f, good_cert());
    auto got = parse_relay_descriptor(d, trust);
    ASSERT_TRUE(got) << to_text(got.error());
    EXPECT_EQ(got->addresses, f.addresses);
    EXPECT_EQ(got->aux_ip, f.aux_ip);
    EXPECT_EQ(got->region, "eu");
    EXPECT_TRUE(got->offers_forwarding);
    EXPECT_EQ(got->raw, d);
    EXPECT_EQ(got->relay_id, relay_id_of(identity.public_key));

    DescriptorFields other;
    other.addresses = {};
    other.valid_from += 5;
    other.valid_until += 5;
    auto second = parse_relay_descriptor(descriptor(other, good_cert()), trust);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->relay_id, got->relay_id);

    auto link = relay_link_text(std::string(kRelayLinkPrefix) + wire_base64url_encode(d), trust);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->raw, d);
}

TEST_F(Fixture, DescriptorRefusals) {
    Bytes c = good_cert();
    auto with = [&](auto change) {
        DescriptorFields f;
        change(f);
        return parse_relay_descriptor(descriptor(f, c), trust);
    };
    EXPECT_EQ(kind_of(parse_relay_descriptor(Bytes(769, 1), trust)), WireErrorKind::TooLong);
    EXPECT_EQ(kind_of(with([](auto& f) { f.addresses.assign(5, SocketAddr::v4({1}, 1)); })),
              WireErrorKind::TooLong);
    EXPECT_EQ(kind_of(with([](auto& f) { f.region = std::string(17, 'x'); })),
              WireErrorKind::TooLong);
    EXPECT_EQ(kind_of(with([](auto& f) { f.region = "\xff"; })), WireErrorKind::InvalidUtf8);
    EXPECT_EQ(kind_of(with([](auto& f) { f.offers_forwarding = 2; })), WireErrorKind::BadLength);
    EXPECT_EQ(kind_of(with([](auto& f) { f.valid_until = f.valid_from + 31'535'999; })),
              WireErrorKind::BadLength);

    // Hand-made faults in the byte stream: family byte 5 and presence byte 2.
    DescriptorFields f;
    Bytes body = relay_descriptor_body(identity.public_key, transport, c, f);
    Bytes fam = body;
    fam[66] = 5;
    EXPECT_EQ(kind_of(parse_relay_descriptor(
                  signed_by(identity, "velmora/relay-descriptor/v1", fam), trust)),
              WireErrorKind::BadLength);
    Bytes presence = body;
    presence[66 + 7 + 2] = 2;
    EXPECT_EQ(kind_of(parse_relay_descriptor(
                  signed_by(identity, "velmora/relay-descriptor/v1", presence), trust)),
              WireErrorKind::BadLength);
    Bytes good = signed_by(identity, "velmora/relay-descriptor/v1", body);
    Bytes trailing = good;
    trailing.push_back(0);
    EXPECT_EQ(kind_of(parse_relay_descriptor(trailing, trust)), WireErrorKind::BadLength);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{64}, good.size() - 1})
        EXPECT_EQ(kind_of(parse_relay_descriptor(ByteView(good).first(n), trust)),
                  WireErrorKind::Truncated)
            << n;
    Bytes tampered = good;
    tampered[70] ^= 1;
    EXPECT_EQ(kind_of(parse_relay_descriptor(tampered, trust)), WireErrorKind::BadSignature);

    // The embedded certificate binds another transport key.
    ByteArray<32> other = crypto::x25519_generate().public_key;
    Bytes other_cert = relay_cert_bytes(roots.keys[1], other, identity.public_key, kNow, kNow + 9);
    EXPECT_EQ(kind_of(parse_relay_descriptor(descriptor(f, other_cert), trust)),
              WireErrorKind::RelayKeyMismatch);
}

TEST_F(Fixture, LinkText) {
    Bytes d = descriptor({}, good_cert());
    std::string text = wire_base64url_encode(d);
    EXPECT_EQ(kind_of(relay_link_text("VELMORA://relay/" + text, trust)), WireErrorKind::BadLength);
    EXPECT_EQ(kind_of(relay_link_text("velmora://relay/" + text + "=", trust)),
              WireErrorKind::BadLength);
    EXPECT_EQ(kind_of(relay_link_text("velmora://relay", trust)), WireErrorKind::BadLength);
    EXPECT_EQ(kind_of(relay_link_text(std::string(1041, 'A'), trust)), WireErrorKind::TooLong);
}

TEST_F(Fixture, UseAtTime) {
    uint64_t nb = kNow + 200'000;
    DescriptorFields f;
    f.valid_from = kNow - 1000;
    f.valid_until = f.valid_from + kRelayDescriptorWindow;
    auto d = parse_relay_descriptor(descriptor(f, cert(nb, nb + 1000)), trust);
    ASSERT_TRUE(d);
    struct Case {
        uint64_t now;
        std::optional<WireErrorKind> want;
    };
    const Case cases[] = {
        {nb - 86'400 - 1, WireErrorKind::RelayUncertified},
        {nb - 86'400, std::nullopt},
        {nb + 999, std::nullopt},
        {nb + 1000, WireErrorKind::RelayCertExpired},
        {f.valid_until - 1, WireErrorKind::RelayCertExpired},
        {f.valid_until, WireErrorKind::Expired},
    };
    for (const auto& c : cases) {
        auto r = check_relay_descriptor_at(*d, c.now);
        if (c.want) {
            ASSERT_FALSE(r) << c.now;
            EXPECT_EQ(r.error().kind, *c.want) << c.now;
        } else {
            EXPECT_TRUE(r) << c.now;
        }
    }
    RelayDescriptor swapped = *d;
    swapped.transport_key.bytes[0] ^= 1;
    EXPECT_EQ(kind_of(check_relay_descriptor_at(swapped, nb)), WireErrorKind::RelayKeyMismatch);
}

}  // namespace
}  // namespace velmora::wire
