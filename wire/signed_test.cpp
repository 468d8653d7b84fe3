#include "wire/signed.h"

#include <gtest/gtest.h>

namespace velmora::wire {
namespace {

WireErrorKind kind_of(const auto& r) {
    return r.error().kind;
}

TEST(SignedCodec, VarintsAcceptAnyLengthAndStopAtTheEnd) {
    Bytes two = {0x40, 0x05};
    SignedReader r(two);
    EXPECT_EQ(*signed_codec_take(r, 100), 5u);
    Bytes cut = {0x7f};
    SignedReader c(cut);
    EXPECT_EQ(kind_of(signed_codec_take(c, 100)), WireErrorKind::Truncated);
    Bytes eight = {0xc0, 0, 0, 0, 0, 0, 0, 7};
    SignedReader e(eight);
    EXPECT_EQ(kind_of(signed_codec_take(e, 6)), WireErrorKind::TooLong);
    SignedReader empty(ByteView{});
    EXPECT_EQ(kind_of(signed_codec_take(empty, 6)), WireErrorKind::Truncated);
}

TEST(SignedCodec, TextsCheckTheirLimitBeforeTheirBytes) {
    Bytes over = {17};
    SignedReader r(over);
    EXPECT_EQ(kind_of(signed_codec_str(r, 16)), WireErrorKind::TooLong);
    Bytes short_text = {3, 'a', 'b'};
    SignedReader s(short_text);
    EXPECT_EQ(kind_of(signed_codec_str(s, 16)), WireErrorKind::Truncated);
    Bytes bad = {2, 0xc3, 0x28};
    SignedReader b(bad);
    EXPECT_EQ(kind_of(signed_codec_str(b, 16)), WireErrorKind::InvalidUtf8);
    Bytes ok = {2, 'h', 'i'};
    SignedReader o(ok);
    EXPECT_EQ(*signed_codec_str(o, 2), "hi");
}

TEST(SignedCodec, AddressesAndZeroRest) {
    Bytes fam5 = {5, 1, 2, 3, 4};
    SignedReader a(fam5);
    EXPECT_EQ(kind_of(signed_codec_ip(a)), WireErrorKind::BadLength);
    Bytes v6_short(16, 0);
    v6_short[0] = 6;
    SignedReader b(v6_short);
    EXPECT_EQ(kind_of(signed_codec_ip(b)), WireErrorKind::Truncated);
    Bytes no_port = {4, 10, 0, 0, 1, 0x12};
    SignedReader c(no_port);
    EXPECT_EQ(kind_of(signed_codec_socket_addr(c)), WireErrorKind::Truncated);

    SignedWriter w;
    w.socket_addr(SocketAddr::v6({1, 2, 3}, 443));
    w.socket_addr(SocketAddr::v4({10, 0, 0, 1}, 27768));
    SignedReader d(w.buffer());
    EXPECT_EQ(*signed_codec_socket_addr(d), SocketAddr::v6({1, 2, 3}, 443));
    EXPECT_EQ(*signed_codec_socket_addr(d), SocketAddr::v4({10, 0, 0, 1}, 27768));

    SignedReader empty(ByteView{});
    EXPECT_TRUE(signed_codec_zero_rest(empty));
    Bytes tail = {0, 0, 1};
    SignedReader t(tail);
    EXPECT_EQ(kind_of(signed_codec_zero_rest(t)), WireErrorKind::BadLength);
}

TEST(SignedCodec, RelayMessageCountBudget) {
    Bytes big(1200, 0);
    SignedReader at_end(big);
    ASSERT_TRUE(at_end.take(1171));
    EXPECT_EQ(kind_of(relay_msg_count(at_end, 1200, 1, 0)), WireErrorKind::BadLength);

    // 1170 bytes of room minus the count byte leaves 1169 / 9 = 129 elements.
    SignedWriter w;
    w.u8(0);
    w.varint(130);
    SignedReader over(w.buffer());
    ASSERT_TRUE(over.u8());
    EXPECT_EQ(kind_of(relay_msg_count(over, 1171, 9, 0)), WireErrorKind::TooLong);

    Bytes three = {3, 0, 0};  // three 9-byte elements announced, two bytes present
    SignedReader cut(three);
    EXPECT_EQ(kind_of(relay_msg_count(cut, three.size(), 9, 0)), WireErrorKind::Truncated);
    Bytes fits = {2, 0, 0, 0, 0};
    SignedReader ok(fits);
    EXPECT_EQ(*relay_msg_count(ok, fits.size(), 1, 2), 2u);
    Bytes past = {1};
    SignedReader p(past);
    EXPECT_EQ(kind_of(relay_msg_count(p, 0, 1, 0)), WireErrorKind::BadLength);
}

TEST(SignedCodec, Base64UrlHasOneTextPerByteString) {
    struct Case {
        std::string_view text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"", Bytes{}},
        {"QQ", Bytes{0x41}},
        {"QR", std::nullopt},
        {"QUJD", Bytes{0x41, 0x42, 0x43}},
        {"QUJDRA=", std::nullopt},
        {"QUJDR", std::nullopt},
        {"-_8", Bytes{0xfb, 0xff}},
        {"+/8", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = wire_base64url_decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.bytes) << c.text;
            EXPECT_EQ(wire_base64url_encode(*got), c.text);
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().kind, WireErrorKind::BadLength);
        }
    }
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    Bytes all;
    for (std::size_t i = 0; i < 64; i += 4) {
        auto b = wire_base64url_decode(alphabet.substr(i, 4));
        ASSERT_TRUE(b);
        append(all, *b);
    }
    EXPECT_EQ(wire_base64url_encode(all), alphabet);
}

TEST(SignedCodec, KeysAndSignatures) {
    Bytes zero(32, 0);
    EXPECT_EQ(kind_of(valid_public_key(zero)), WireErrorKind::BadSignature);
    Bytes one(32, 0);
    one[0] = 1;
    EXPECT_EQ(kind_of(valid_public_key(one)), WireErrorKind::BadSignature);

    auto key = crypto::ed25519_generate();
    Bytes msg = to_bytes("record bytes");
    auto good = sign_labelled(key, "velmora/relay-cert/v1", msg);
    EXPECT_TRUE(verify_signed(key.public_key, "velmora/relay-cert/v1", msg, good));
    auto bare = crypto::ed25519_sign(key, msg);
    EXPECT_EQ(kind_of(verify_signed(key.public_key, "velmora/relay-cert/v1", msg, bare)),
              WireErrorKind::BadSignature);
    EXPECT_EQ(kind_of(verify_signed(one, "velmora/relay-cert/v1", msg, good)),
              WireErrorKind::BadSignature);
}

TEST(SignedCodec, DomainsSeparateSignatures) {
    EXPECT_EQ(sign_domain_label(SignDomain::Intent), "velmora/intent/v1");
    EXPECT_EQ(sign_domain_label(SignDomain::SmokeFence), "velmora/smoke-fence/v2");
    EXPECT_EQ(sign_domain_label(SignDomain::Statement), "velmora/statement/v1");
    auto key = crypto::ed25519_generate();
    Bytes msg = to_bytes("m");
    for (std::size_t i = 0; i < kSignDomainCount; ++i) {
        auto sig = sign_domain(key, SignDomain(i), msg);
        for (std::size_t j = 0; j < kSignDomainCount; ++j)
            EXPECT_EQ(verify_domain_signature(key.public_key, SignDomain(j), msg, sig), i == j);
    }
}

TEST(WireErrorText, ValuesAreShownAsTheTableSays) {
    EXPECT_EQ(to_text(WireError::version(2)), "unknown version 2");
    EXPECT_EQ(to_text(WireError::unknown_type(5)), "unknown type 0x5");
    EXPECT_EQ(to_text(WireError::unknown_type(0x20)), "unknown type 0x20");
    EXPECT_EQ(to_text(WireError::signer_failed("gone")), "signer failed: gone");
    EXPECT_EQ(debug_text(WireError::version(2)), "Version(2)");
    EXPECT_EQ(debug_text(WireError{WireErrorKind::RelayKeyMismatch, 0, {}}), "RelayKeyMismatch");
    EXPECT_EQ(to_text(WireError{WireErrorKind::RelayUncertified, 0, {}}),
              "Relay has no valid Velmora certificate.");
}

}  // namespace
}  // namespace velmora::wire
