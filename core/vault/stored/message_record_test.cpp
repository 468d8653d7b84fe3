#include "core/vault/stored/message_record.h"

#include <gtest/gtest.h>

#include "core/content/content_samples.h"
#include "testing/codec_properties.h"

namespace velmora::vault {
namespace {

using wire::ConvChannel;
using wire::ConvMe;
using wire::ConvRef;

Id32 id(uint8_t b) {
    Id32 v{};
    v.fill(b);
    return v;
}

ChangeStamp stamp(uint8_t b) {
    return ChangeStamp{b, 1000u + b, id(b)};
}

StoredMessage full() {
    StoredMessage m;
    m.id = id(1);
    m.conv = ConvChannel{id(2), 300};
    m.author = id(3);
    m.sent_at = 1700000000000;
    m.received_at = 1700000000;
    m.content = content::MessageContent{content::PollBody{"Lunch?", {"yes", "no"}, false, {}}};
    m.first_optional_time = 5;
    m.delivery = Delivery::NeedsRepublish;
    m.order = 42;
    m.edit = MessageEdit{stamp(4), "new text"};
    m.reactions = {ReactionEntry{id(5), "🎉", true, stamp(5)}};
    m.votes = {VoteEntry{id(6), {0}, stamp(6)}};
    m.pin = PinMark{true, id(7), stamp(7)};
    m.highlight = HighlightMark{id(8), 99, stamp(8)};
    return m;
}

StoredMessage bare() {
    StoredMessage m;
    m.conv = ConvMe{};
    return m;
}

SecretBytes secure(const Bytes& b) {
    return SecretBytes(b.begin(), b.end());
}

TEST(StoredMessage, EveryContentKindRoundTripsThroughTheRow) {
    for (const auto& c : content::samples::every_kind()) {
        StoredMessage m = full();
        m.content = c;
        auto back = read_stored_message_row(secure(encode(m)));
        ASSERT_TRUE(back) << c.index();
        EXPECT_TRUE(*back == m) << c.index();
    }
}

TEST(StoredMessage, Bytes) {
    StoredMessage m = bare();
    const Bytes b = encode(m);
    // id, conv (Me), author, two times, no content, no time, Queued, no order, no edit, two empty
    // lists, no pin, no highlight.
    EXPECT_EQ(b.size(), 32u + 1 + 32 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1);
    EXPECT_EQ(b[32], 2);
    EXPECT_EQ(b[67], 0);  // content absent
    m.delivery = Delivery::NeedsRepublish;
    Bytes d = encode(m);
    EXPECT_EQ(d[69], 6);
    d[69] = 7;
    EXPECT_EQ(decode<StoredMessage>(d).error(), CodecError::UnknownVariant);
    EXPECT_EQ(delivery_name(Delivery::NeedsRepublish), "NeedsRepublish");
    EXPECT_EQ(delivery_from_name("Read"), Delivery::Read);
    EXPECT_FALSE(delivery_from_name("read"));
}

TEST(StoredMessage, CutRowIsCorruptAndBufferIsEmptied) {
    const Bytes b = encode(full());
    for (std::size_t n = 0; n < b.size(); n += 7) {
        SecretBytes row = secure(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
        auto r = read_stored_message_row(std::move(row));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
        EXPECT_TRUE(row.empty());
    }
}

TEST(StoredMessage, UnknownContentIsCheckedAgainWhenLoaded) {
    StoredMessage m = bare();
    // A poll of 11 options stored by a build that did not know polls: refused now, body dropped.
    const Bytes bad = encode(content::PollBody{"q", std::vector<std::string>(11, "o"), false, {}});
    m.content = content::MessageContent{content::UnknownContent{7, 0, bad}};
    auto r = read_stored_message_row(secure(encode(m)));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->content);
    // A well-formed one becomes the known kind.
    const Bytes good = encode(content::PollBody{"q", {"a"}, false, {}});
    m.content = content::MessageContent{content::UnknownContent{7, 0, good}};
    r = read_stored_message_row(secure(encode(m)));
    ASSERT_TRUE(r && r->content);
    EXPECT_TRUE(std::holds_alternative<content::PollBody>(*r->content));
    // A kind still unknown stays as it was.
    m.content = content::MessageContent{content::UnknownContent{900, 1, good}};
    r = read_stored_message_row(secure(encode(m)));
    ASSERT_TRUE(r && r->content);
    EXPECT_TRUE(*r->content == *m.content);
}

TEST(StoredMessage, StateTargets) {
    using msgstate::StateTarget;
    std::size_t with_state = 0;
    for (const auto& c : content::samples::every_kind())
        if (state_target_of(c) != StateTarget::None) ++with_state;
    EXPECT_EQ(with_state, 4u);
    EXPECT_EQ(state_target_of(content::UnknownContent{23, 0, {}}), StateTarget::ForumPost);
    EXPECT_EQ(state_target_of(content::UnknownContent{22, 0, {}}), StateTarget::None);
    EXPECT_EQ(state_target_of(content::EventBody{}), StateTarget::Event);
}

TEST(MessageStateRows, EdgeCases) {
    struct Case {
        Bytes value;
        bool ok;
    };
    const Case cases[] = {
        {{4}, false},       {{3, 0, 0}, true}, {{2, 0, 0}, true},
        {{2, 0, 2}, false}, {{0}, false},      {{1, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SecretBytes row = secure(c.value);
        auto r = decode_message_state_row(std::move(row));
        EXPECT_EQ(r.has_value(), c.ok) << to_hex(c.value);
        if (!r) {
            EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
        }
        EXPECT_TRUE(row.empty());
    }
    // A check entry whose item is 0xFF 0xFF 0x03 reads as 65,535; 0x04 in its place is corrupt.
    Bytes check = {1, 1, 0xFF, 0xFF, 0x03, 1};
    append(check, id(1).view());
    append(check, encode(stamp(1)));
    check.push_back(0);
    auto ok = decode_message_state_row(secure(check));
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<msgstate::ChecklistState>(*ok).checks[0].item, 65535);
    check[4] = 0x04;
    EXPECT_FALSE(decode_message_state_row(secure(check)));
    // An answer mark with tag 0 is a cleared answer; tag 2 is corrupt.
    Bytes answer = {3, 0, 1, 0};
    append(answer, id(1).view());
    answer.push_back(9);
    append(answer, encode(stamp(1)));
    auto cleared = decode_message_state_row(secure(answer));
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(std::get<msgstate::ForumPostState>(*cleared).answer->answer);
    answer[3] = 2;
    EXPECT_FALSE(decode_message_state_row(secure(answer)));
}

TEST(AckRows, EmptyHugeAndRoundTrip) {
    auto empty = decode_acks_row(secure({0}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // 2^40 entries announced in a short buffer.
    auto huge = decode_acks_row(secure({0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 1, 2}));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind(), VaultErrorKind::Corrupt);
    const std::vector<AckEntry> acks = {{id(1), stamp(1)}, {id(2), stamp(2)}};
    auto back = decode_acks_row(secure(encode(acks)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, acks);
}

TEST(MessagePayload, BytesAndPadding) {
    MessagePayload p;
    p.nonce.fill(1);
    p.sent_at = 5;
    p.code = 1;
    const Bytes b = encode(p);
    EXPECT_EQ(b.size(), 16u + 1 + 1 + 1 + 1 + 1 + 1);
    Bytes padded = b;
    padded.resize(b.size() + 40, 0);
    auto ok = open_padded_payload(secure(padded));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, p);
    padded.back() = 1;
    EXPECT_EQ(open_padded_payload(secure(padded)).error(), PayloadError::Padding);
    p.body.assign(kMaxPayloadBytes, 0x11);
    EXPECT_EQ(open_padded_payload(secure(encode(p))).error(), PayloadError::TooLarge);
    EXPECT_EQ(open_padded_payload(secure({1, 2})).error(), PayloadError::Decode);
    EXPECT_EQ(encode(ConvRef{ConvMe{}}), (Bytes{2}));
    Bytes ch = encode(ConvRef{ConvChannel{id(1), 300}});
    EXPECT_EQ(ch.size(), 35u);
    EXPECT_EQ(ch[33], 0xAC);
    EXPECT_EQ(ch[34], 0x02);
}

}  // namespace
}  // namespace velmora::vault

template <>
std::vector<velmora::vault::StoredMessage>
velmora::testing::codec_samples<velmora::vault::StoredMessage>() {
    return {velmora::vault::full(), velmora::vault::bare()};
}
template <>
std::vector<velmora::vault::MessagePayload>
velmora::testing::codec_samples<velmora::vault::MessagePayload>() {
    velmora::vault::MessagePayload p;
    p.channel = 3;
    p.ephemeral_s = 60;
    p.body = {1, 2, 3};
    return {p};
}
using StoredTypes = ::testing::Types<velmora::vault::StoredMessage, velmora::vault::MessagePayload>;
INSTANTIATE_TYPED_TEST_SUITE_P(Stored, CodecProperties, StoredTypes);
