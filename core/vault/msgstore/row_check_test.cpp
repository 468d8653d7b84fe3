#include "core/vault/msgstore/row_records.h"
#include "core/vault/msgstore/test_fixture.h"

namespace velmora::vault::test {
namespace {

class RowCheckTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        register_message_row_checks();
    }
    const KindKeyTable& keys() { return *v->index_keys; }
};

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RowCheckTest, EveryRegisteredKindDecodesExactly) {
    const Id16 hold_id = Id16::from(Bytes(16, 0x31));
    StoredMessage m = msg(idn(1), kPeer, text("hi"));
    HoldRow hold{hold_id, idn(2), 5, text("later"), 3u, std::string("n")};
    ScheduleRow sched{hold_id, kGroupConv, 9, 8, text("s"), std::nullopt, 60u, ScheduleFailed{""}};
    struct Case {
        RowKind kind;
        RowKey key;
        Bytes value;
    };
    const Case cases[] = {
        {RowKind::Messages, row_key_be64(keys(), RowKind::Messages, kGroupConv, kOwn, 0),
         encode(m)},
        {RowKind::MsgIndex, message_index_key(*v, kOwn, kGroupConv, idn(1)), Bytes{0x05}},
        {RowKind::MsgState, row_key_be64(keys(), RowKind::MsgState, kGroupConv, kOwn, 0),
         encode(MessageState{msgstate::PollState{}})},
        {RowKind::ThreadReplies,
         suffix_row_key(keys(), RowKind::ThreadReplies, kGroupConv, kOwn, idn(1), 1),
         encode(ThreadRepliesRecord{kPeer, 7})},
        {RowKind::ThreadSummary,
         conv_point_suffix_key(keys(), RowKind::ThreadSummary, kGroupConv, kOwn, idn(1)),
         encode(ThreadSummaryRecord{1, 7, {}, false})},
        {RowKind::Activity, seq_row_key(RowKind::Activity, 0),
         encode(ActivityRecord{wire::ConvMe{}, idn(1), ActivityKind::Announce, kPeer, 7, false})},
        {RowKind::Acks, row_key_be64(keys(), RowKind::Acks, kGroupConv, kOwn, 0),
         encode(std::vector<msgstate::AckEntry>{{kPeer, ChangeStamp{0, 1, idn(3)}}})},
        {RowKind::Holds, row_key(keys(), RowKind::Holds, hold_id.view()), encode(hold)},
        {RowKind::Schedules, row_key(keys(), RowKind::Schedules, hold_id.view()), encode(sched)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(row_kind_name(c.kind)));
        EXPECT_TRUE(check_row_value(c.kind, c.key, c.value).has_value());
        EXPECT_EQ(check_row_value(c.kind, c.key, cat(c.value, Bytes{0})),
                  std::unexpected(uint8_t{8}));
        EXPECT_EQ(check_row_value(c.kind, c.key, Bytes{}), std::unexpected(uint8_t{8}));
    }
    // A held or scheduled record under another id's key, a message under another
    // conversation's key, a kind nobody registered: refused.
    const Id16 other = Id16::from(Bytes(16, 0x32));
    EXPECT_FALSE(check_row_value(RowKind::Holds, row_key(keys(), RowKind::Holds, other.view()),
                                 encode(hold)));
    EXPECT_FALSE(check_row_value(
        RowKind::Messages, row_key_be64(keys(), RowKind::Messages, wire::ConvDm{kPeer}, kOwn, 0),
        encode(m)));
    EXPECT_FALSE(
        check_row_value(RowKind::Wake, row_key(keys(), RowKind::Wake, as_bytes("w")), Bytes{0}));
}

TEST_F(RowCheckTest, ReadingRules) {
    EXPECT_EQ(*decode_row_exact<uint64_t>(Bytes{0x05}), 5u);
    // 32 bytes and no integer: the input ends.
    EXPECT_FALSE(decode_row_exact<ThreadRepliesRecord>(Bytes(32, 1)));
    // Activity: ConvRef Me (index 2, no bytes), message, kind, actor, time, read.
    auto activity = [](uint8_t conv_index, uint8_t kind, uint8_t read) {
        Bytes b{conv_index};
        b.resize(b.size() + 32, 0x11);
        b.push_back(kind);
        b.resize(b.size() + 32, 0x22);
        b.push_back(7);
        b.push_back(read);
        return b;
    };
    EXPECT_TRUE(decode_row_exact<ActivityRecord>(activity(2, 3, 0)));
    EXPECT_FALSE(decode_row_exact<ActivityRecord>(activity(2, 4, 0)));
    EXPECT_FALSE(decode_row_exact<ActivityRecord>(activity(2, 3, 2)));
    EXPECT_FALSE(decode_row_exact<ActivityRecord>(activity(3, 3, 0)));
    // A summary with no repliers.
    auto summary = decode_row_exact<ThreadSummaryRecord>(Bytes{1, 7, 0, 1});
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->recent_repliers.empty());
    EXPECT_TRUE(summary->flag);
    // A hold whose optional note has the tag 2.
    HoldRow hold{Id16{}, idn(2), 5, text("x"), std::nullopt, std::nullopt};
    Bytes bad = encode(hold);
    bad.back() = 2;
    EXPECT_FALSE(decode_row_exact<HoldRow>(bad));
    // A schedule in its third state with an empty text.
    ScheduleRow s{Id16{},       wire::ConvMe{},    1, 2, text("y"), std::nullopt,
                  std::nullopt, ScheduleFailed{""}};
    Bytes enc = encode(s);
    ASSERT_EQ(enc[enc.size() - 2], 2);
    ASSERT_EQ(enc.back(), 0);
    auto back = decode_row_exact<ScheduleRow>(enc);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<ScheduleFailed>(back->state).reason, "");
}

}  // namespace
}  // namespace velmora::vault::test
