#include "core/vault/msgstore/small_records.h"

#include "core/vault/msgstore/test_fixture.h"
#include "core/vault/typed.h"

namespace velmora::vault::test {
namespace {

Bytes hex_id(uint8_t b) {
    return Bytes(32, b);
}
Id32 id_filled(uint8_t b) {
    return Id32::from(hex_id(b));
}

TEST(SmallRecords, GoldenBytes) {
    // Notes to self, no reminder: 02, the id, savedAt, 00.
    Bytes want{2};
    append(want, hex_id(0x11));
    want.insert(want.end(), {0x05, 0x00});
    EXPECT_EQ(encode(SavedItem{wire::ConvMe{}, id_filled(0x11), 5, std::nullopt}), want);
    // A channel conversation with channel 300: 00, the group id, AC 02.
    Bytes ch{0};
    append(ch, hex_id(0x22));
    ch.insert(ch.end(), {0xAC, 0x02});
    EXPECT_EQ(encode(wire::ConvRef{wire::ConvChannel{id_filled(0x22), 300}}), ch);
    EXPECT_EQ(encode(GhostColorBody{std::nullopt, 7}), (Bytes{0x00, 0x07}));
    EXPECT_EQ(encode(ClipTranscript{1, ""}), (Bytes{0x01, 0x00}));
    // The newest-release row also reads in its older two-field form.
    auto old = read_newest_release(Bytes{0x09, 0x02, 0xAA, 0xBB});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->number, 9u);
    EXPECT_EQ(old->record, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(old->trust_number, 0u);
    EXPECT_EQ(read_newest_release(Bytes{0x09, 0x01, 0xAA, 0x03})->trust_number, 3u);
    // A ConvRef index of 3 is refused.
    EXPECT_FALSE(decode<SavedItem>(Bytes{3}));
}

TEST(SmallRecords, OperatorRelayRecordInFieldOrder) {
    // id, label, addr, key (texts), pin (32 raw bytes), added (varint), in this order.
    Bytes want{0x0C};
    append(want, as_bytes(std::string_view("0123456789ab")));
    want.push_back(0x04);
    append(want, as_bytes(std::string_view("home")));
    want.push_back(0x11);
    append(want, as_bytes(std::string_view("relay.example:443")));
    want.push_back(0x02);
    append(want, as_bytes(std::string_view("k1")));
    append(want, hex_id(0x33));
    want.insert(want.end(), {0x80, 0xE2, 0xCF, 0xAA, 0x06});

    OperatorRelayRecord rec{"0123456789ab",     "home",          "relay.example:443",
                            SecretString("k1"), id_filled(0x33), 1700000000};
    EXPECT_EQ(encode(rec), want);
    SecretBytes row = encode_operator_relay_row(rec);
    EXPECT_EQ(Bytes(row.begin(), row.end()), want);
    auto back = decode<OperatorRelayRecord>(want);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == rec);
    EXPECT_EQ(back->key.view(), "k1");

    Bytes cut(want.begin(), want.begin() + 40);
    Bytes bad_key = want;
    bad_key[0x0C + 1 + 1 + 4 + 1 + 0x11 + 1] = 0xFF;  // the key's first byte
    for (const Bytes& b : {cut, bad_key}) EXPECT_FALSE(decode<OperatorRelayRecord>(b));
}

TEST(SmallRecords, PeaksAndEventTally) {
    auto v = clip_peaks_view({Bytes{0, 128, 255}, 1234});
    EXPECT_EQ(v.duration_ms, 1234u);
    ASSERT_EQ(v.peaks.size(), 3u);
    EXPECT_EQ(v.peaks[0], 0.0f);
    EXPECT_NEAR(v.peaks[1], 0.50196f, 1e-5);
    EXPECT_EQ(v.peaks[2], 1.0f);
    EXPECT_TRUE(clip_peaks_view({{}, 9}).peaks.empty());

    const Id32 me = id_filled(1), a = id_filled(2);
    auto none = tally_event_answers({}, me);
    EXPECT_TRUE(none.going.empty() && none.maybe.empty() && none.cant.empty() && !none.mine);
    auto t = tally_event_answers({{a, 0}, {me, 0}, {a, 1}, {me, 2}}, me);
    EXPECT_EQ(t.going, (std::vector<Id32>{a, me}));
    EXPECT_EQ(t.maybe, std::vector<Id32>{a});
    EXPECT_EQ(t.cant, std::vector<Id32>{me});
    EXPECT_EQ(t.mine, 2);
}

using TranscriptTest = StoreFixture;

TEST_F(TranscriptTest, MissingEmptyOrDamagedMeansNoTranscript) {
    const Id32 clip = idn(4);
    auto put = [&](const Bytes& value) {
        auto t = begin();
        ASSERT_TRUE(vault_put_row(t, RowKind::Transcripts, transcript_row_key(*v, clip), value));
        ASSERT_TRUE(vault_commit(std::move(t)));
    };
    auto read = [&] {
        auto t = begin();
        return transcript_for(t, clip);
    };
    EXPECT_FALSE(read());
    put(encode(ClipTranscript{1, ""}));
    EXPECT_FALSE(read());
    put(Bytes{0x01, 0x05, 'a'});  // text runs past the end
    EXPECT_FALSE(read());
    put(encode(ClipTranscript{1, "hello"}));
    EXPECT_EQ(read(), "hello");
    // A failed read (the row does not open) still answers "no transcript".
    const Bytes stored = *stored_row_key(RowKind::Transcripts, transcript_row_key(*v, clip));
    auto w = v->database->begin_write(true);
    auto value = (*w)->get(Table::Rows, stored);
    Bytes bad = **value;
    bad.back() ^= 1;
    ASSERT_TRUE((*w)->put(Table::Rows, stored, bad));
    ASSERT_TRUE((*w)->commit());
    w->reset();
    EXPECT_FALSE(read());
}

}  // namespace
}  // namespace velmora::vault::test
