#include "core/content/content.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/unicode.h"
#include "core/blob/blob.h"
#include "core/content/content_samples.h"
#include "core/content/file_names.h"
#include "testing/codec_properties.h"

namespace velmora::content {
namespace {

using namespace samples;

TEST(Content, EveryKindRoundTripsThroughBodyAndStoredForm) {
    const auto all = every_kind();
    ASSERT_EQ(all.size(), kContentVariantCount);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(all[i].index(), i);
        auto body = encode_content(all[i]);
        ASSERT_TRUE(body) << body.error().kind;
        EXPECT_EQ(body->kind, i == kUnknownContentIndex ? 300 : kind_info(i).kind);
        auto back = decode_content(body->kind, body->flags, body->body);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == all[i]);
        Bytes stored;
        encode_stored_content(stored, all[i]);
        EXPECT_EQ(stored[0], i);
        Reader r(stored);
        auto again = decode_stored_content(r);
        ASSERT_TRUE(again);
        EXPECT_TRUE(r.at_end());
        EXPECT_TRUE(*again == all[i]);
    }
}

// Damaged bodies: every single-byte change and every cut of each kind's body either fails with
// the body's kind or decodes to a content that encodes and decodes back to itself.
TEST(Content, DamagedBodiesFailCleanlyOrSettle) {
    for (const auto& c : every_kind()) {
        if (std::holds_alternative<UnknownContent>(c)) continue;
        const ContentBody good = *encode_content(c);
        std::vector<Bytes> variants;
        for (std::size_t i = 0; i < good.body.size(); ++i) {
            for (uint8_t x : {0x01, 0x80, 0xFF}) {
                Bytes b = good.body;
                b[i] ^= x;
                variants.push_back(std::move(b));
            }
            variants.emplace_back(good.body.begin(),
                                  good.body.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (const auto& b : variants) {
            auto d = decode_content(good.kind, good.flags, b);
            if (!d) {
                EXPECT_EQ(d.error().kind, good.kind);
                continue;
            }
            auto again = encode_content(*d);
            ASSERT_TRUE(again) << good.kind << " " << to_hex(b);
            auto back = decode_content(again->kind, again->flags, again->body);
            ASSERT_TRUE(back);
            EXPECT_TRUE(*back == *d) << good.kind;
        }
    }
}

TEST(Content, UnknownKindsPassThroughUnchecked) {
    for (uint16_t kind : {0, 29, 255, 260, 266, 268, 300, 65535}) {
        for (uint16_t flags : {0, 1, 0xFFFF}) {
            const Bytes body(70000, 0xEE);
            auto c = decode_content(kind, flags, body);
            ASSERT_TRUE(c);
            const auto& u = std::get<UnknownContent>(*c);
            EXPECT_EQ(u.kind, kind);
            EXPECT_EQ(u.flags, flags);
            auto out = encode_content(*c);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->kind, kind);
            EXPECT_EQ(out->flags, flags);
            EXPECT_EQ(out->body, body);
        }
    }
}

constexpr auto TooLarge = ContentCodecReason::TooLarge;
constexpr auto Invalid = ContentCodecReason::Invalid;

struct BodyCase {
    const char* name;
    uint16_t kind;
    uint16_t flags;
    Bytes body;
    std::optional<ContentCodecReason> refusal;
};

Bytes enc(const auto& v) {
    return encode(v);
}

TEST(Content, DecodeEdgeTable) {
    Bytes text_ok = enc(TextContent{std::string(16384, 'a'), {}, {}, {}});
    Bytes text_long = enc(TextContent{std::string(16385, 'a'), {}, {}, {}});
    Bytes typing = {0x01};
    auto with = [](Bytes b, std::initializer_list<uint8_t> ext) {
        b.insert(b.end(), ext);
        return b;
    };
    std::vector<Id32> many(1001);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i][0] = static_cast<uint8_t>(i >> 8);
        many[i][1] = static_cast<uint8_t>(i);
    }
    const std::vector<BodyCase> cases = {
        {"text with flag", 1, 1, enc(TextContent{"hi", {}, {}, {}}), Invalid},
        {"typing without flag", 256, 0, typing, std::nullopt},
        {"typing any flags", 256, 0xFFFE, typing, std::nullopt},
        {"typing 9 bytes", 256, 1, Bytes(9, 0), TooLarge},
        {"typing empty", 256, 1, {}, Invalid},
        {"typing bad bool", 256, 1, {2}, Invalid},
        {"typing one ext entry", 256, 1, {0x01, 0xEB, 0x01, 0x05, 0x00}, std::nullopt},
        {"ext repeated tag", 256, 1, {0x01, 0xEB, 0x02, 0x07, 0x00, 0x07, 0x00}, Invalid},
        {"ext count 17", 4, 0, with(enc(ReactBody{id(1), "x", true}), {0xEB, 17}), Invalid},
        {"ext count 0", 4, 0, with(enc(ReactBody{id(1), "x", true}), {0xEB, 0}), Invalid},
        {"ext trailing byte", 256, 1, {0x01, 0xEB, 0x01, 0x05, 0x00, 0x00}, Invalid},
        {"ext wrong marker", 256, 1, {0x01, 0xEC}, Invalid},
        {"ext non-canonical count", 256, 1, {0x01, 0xEB, 0x81, 0x00, 0x05, 0x00}, Invalid},
        {"ext length past end", 256, 1, {0x01, 0xEB, 0x01, 0x05, 0x7F}, Invalid},
        {"ext tag above 0xFFFF", 3, 0, with(enc(TargetBody{id(1)}), {0xEB, 1, 0x80, 0x80, 0x04, 0}), Invalid},
        {"text 16384", 1, 0, text_ok, std::nullopt},
        {"text 16385", 1, 0, text_long, Invalid},
        {"text over limit", 1, 0, Bytes(49153, 0), TooLarge},
        {"truncated delete", 3, 0, Bytes(31, 1), Invalid},
        {"poll 10 options", 7, 0, enc(PollBody{"q", std::vector<std::string>(10, "o"), false, {}}), std::nullopt},
        {"poll 11 options", 7, 0, enc(PollBody{"q", std::vector<std::string>(11, "o"), false, {}}), Invalid},
        {"close 1001", 267, 1, enc(PollCloseBody{id(1), many}), Invalid},
        {"close 1000", 267, 1, enc(PollCloseBody{id(1), std::vector<Id32>(many.begin(), many.end() - 1)}), std::nullopt},
        {"close duplicate", 267, 1, enc(PollCloseBody{id(1), {id(2), id(2)}}), Invalid},
        {"close descending", 267, 1, enc(PollCloseBody{id(1), {id(3), id(2)}}), Invalid},
        {"mark neither", 24, 0, enc(ForumMarkBody{id(1), {}, {}}), Invalid},
        {"mark clear answer", 24, 0, enc(ForumMarkBody{id(1), {}, std::optional<Id32>{}}), std::nullopt},
        {"mark answer tag 2", 24, 0, with(enc(TargetBody{id(1)}), {0, 2}), Invalid},
        {"rsvp 3", 13, 0, enc(RsvpBody{id(1), 3}), Invalid},
        {"checklist op index 2", 15, 0, with(enc(TargetBody{id(1)}), {2, 0}), Invalid},
        {"ship note 5 of 4", 18, 0, enc(ShipNoteBody{"h", "r", "s", "b", {}, 5, 4}), Invalid},
        {"chart kind 2", 20, 0, with(enc(std::string("t")), {2, 0, 0}), Invalid},
        {"chart NaN", 20, 0, enc(ChartBody{"t", ChartKind::Line, {}, {{"l", {{1, std::nan("")}}}}}), Invalid},
        {"event ends first", 12, 0, enc(EventBody{"e", 10, 9, {}, {}}), Invalid},
        {"event year 10000", 12, 0, enc(EventBody{"e", 253402300800000ULL, {}, {}, {}}), Invalid},
        {"secret blank label", 19, 0, enc(SecretBody{" ", "x"}), Invalid},
        {"forward image with caption", 27, 0,
         [] {
             auto a = attachment();
             a.caption = "c";
             return enc(ForwardImageContent{a});
         }(),
         Invalid},
        {"forward image of a file", 27, 0, enc(ForwardImageContent{attachment(MediaFile{})}), Invalid},
        {"album empty", 21, 0, enc(AttachmentSetContent{{}, {}, {}, {}}), Invalid},
        {"oversized flagged delete", 3, 1, Bytes(65, 0), TooLarge},
        {"album with voice clip", 21, 0, enc(AttachmentSetContent{{attachment(MediaAudio{500})}, {}, {}, {}}), Invalid},
        {"album item captioned", 21, 0,
         [] {
             auto a = attachment();
             a.caption = "c";
             return enc(AttachmentSetContent{{a}, {}, {}, {}});
         }(),
         Invalid},
        {"sensitive without warning", 17, 0, enc(SensitiveAttachmentContent{attachment(), {}, ""}), Invalid},
        {"agent bad command", 22, 0, enc(AgentRunBody{id(1), "Bad Name", {}, {}}), Invalid},
        {"agent infinite number", 22, 0,
         enc(AgentRunBody{id(1), "go", {{"n", AgentValueNumber{std::numeric_limits<double>::infinity()}}}, {}}),
         Invalid},
        {"profile group avatar", 258, 1,
         enc(ProfileCard{"A", origin_attachment().blob, {}}), Invalid},
        {"profile big avatar", 258, 1, enc(ProfileCard{"A", BlobRef{id(1), 65537, {}, {}}, {}}), Invalid},
        {"voice index 8", 259, 1, {8}, Invalid},
        {"voice mute bad bool", 259, 1, {2, 2}, Invalid},
        {"attachment wrong origin id", 9, 0,
         [] {
             auto a = origin_attachment();
             a.blob.id = id(0x55);
             return enc(a);
         }(),
         Invalid},
        {"attachment media 4", 9, 0, Bytes{}, Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_content(c.kind, c.flags, c.body);
        if (!c.refusal) {
            EXPECT_TRUE(r.has_value());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), (ContentCodecError{*c.refusal, c.kind}));
        }
    }
}

TEST(Content, EncodeRefusesWhatDecodeRefuses) {
    std::vector<Id32> dup = {id(2), id(2)};
    EXPECT_EQ(encode_content(PollCloseBody{id(1), dup}).error(), (ContentCodecError{Invalid, 267}));
    EXPECT_EQ(encode_content(PollBody{"q", std::vector<std::string>(11, "o"), false, {}}).error(),
              (ContentCodecError{Invalid, 7}));
    EXPECT_EQ(encode_content(ForumMarkBody{id(1), {}, {}}).error(),
              (ContentCodecError{Invalid, 24}));
    EXPECT_EQ(encode_content(TextContent{std::string(16385, 'a'), {}, {}, {}}).error(),
              (ContentCodecError{Invalid, 1}));
    // A text fits, yet many mentions push the body past its limit.
    TextContent big{"x", {}, std::vector<Id32>(1600, id(1)), {}};
    EXPECT_EQ(encode_content(big).error(), (ContentCodecError{TooLarge, 1}));
}

TEST(Content, ErrorTexts) {
    EXPECT_EQ(to_text(ContentCodecError{TooLarge, 4}), "body too large for kind 4");
    EXPECT_EQ(to_text(ContentCodecError{Invalid, 300}), "invalid body for kind 300");
}

TEST(Content, AnyTextAMessageMayCarryCanBeEdited) {
    const std::string longest(kMaxTextBytes, 'e');
    auto body = encode_content(EditBody{id(1), longest});
    ASSERT_TRUE(body);
    EXPECT_EQ(body->body.size(), 32 + 3 + kMaxTextBytes);
    auto back = decode_content(2, 0, body->body);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<EditBody>(*back).text, longest);
    EXPECT_FALSE(encode_content(EditBody{id(1), longest + "e"}));
    EXPECT_FALSE(decode_content(2, 0, encode(EditBody{id(1), longest + "e"})));
}

TEST(Content, StoredFormRefusesUnknownIndexAndChecksNothing) {
    Bytes b = {34};
    Reader r(b);
    auto c = decode_stored_content(r);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), CodecError::UnknownVariant);
    // An 11-option poll is stored as it is: limits belong to the body form.
    Bytes stored;
    encode_stored_content(stored, PollBody{"q", std::vector<std::string>(11, "o"), false, {}});
    Reader r2(stored);
    EXPECT_TRUE(decode_stored_content(r2));
    // Every truncation of a stored content fails without crashing.
    for (const auto& v : every_kind()) {
        Bytes s;
        encode_stored_content(s, v);
        for (std::size_t n = 0; n < s.size(); ++n) {
            Reader rn(ByteView(s.data(), n));
            EXPECT_FALSE(decode_stored_content(rn));
        }
    }
}

TEST(Content, StoredUnknownIsCheckedAgainWhenLoaded) {
    // Stored by a build that did not know kind 7; this build knows it and refuses 11 options.
    const Bytes poll = encode(PollBody{"q", std::vector<std::string>(11, "o"), false, {}});
    EXPECT_EQ(reread_unknown(UnknownContent{7, 0, poll}).error(), (ContentCodecError{Invalid, 7}));
    const Bytes ok = encode(PollBody{"q", {"a"}, false, {}});
    EXPECT_TRUE(std::holds_alternative<PollBody>(*reread_unknown(UnknownContent{7, 0, ok})));
    EXPECT_TRUE(
        std::holds_alternative<UnknownContent>(*reread_unknown(UnknownContent{999, 0, ok})));
}

TEST(Content, ChartPointAndVoiceBytes) {
    EXPECT_EQ(encode(ChartPoint{-1, 0})[0], 0x01);
    EXPECT_EQ(encode(ChartPoint{1, 0})[0], 0x02);
    EXPECT_EQ(encode(VoiceStateMsg{VoiceMute{false}}), (Bytes{2, 0}));
    EXPECT_EQ(encode(VoiceStateMsg{VoiceJoin{}}).size(), 17u);
    EXPECT_EQ(encode(AgentRunBody{id(1), "go", {}, {}}).back(), 0);
    EXPECT_EQ(encode(Thumb{ThumbFormat::Png, 1, 1, {7, 8, 9}}), (Bytes{0, 1, 1, 3, 7, 8, 9}));
    EXPECT_EQ(encode(Thumb{ThumbFormat::Png, 65535, 1, {}})[1], 0xFF);
    EXPECT_EQ(encode(BlobOrigin{}).size(), 66u);
}

// ---- file names ----

TEST(FileNames, ReceivedNamesAreMadeSafe) {
    const std::string long_name = std::string(300 - 6, 'n') + ".tar.gz";
    std::string multibyte = std::string(120, 'a') + "é" + std::string(40, 'b') + ".txt";
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\temp\\report.pdf", "report.pdf"},
        {"C:notes.txt", "notes.txt"},
        {"x:y:z", "y_z"},
        {"con.txt", "attachment.txt"},
        {"LPT1", "attachment"},
        {"report. . .", "report"},
        {"../../etc/passwd", "passwd"},
        {"evil\u202Etxt.exe", "eviltxt.exe"},
        {"a\u061Cb\u2028c\u2029d.txt", "abcd.txt"},
        {"name\u3000", "name"},
        {"aux .txt", "attachment.txt"},
        {"nul. .tar.gz", "attachment.gz"},
        {"...", "attachment"},
        {"", "attachment"},
        {"dir/", "attachment"},
        {"\x01\x7F\u200B", "attachment"},
        {"com10.txt", "com10.txt"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_name(in), want) << in;
    const auto clipped = safe_file_name(long_name);
    EXPECT_LE(clipped.size(), 128u);
    EXPECT_TRUE(clipped.ends_with(".gz"));
    const auto cut = safe_file_name(multibyte);
    EXPECT_LE(cut.size(), 128u);
    EXPECT_TRUE(cut.ends_with(".txt"));
    EXPECT_TRUE(unicode::valid_utf8(cut));
}

TEST(FileNames, ReservedDeviceNames) {
    for (const char* yes : {"con", "Con.txt", "nul.tar.gz", "LPT9", "aux .", "COM0", "LPT0"})
        EXPECT_TRUE(is_reserved_device_name(yes)) << yes;
    for (const char* no : {"com10", "console", "lpt", "prn_", "CON1", "", "cön"})
        EXPECT_FALSE(is_reserved_device_name(no)) << no;
}

TEST(FileNames, CharacterFilters) {
    EXPECT_EQ(strip_invisible_chars("ab\u202Ecd"), "abcd");
    EXPECT_EQ(strip_invisible_chars("a\u2010b\u2065c"), "a\u2010b\u2065c");
    EXPECT_EQ(strip_invisible_chars("\xC2\x85x\u2066\u2069\uFEFF"), "x");
    EXPECT_EQ(trim_name_end("name. .."), "name");
    EXPECT_EQ(trim_name_end("...."), "");
    EXPECT_EQ(trim_name_end("a.b\u00A0\u3000"), "a.b");
    EXPECT_EQ(trim_name_end("a\u200B"), "a\u200B");  // not White_Space
    EXPECT_EQ(fold_digit_forms("COM\u00B2"), "COM2");
    EXPECT_EQ(fold_digit_forms("\uFF11\uFF12\uFF13"), "123");
    EXPECT_EQ(fold_digit_forms("\u0663x9\u2089"), "\u0663x99");
    EXPECT_TRUE(is_reserved_device_name("com\u00B9.txt"));
    EXPECT_TRUE(is_reserved_device_name("LPT\u2083"));
    EXPECT_EQ(safe_file_name("COM\u00B3.log"), "attachment.log");
}

TEST(FileNames, DecodedAttachmentNameIsCleaned) {
    auto a = attachment();
    a.name = "C:\\x\\con.pdf";
    auto back = decode_content(9, 0, encode(a));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<AttachmentContent>(*back).name, "attachment.pdf");
    Bytes stored;
    encode_stored_content(stored, a);
    Reader r(stored);
    EXPECT_EQ(std::get<AttachmentContent>(*decode_stored_content(r)).name, "attachment.pdf");
}

// ---- thumbnails ----

TEST(Thumbs, CraftedHeaders) {
    EXPECT_TRUE(thumb_matches(png_thumb(64, 48)));
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Png, 48, 64, png(64, 48)}));
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Jpeg, 64, 48, png(64, 48)}));
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Png, 321, 10, png(321, 10)}));
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Png, 0, 10, png(0, 10)}));
    Bytes huge = png(10, 10);
    huge.resize(kMaxThumbBytes + 1);
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Png, 10, 10, huge}));
    huge.resize(kMaxThumbBytes);
    EXPECT_TRUE(thumb_matches(Thumb{ThumbFormat::Png, 10, 10, huge}));
    EXPECT_TRUE(thumb_matches(Thumb{ThumbFormat::Jpeg, 320, 200, jpeg(320, 200)}));
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Jpeg, 200, 320, jpeg(320, 200)}));
    const Bytes j = jpeg(32, 16);
    for (std::size_t n = 0; n < 20; ++n)  // cut before the width's last byte
        EXPECT_FALSE(
            thumb_matches(Thumb{ThumbFormat::Jpeg, 32, 16,
                                Bytes(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(n))}))
            << n;
    Bytes sos = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Jpeg, 1, 1, sos}));
    Bytes short_len = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC0};
    EXPECT_FALSE(thumb_matches(Thumb{ThumbFormat::Jpeg, 1, 1, short_len}));
    const Bytes p = png(64, 48);
    for (std::size_t n = 0; n < 24; ++n)
        EXPECT_FALSE(
            thumb_matches(Thumb{ThumbFormat::Png, 64, 48,
                                Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n))}));
    // A preview or attachment with a bad thumbnail makes the whole content invalid.
    auto t = text("x");
    t.preview->thumb->w = 11;
    EXPECT_EQ(encode_content(t).error(), (ContentCodecError{Invalid, 1}));
}

}  // namespace
}  // namespace velmora::content

template <>
std::vector<velmora::content::MessageContent>
velmora::testing::codec_samples<velmora::content::MessageContent>() {
    return velmora::content::samples::every_kind();
}
template <>
std::vector<velmora::content::ContentBody>
velmora::testing::codec_samples<velmora::content::ContentBody>() {
    return {{1, 0, {1, 2}}, {256, 1, {}}};
}
using ContentTypes =
    ::testing::Types<velmora::content::MessageContent, velmora::content::ContentBody>;
INSTANTIATE_TYPED_TEST_SUITE_P(Content, CodecProperties, ContentTypes);
