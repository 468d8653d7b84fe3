#include "wire/invite_link.h"

#include <gtest/gtest.h>

#include "wire/pgp_words.h"
#include "wire/short_key.h"
#include "wire/signed.h"
#include "wire/spoken_code.h"

namespace velmora::wire {
namespace {

InviteLinkRecord record(InviteKind kind, std::optional<RelayHint> hint = std::nullopt) {
    InviteLinkRecord r;
    r.kind = kind;
    for (std::size_t i = 0; i < 16; ++i) r.seed[i] = static_cast<uint8_t>(i + 1);
    if (kind != InviteKind::Contact) r.commitment = 0x0102030405060708;
    r.hint = std::move(hint);
    return r;
}

WireErrorKind link_error(std::string_view text) {
    return parse_link(text).error().kind;
}

TEST(InviteRecords, RoundTripsAndSizes) {
    RelayHint hint{{1, 2, 3, 4, 5, 6, 7, 8}, "relay.example", 443};
    for (auto kind : {InviteKind::Group, InviteKind::DirectoryListing, InviteKind::Contact}) {
        for (bool with_hint : {false, true}) {
            auto r = record(kind, with_hint ? std::optional(hint) : std::nullopt);
            Bytes b = encode_invite_record(r);
            std::size_t want = (kind == InviteKind::Contact ? 18 : 26) +
                               (with_hint ? 8 + 1 + hint.host.size() + 2 : 0);
            EXPECT_EQ(b.size(), want);
            EXPECT_EQ(*decode_wire_record(b), r);
            auto back = parse_link(invite_link_text(r));
            ASSERT_TRUE(back) << invite_link_text(r);
            EXPECT_EQ(*back, r);
        }
    }
    EXPECT_TRUE(invite_link_text(record(InviteKind::Contact)).starts_with("velmora://dm/"));
    EXPECT_TRUE(
        invite_link_text(record(InviteKind::DirectoryListing)).starts_with("velmora://join/"));
    // The commitment sits in digest order: its low byte first.
    EXPECT_EQ(encode_invite_record(record(InviteKind::Group))[18], 0x08);

    auto longest = record(InviteKind::Group, RelayHint{{}, std::string(253, 'h'), 1});
    EXPECT_EQ(encode_invite_record(longest).size(), kInviteRecordMax);
    EXPECT_EQ(invite_link_text(longest).size(), kJoinLinkPrefix.size() + kInvitePayloadMax);
    EXPECT_TRUE(parse_link(invite_link_text(longest)));
    auto too_long = record(InviteKind::Group, RelayHint{{}, std::string(254, 'h'), 1});
    Bytes no_hint = encode_invite_record(too_long);
    EXPECT_EQ(no_hint.size(), 26u);
    EXPECT_EQ(no_hint[1] & 4, 0);
}

TEST(InviteRecords, HostileRecords) {
    Bytes group = encode_invite_record(record(InviteKind::Group));
    Bytes contact = encode_invite_record(record(InviteKind::Contact));
    auto with = [](Bytes b, std::size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    auto hinted = [&](uint8_t len, std::size_t host_bytes, uint8_t fill = 'h') {
        Bytes b = group;
        b[1] |= 4;
        b.resize(b.size() + 8, 0);
        b.push_back(len);
        b.insert(b.end(), host_bytes, fill);
        return b;
    };
    Bytes eight_left = hinted(0, 0);
    eight_left.pop_back();
    struct Case {
        const char* what;
        Bytes bytes;
        WireError want;
    };
    const Case cases[] = {
        {"empty", {}, {WireErrorKind::Truncated, 0, {}}},
        {"version", {2, 0}, WireError::version(2)},
        {"one byte", {1}, {WireErrorKind::Truncated, 0, {}}},
        {"flags 3", with(group, 1, 3), {WireErrorKind::BadLength, 0, {}}},
        {"flags 8", with(group, 1, 8), {WireErrorKind::BadLength, 0, {}}},
        {"17 bytes",
         Bytes(contact.begin(), contact.begin() + 17),
         {WireErrorKind::Truncated, 0, {}}},
        {"group 25", Bytes(group.begin(), group.begin() + 25), {WireErrorKind::Truncated, 0, {}}},
        {"contact extra", concat({contact, Bytes{0}}), {WireErrorKind::BadLength, 0, {}}},
        {"hint 8 left", eight_left, {WireErrorKind::Truncated, 0, {}}},
        {"L 0", hinted(0, 2), {WireErrorKind::BadLength, 0, {}}},
        {"L 254 short", hinted(254, 255), {WireErrorKind::Truncated, 0, {}}},
        {"L 254", hinted(254, 256), {WireErrorKind::BadLength, 0, {}}},
        {"L 254 not utf8", hinted(254, 256, 0xff), {WireErrorKind::InvalidUtf8, 0, {}}},
        {"host cut", hinted(5, 6), {WireErrorKind::Truncated, 0, {}}},
        {"port extra", hinted(5, 8), {WireErrorKind::BadLength, 0, {}}},
    };
    for (const auto& c : cases) {
        auto r = decode_wire_record(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
    EXPECT_TRUE(decode_wire_record(hinted(5, 7)));
}

TEST(InviteLinks, Texts) {
    auto group = record(InviteKind::Group);
    std::string payload = wire_base64url_encode(encode_invite_record(group));
    std::string contact = wire_base64url_encode(encode_invite_record(record(InviteKind::Contact)));
    EXPECT_EQ(*parse_link("VELMORA://join/" + payload), group);
    EXPECT_EQ(*parse_link(" \u2003velmora://join/" + payload + "\n"), group);
    EXPECT_EQ(*parse_link("https://example.org/j/" + payload), group);
    EXPECT_EQ(*parse_link("https://x/j/" + payload), group);
    EXPECT_EQ(link_error("velmora://JOIN/" + payload), WireErrorKind::BadLength);
    EXPECT_EQ(link_error("https:///j/" + payload), WireErrorKind::BadLength);
    EXPECT_EQ(link_error("https://example.org/a/j/" + payload), WireErrorKind::BadLength);
    EXPECT_EQ(link_error("https://example.org"), WireErrorKind::BadLength);
    EXPECT_EQ(link_error("HTTPS://example.org/j/" + payload), WireErrorKind::BadLength);
    EXPECT_EQ(link_error("velmora://dm/" + payload), WireErrorKind::BadLength);
    EXPECT_EQ(link_error("velmora://join/" + contact), WireErrorKind::BadLength);
    EXPECT_EQ(link_error("   "), WireErrorKind::Truncated);
    EXPECT_EQ(link_error("velmora://join/"), WireErrorKind::Truncated);
    EXPECT_EQ(link_error("velmora://join/" + payload + "="), WireErrorKind::BadLength);
    // Huge inputs are refused before any decoding.
    EXPECT_EQ(link_error("velmora://join/" + std::string(388, 'A')), WireErrorKind::TooLong);
    EXPECT_EQ(link_error("velmora://join/" + std::string(1'000'000, 'A')), WireErrorKind::TooLong);
    EXPECT_EQ(link_error("https://" + std::string(254, 'h') + "/j/" + payload),
              WireErrorKind::BadLength);
    EXPECT_EQ(parse_invite_link("nonsense").error(), "This doesn't look like a velmora:// link");
    EXPECT_TRUE(parse_invite_link("velmora://dm/" + contact));
}

TEST(InviteLinks, CommitmentIsThePlainHashOverLabelAndInputs) {
    ByteArray<32> a{1}, b{2}, c{3};
    uint64_t x = invite_commitment(a, b, c);
    EXPECT_NE(x, invite_commitment(b, a, c));
    EXPECT_EQ(x, invite_commitment(a, b, c));
    // The first 8 bytes, little-endian, of the plain hash of the label, a, b and c, computed
    // apart from this code.
    for (uint8_t i = 0; i < 32; ++i) {
        a[i] = i;
        b[i] = static_cast<uint8_t>(32 + i);
        c[i] = static_cast<uint8_t>(64 + i);
    }
    EXPECT_EQ(invite_commitment(a, b, c), 0xe64cd26ce774a1a4u);
}

TEST(PgpWords, TablesAreAnchored) {
    EXPECT_EQ(kEvenWords[0], "aardvark");
    EXPECT_EQ(kOddWords[0], "adroitness");
    EXPECT_EQ(kEvenWords[3], "acme");
    EXPECT_EQ(kOddWords[3], "aggregate");
    EXPECT_EQ(kEvenWords[255], "zulu");
    EXPECT_EQ(kOddWords[255], "yucatan");
    EXPECT_EQ(kEvenWords[9], "algol");
}

TEST(SpokenCodes, ReadAndWrite) {
    SpokenCode want{42, {0, 0, 3}};
    EXPECT_EQ(spoken_code_text(want), "42-aardvark-adroitness-acme");
    for (std::string_view t : {"42 aardvark adroitness acme", "42-Aardvark-Adroitness-Acme",
                               "42aardvarkadroitnessacme", "0042 aardvark\u3000adroitness acme"})
        EXPECT_EQ(invite_words(t), want) << t;
    for (std::string_view t :
         {"65536-aardvark-adroitness-acme", "aardvark-adroitness-acme", "42-aardvark-adroitness",
          "42-adroitness-aardvark-acme", "99999999999-aardvark-adroitness-acme"})
        EXPECT_FALSE(invite_words(t)) << t;
    for (uint32_t n : {0u, 7u, 65535u}) {
        SpokenCode c{static_cast<uint16_t>(n), {255, 128, 17}};
        EXPECT_EQ(invite_words(spoken_code_text(c)), c);
    }
}

// Run-together words that split in two ways are refused. The PGP lists hold no word that is a
// prefix of another in the same list, so no real code is ambiguous; made-up lists show the rule.
TEST(SpokenCodes, AmbiguousRunsAreRefused) {
    const std::string_view even[] = {"ab", "a", "d"};
    const std::string_view odd[] = {"c", "bc"};
    std::array<uint8_t, 3> out{};
    EXPECT_FALSE(match_word_run("abcd", out, even, odd));   // ab-c-d and a-bc-d
    EXPECT_FALSE(match_word_run("abcab", out, even, odd));  // ab-c-ab and a-bc-ab
    EXPECT_TRUE(match_word_run("dcd", out, even, odd));
    EXPECT_EQ(out, (std::array<uint8_t, 3>{2, 0, 2}));
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t j = 0; j < 256; ++j)
            if (i != j) {
                EXPECT_FALSE(kEvenWords[j].starts_with(kEvenWords[i]));
                EXPECT_FALSE(kOddWords[j].starts_with(kOddWords[i]));
            }
}

TEST(ShortKeys, ReadAndWrite) {
    ShortKey want{7, {0, 0, 3, 3, 5, 4}};
    EXPECT_EQ(short_key_text(want).view(), "7-aardvark-adroitness-acme-aggregate-adult-alkali");
    for (std::string_view t : {"7-aardvark-adroitness-acme-aggregate-adult-alkali",
                               "7 Aardvark Adroitness Acme Aggregate Adult Alkali",
                               "7aardvark adroitnessacme aggregate adult alkali",
                               "7 aardvarkadroitness acme aggregate adult alkali"})
        EXPECT_EQ(*short_key_words(t), want) << t;
    for (std::string_view t : {"65536-aardvark-adroitness-acme-aggregate-adult-alkali",
                               "aardvark-adroitness-acme-aggregate-adult-alkali", "7", "",
                               // an even-list word in an odd position, as six pieces
                               "7-aardvark-acme-acme-aggregate-adult-alkali",
                               "7-aardvark-adroitness-acme-aggregate-adult-alkali-acme"})
        EXPECT_FALSE(short_key_words(t)) << t;
    EXPECT_EQ(short_key_words("x").error().kind, WireErrorKind::BadLength);
    EXPECT_EQ(short_key_text({0, {}}).view(),
              "0-aardvark-adroitness-aardvark-adroitness-aardvark-adroitness");
    EXPECT_TRUE(short_key_text({65535, {}}).view().starts_with("65535-"));
    for (uint16_t n : {0, 1, 999, 65535}) {
        ShortKey k{n, {255, 254, 1, 2, 128, 77}};
        EXPECT_EQ(*short_key_words(short_key_text(k).view()), k);
    }
}

}  // namespace
}  // namespace velmora::wire
