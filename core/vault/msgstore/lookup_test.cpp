#include "core/vault/msgstore/test_fixture.h"

namespace velmora::vault::test {
namespace {

using LookupTest = StoreFixture;

void put_index(VaultHandle& v, const Id32& id, Bytes value) {
    auto t = vault_begin(v);
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(
        vault_put_row(*t, RowKind::MsgIndex, message_index_key(v, kOwn, kGroupConv, id), value));
    ASSERT_TRUE(vault_commit(std::move(*t)));
}

TEST_F(LookupTest, IndexValuesAndStaleRows) {
    // Nothing stored: not found.
    EXPECT_FALSE(find(idn(5)).has_value());
    store({msg(idn(10), kPeer, text("zero")), msg(idn(11), kPeer, text("one"))});
    // The index row's single byte 0 leads to position 0.
    put_index(*v, idn(20), Bytes{0});
    EXPECT_FALSE(find(idn(20)).has_value());  // position 0 holds another message
    put_index(*v, idn(10), Bytes{0});
    auto found = find(idn(10));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->position, 0u);
    EXPECT_EQ(found->message.id, idn(10));
    // An unfinished varint is a decode error, not "not found".
    put_index(*v, idn(21), Bytes{0x80});
    auto bad = read_message_index(*v, kOwn, kGroupConv, idn(21));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), VaultErrorKind::Corrupt);
    // Pointing at a missing position: not found.
    put_index(*v, idn(22), Bytes{7});
    EXPECT_FALSE(find(idn(22)).has_value());
}

TEST_F(LookupTest, WriteTransactionSeesItsOwnMessageBeforeTheCommit) {
    auto t = begin();
    ASSERT_TRUE(store_message_rows(ctx, t, msg(idn(30), kPeer, text("new")), 0));
    auto inside = read_message_index_for(t, kOwn, kGroupConv, idn(30));
    ASSERT_TRUE(inside.has_value() && inside->has_value());
    EXPECT_EQ((*inside)->position, 0u);
    auto just_message = message_index_lookup(t, kOwn, kGroupConv, idn(30));
    ASSERT_TRUE(just_message.has_value() && just_message->has_value());
    EXPECT_FALSE(find(idn(30)).has_value());  // own read transaction: not yet
    ASSERT_TRUE(vault_commit(std::move(t)));
    EXPECT_TRUE(find(idn(30)).has_value());
}

TEST_F(LookupTest, DirectConversationFoundFromEitherSide) {
    // Both Ghosts build the same conversation point, so keys built for one side open for the
    // other when the index keys are shared (the same vault restored on the peer's identity).
    const wire::ConvRef mine = wire::ConvDm{kPeer};
    const wire::ConvRef theirs = wire::ConvDm{kOwn};
    EXPECT_EQ(message_index_key(*v, kOwn, mine, idn(1)).bytes,
              message_index_key(*v, kPeer, theirs, idn(1)).bytes);
    EXPECT_EQ(message_row_key(*v, kOwn, mine, 4).bytes,
              message_row_key(*v, kPeer, theirs, 4).bytes);
}

}  // namespace
}  // namespace velmora::vault::test
