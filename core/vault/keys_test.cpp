#include "core/vault/keys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/vault/test_support.h"
#include "platform/crypto/blake3.h"

namespace velmora::vault {
namespace {

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}

struct Keys : ::testing::Test {
    KeyMaterial key = test::test_key();
    IndexKeys index = derive_index_keys(key.view().subspan(32, 32));
    const KindKeyTable& k = *index;
};

TEST(RowKinds, TableFacts) {
    EXPECT_EQ(row_kind_name(RowKind::Identity), "Identity");
    EXPECT_EQ(row_kind_name(RowKind::MsgIndex), "MsgIndex");
    EXPECT_EQ(row_kind_name(RowKind::MsgState), "MsgState");
    EXPECT_EQ(row_kind_name(RowKind::Acks), "Acks");
    EXPECT_EQ(row_kind_name(RowKind::Transcripts), "Transcripts");
    EXPECT_EQ(kind_byte(RowKind::Smoke), 39);
    EXPECT_EQ(kind_byte(RowKind::Transcripts), 56);
    EXPECT_FALSE(row_kind_from_byte(57).has_value());
    int replicated = 0, compressed = 0;
    for (uint8_t b = 0; b < kRowKindCount; ++b) {
        replicated += kind_replicated(static_cast<RowKind>(b));
        compressed += kind_compressed(static_cast<RowKind>(b));
    }
    EXPECT_EQ(replicated, 21);
    EXPECT_EQ(compressed, 9);
    EXPECT_TRUE(kind_replicated(RowKind::Contacts));
    EXPECT_FALSE(kind_replicated(RowKind::Smoke));
    EXPECT_EQ(kind_shape(RowKind::GateCandidates), KeyShape::Candidate);
    EXPECT_EQ(kind_prefix_form(RowKind::ThreadReplies), PrefixForm::Thread);
}

TEST_F(Keys, IndexKeysAreDeriveKeyOverTheSecondHalf) {
    const std::string ctx = "velmora/vault/index/MsgIndex/v1";
    EXPECT_EQ(ctx.size(), 31u);
    auto expect = crypto::blake3_derive_key(ctx, key.view().subspan(32, 32));
    EXPECT_EQ(k[RowKind::MsgIndex].view()[0], expect.view()[0]);
    EXPECT_TRUE(std::equal(expect.view().begin(), expect.view().end(),
                           k[RowKind::MsgIndex].view().begin()));
    auto last =
        crypto::blake3_derive_key("velmora/vault/index/Transcripts/v1", key.view().subspan(32, 32));
    EXPECT_TRUE(last == k[RowKind::Transcripts]);
}

TEST_F(Keys, FirstHalfFeedsOnlyTableKeys) {
    KeyMaterial other = test::test_key();
    other[5] ^= 1;
    auto t1 = derive_table_keys(key.view().first(32));
    auto t2 = derive_table_keys(other.view().first(32));
    auto i2 = derive_index_keys(other.view().subspan(32, 32));
    for (uint8_t b = 0; b < kRowKindCount; ++b) {
        EXPECT_FALSE(t1->keys[b] == t2->keys[b]);
        EXPECT_TRUE(index->keys[b] == i2->keys[b]);
        EXPECT_FALSE(t1->keys[b] == index->keys[b]);
    }
    auto again = derive_table_keys(key.view().first(32));
    EXPECT_TRUE(again->keys[7] == t1->keys[7]);
}

TEST_F(Keys, ConversationPoints) {
    const Id32 me = id_of(9), other = id_of(3);
    const Bytes dm_mine = conv_point(ConvDm{other}, me);
    const Bytes dm_theirs = conv_point(ConvDm{me}, other);
    EXPECT_EQ(dm_mine.size(), 65u);
    EXPECT_EQ(dm_mine, dm_theirs);
    EXPECT_EQ(dm_mine[1], 3);
    EXPECT_EQ(conv_point(ConvMe{}, me).size(), 33u);
    const Bytes ch = conv_point(ConvChannel{id_of(1), 1}, me);
    ASSERT_EQ(ch.size(), 37u);
    EXPECT_EQ(Bytes(ch.end() - 4, ch.end()), (Bytes{0, 0, 0, 1}));
}

TEST_F(Keys, SeqKeyIsPlainBigEndian) {
    const RowKey r = seq_row_key(RowKind::Activity, 1);
    EXPECT_EQ(to_hex(r.bytes), "0000000000000001");
    EXPECT_EQ(to_hex(*stored_row_key(RowKind::Activity, r)), "210000000000000001");
    EXPECT_TRUE(r.plain.has_value());
    EXPECT_FALSE(seq_row_key(RowKind::SmokeOps, 1).plain.has_value());
}

TEST_F(Keys, PlainFormOnlyForReplicatedKinds) {
    const Bytes id = to_bytes(std::string_view("ui/settings/v1"));
    EXPECT_FALSE(row_key(k, RowKind::Settings, id).plain.has_value());
    const RowKey c = row_key(k, RowKind::Contacts, id);
    ASSERT_TRUE(c.plain.has_value());
    EXPECT_EQ(std::get<PlainId>(*c.plain).id, id);
    EXPECT_EQ(c.bytes.size(), 16u);
}

TEST_F(Keys, NumbersSortWithinOneConversation) {
    const Id32 me = id_of(1);
    const ConvRef conv = ConvDm{id_of(2)};
    const auto a =
        *stored_row_key(RowKind::Messages, row_key_be64(k, RowKind::Messages, conv, me, 2));
    const auto b =
        *stored_row_key(RowKind::Messages, row_key_be64(k, RowKind::Messages, conv, me, 10));
    EXPECT_LT(a, b);
    EXPECT_EQ(Bytes(a.begin() + 1, a.begin() + 17), Bytes(b.begin() + 1, b.begin() + 17));
}

TEST_F(Keys, ShapesAndLengths) {
    const Id32 me = id_of(1), g = id_of(4), m = id_of(5);
    const ConvRef conv = ConvChannel{g, 2};
    struct Case {
        RowKey key;
        KeyShape shape;
        std::size_t len;
    };
    const Case cases[] = {
        {row_key(k, RowKind::Groups, g.view()), KeyShape::Id, 16},
        {row_key_be64(k, RowKind::Messages, conv, me, 7), KeyShape::ConvSeq, 24},
        {message_index_row_key(k, conv, me, m), KeyShape::MessageIndex, 32},
        {row_key_id_be64_pair(k, RowKind::GateJournal, g, 1, 2), KeyShape::IdSeqSeq, 32},
        {row_key_id_be64(k, RowKind::EpochRecs, g, 3), KeyShape::IdSeq, 24},
        {candidate_row_key(k, g, 3, m), KeyShape::Candidate, 40},
        {group_point_row_key(k, RowKind::Mls, g, {}, {}), KeyShape::GroupPoint, 32},
        {conv_point_suffix_key(k, RowKind::ThreadSummary, conv, me, m), KeyShape::ConvPointSuffix,
         32},
        {suffix_row_key(k, RowKind::ThreadReplies, conv, me, m, 9), KeyShape::ThreadSeq, 24},
        {seq_row_key(RowKind::Activity, 9), KeyShape::Seq, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.shape, c.shape);
        EXPECT_EQ(c.key.bytes.size(), c.len);
        EXPECT_TRUE(stored_row_key(c.key.kind, c.key).has_value());
    }
}

TEST_F(Keys, GroupPointSuffixInput) {
    const Id32 g = id_of(0x42);
    const RowKey r = group_point_row_key(k, RowKind::Mls, g, {}, {});
    const uint8_t length = 0x20, empty = 0x00;
    const Bytes input =
        concat({as_bytes(kSuffixGroupPoint), ByteView(&length, 1), g.view(), ByteView(&empty, 1)});
    const auto h = row_key_hash(k, RowKind::Mls, input);
    EXPECT_EQ(Bytes(r.bytes.begin() + 16, r.bytes.end()), Bytes(h.begin(), h.end()));
    const auto first = row_key_hash(k, RowKind::Mls, g.view());
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 16), Bytes(first.begin(), first.end()));
}

TEST_F(Keys, WrongKindOrShapeIsBadKey) {
    const Id32 me = id_of(1);
    const RowKey settings = row_key(k, RowKind::Settings, as_bytes("x"));
    auto r = stored_row_key(RowKind::Smoke, settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::BadKey);
    const RowKey reply = suffix_row_key(k, RowKind::ThreadReplies, ConvMe{}, me, me, 1);
    RowKey relabelled = reply;
    relabelled.kind = RowKind::Messages;
    EXPECT_FALSE(stored_row_key(RowKind::Messages, relabelled).has_value());
    EXPECT_EQ(vault_error_text(stored_row_key(RowKind::Messages, relabelled).error()),
              "key builder/table mismatch");
}

TEST_F(Keys, PrefixFormsPerKind) {
    EXPECT_TRUE(key_bytes_for_kind(raw_prefix(RowKind::PendingContent), RowKind::PendingContent));
    EXPECT_FALSE(
        key_bytes_for_kind(whole_kind_prefix(RowKind::PendingContent), RowKind::PendingContent));
    EXPECT_TRUE(key_bytes_for_kind(whole_kind_prefix(RowKind::Contacts), RowKind::Contacts));
    EXPECT_FALSE(key_bytes_for_kind(whole_kind_prefix(RowKind::Contacts), RowKind::Groups));
    RowPrefix alt{{}, PrefixForm::RawAlt, RowKind::Mls};
    EXPECT_TRUE(key_bytes_for_kind(alt, RowKind::Mls));
}

TEST_F(Keys, RebuildFromPlainForm) {
    const Id32 me = id_of(1), m = id_of(8);
    const ConvRef conv = ConvDm{id_of(2)};
    EXPECT_FALSE(row_key_from_plain(k, RowKind::Smoke, PlainId{{1, 2}}, me).has_value());
    EXPECT_FALSE(row_key_from_plain(k, RowKind::Messages, PlainId{{1, 2}}, me).has_value());
    const RowKey mi = message_index_row_key(k, conv, me, m);
    auto back = row_key_from_plain(k, RowKind::MsgIndex, *mi.plain, me);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->bytes, mi.bytes);
    const RowKey reply = suffix_row_key(k, RowKind::ThreadReplies, conv, me, m, 4);
    EXPECT_EQ(row_key_from_plain(k, RowKind::ThreadReplies, *reply.plain, me)->bytes, reply.bytes);
    const RowKey sum = conv_point_suffix_key(k, RowKind::ThreadSummary, conv, me, m);
    EXPECT_EQ(row_key_from_plain(k, RowKind::ThreadSummary, *sum.plain, me)->bytes, sum.bytes);
    const RowKey gp = group_point_row_key(k, RowKind::InviteSeeds, m, as_bytes("a"), as_bytes("b"));
    EXPECT_EQ(row_key_from_plain(k, RowKind::InviteSeeds, *gp.plain, me)->bytes, gp.bytes);
    // The other Ghost of the pair rebuilds the same key from the same plain form.
    const RowKey msg = row_key_be64(k, RowKind::Messages, conv, me, 3);
    const ConvRef seen_by_other = ConvDm{me};
    EXPECT_EQ(row_key_be64(k, RowKind::Messages, seen_by_other, id_of(2), 3).bytes, msg.bytes);
}

TEST(VarintBytes, Leb128) {
    EXPECT_EQ(varint_bytes(0), Bytes{0});
    EXPECT_EQ(varint_bytes(300), (Bytes{0xAC, 0x02}));
    EXPECT_EQ(varint_bytes(UINT64_MAX).size(), 10u);
}

}  // namespace
}  // namespace velmora::vault
