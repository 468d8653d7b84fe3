#include "core/archive/history_record.h"

#include <gtest/gtest.h>

#include "core/archive/format.h"

namespace velmora::archive {
namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(HistoryRecord, ArchivedItemBytes) {
    // Both optionals absent, flag false, kind 0, number 0: 32 + 32 + 64 + 1 + 1 + 1 + 1 + 1.
    ArchivedItem item;
    Bytes out;
    encode_archive_list_item(out, item);
    EXPECT_EQ(out.size(), 133u);
    EXPECT_EQ(encoded_size(item), 133u);

    item.number = 300;
    item.body = Bytes{7};
    item.ref = Id32{};
    item.flag = true;
    item.kind = ArchivedItemKind::K5;
    out.clear();
    encode_archive_list_item(out, item);
    ASSERT_EQ(out.size(), 128u + 3 + 33 + 1 + 1 + 2);
    EXPECT_EQ(Bytes(out.end() - 2, out.end()), (Bytes{0xAC, 0x02}));
    EXPECT_EQ(Bytes(out.begin() + 128, out.begin() + 131), (Bytes{1, 1, 7}));
    EXPECT_EQ(out[131], 1);
    EXPECT_EQ(out[164], 1);  // the flag
    EXPECT_EQ(out[165], 5);  // the kind's index
    EXPECT_EQ(decode<ArchivedItem>(out), item);
}

TEST(HistoryRecord, IdU64ListReader) {
    Reader empty(ByteView{});
    auto none = decode_id_u64_list(empty, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(empty.position(), 0u);

    const Bytes two = concat({Bytes(32, 1), Bytes{0xAC, 0x02}, Bytes(32, 2), Bytes{5}, Bytes{9}});
    Reader r(two);
    auto pairs = decode_id_u64_list(r, 2);
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_EQ((*pairs)[0].second, 300u);
    EXPECT_EQ((*pairs)[1].second, 5u);
    EXPECT_EQ(r.remaining(), 1u);

    const Bytes forty(40, 0);
    Reader shortr(forty);
    auto huge = decode_id_u64_list(shortr, uint64_t{1} << 40);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), CodecError::InputEnded);

    const Bytes long_varint = concat({Bytes(32, 0), Bytes(10, 0x80), Bytes{0}});
    Reader lr(long_varint);
    EXPECT_EQ(decode_id_u64_list(lr, 1).error(), CodecError::VarintTooLong);
}

TEST(HistoryRecord, ProfileAndTailInEveryTarget) {
    const HistoryProfile profile;
    EXPECT_EQ(encode(profile), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(encoded_size(profile), 4u);
    Bytes fixed(4);
    EXPECT_EQ(encode_into(fixed, profile), 4u);
    EXPECT_EQ(fixed, (Bytes{0, 0, 0, 0}));
    Bytes three(3);
    EXPECT_EQ(encode_into(three, profile).error(), CodecError::OutOfRoom);

    // Texts and a colour: hue 300 as a varint, tone as a raw byte.
    HistoryProfile full{"ab", std::string("c"), "", HistoryColour{300, 9}};
    EXPECT_EQ(encode(full), (Bytes{2, 'a', 'b', 1, 1, 'c', 0, 1, 0xAC, 0x02, 9}));
    EXPECT_EQ(encoded_size(full), 11u);

    const HistoryEntryTail tail;
    const Bytes want = concat({Bytes{0}, Bytes(64, 0), Bytes{0}});
    EXPECT_EQ(encode(tail), want);
    EXPECT_EQ(want.size(), 66u);
    Bytes room(65);
    EXPECT_EQ(encode_into(room, tail).error(), CodecError::OutOfRoom);
}

TEST(HistoryRecord, WholeRecordSizedThenWritten) {
    HistoryRecord empty;
    empty.lead = 2;
    Bytes out;
    encode_history_record(out, empty);
    EXPECT_EQ(out, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(history_record_len(empty), 9u);

    HistoryRecord rec;
    rec.lead = 1;
    HistoryEntry e;
    e.first[0] = 3;
    e.marks = {{Id32{}, 300}};
    e.number = 70000;
    e.tail.stamp = ByteArray<8>{1, 2, 3, 4, 5, 6, 7, 8};
    e.tail.keys.resize(2);
    rec.entries = {e, e};
    rec.items.resize(3);
    rec.items[1].body = Bytes(200, 4);
    rec.values.resize(2);
    rec.pairs.resize(1);
    rec.profile = {"name", std::nullopt, "x", HistoryColour{12, 1}};

    const std::size_t len = history_record_len(rec);
    Bytes sized(len);
    ASSERT_EQ(encode_into(sized, rec), len);
    Bytes grown{0xEE};  // appends after what is there
    encode_history_record(grown, rec);
    EXPECT_EQ(Bytes(grown.begin() + 1, grown.end()), sized);
    Bytes short_by_one(len - 1);
    EXPECT_EQ(encode_into(short_by_one, rec).error(), CodecError::OutOfRoom);
    EXPECT_EQ(decode_exact<HistoryRecord>(sized), rec);

    // The archive carries the record as its first entry, after the variant index 0.
    const auto plain = encode_archive_record(ArchiveBundle{sized});
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(Bytes(plain.begin() + 1, plain.end()), sized);
}

TEST(HistoryRecord, ArchiveEntryGoldens) {
    EXPECT_EQ(encode_archive_record(ArchiveEnd{300}), (SecretBytes{0x03, 0xAC, 0x02}));
    EXPECT_EQ(encode_archive_record(ArchivePrivacySets{}), (SecretBytes{0x04, 0x00, 0x00, 0x00}));
    EXPECT_EQ(encode_archive_record(ArchiveRows{}), (SecretBytes{0x01, 0x00}));
    // An optional value tag of 2 in the third collection, and a variant index of 5.
    const Bytes bad_tag = concat({Bytes{4, 0, 0, 1}, Bytes(32, 0), Bytes{2}});
    EXPECT_FALSE(decode_archive_record(bad_tag));
    const Bytes good_tag = concat({Bytes{4, 0, 0, 1}, Bytes(32, 0), Bytes{0}});
    EXPECT_TRUE(decode_archive_record(good_tag));
    EXPECT_FALSE(decode_archive_record(Bytes{5}));
}

}  // namespace
}  // namespace velmora::archive
