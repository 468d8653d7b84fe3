#include "core/vault/walk.h"

#include <gtest/gtest.h>

#include "core/vault/compact.h"
#include "core/vault/test_support.h"
#include "core/vault/typed.h"

namespace velmora::vault {
namespace {

// Writes rows under chosen key bytes, so that the walks can be checked byte by byte.
struct WalkTest : ::testing::Test {
    test::TempFolder dir;
    VaultHandlePtr v = test::open_vault(dir.path);

    void put_raw_key(RowKind kind, Bytes key_bytes, ByteView value) {
        auto t = vault_begin(*v);
        ASSERT_TRUE(vault_put_row(*t, kind, row_key_from_stored_bytes(kind, key_bytes), value));
        ASSERT_TRUE(vault_commit(std::move(*t)));
    }
    std::vector<Bytes> keys_of(const VaultResult<std::vector<WalkedRow>>& rows) {
        std::vector<Bytes> out;
        EXPECT_TRUE(rows.has_value()) << (rows ? "" : fmt_vault_error(rows.error()));
        if (rows)
            for (const auto& r : *rows) out.push_back(r.key);
        return out;
    }
};

TEST(PrefixSuccessor, DropsTrailingFf) {
    EXPECT_EQ(prefix_successor(Bytes{0x07, 0x12, 0xFF, 0xFF}), (Bytes{0x07, 0x13}));
    EXPECT_EQ(prefix_successor(Bytes{0x07}), Bytes{0x08});
}

TEST_F(WalkTest, PrefixEndingInFf) {
    // Kind 7 walks by conversation; a raw prefix takes any bytes.
    const Bytes in1 = {0x12, 0xFF, 0xFF, 0x00}, in2 = {0x12, 0xFF, 0xFF, 0xFF}, out = {0x13, 0x00};
    for (const auto& k : {in1, in2, out}) put_raw_key(RowKind::Messages, k, Bytes{1});
    auto t = vault_begin(*v);
    const RowPrefix p = raw_prefix(RowKind::Messages, Bytes{0x12, 0xFF, 0xFF});
    EXPECT_EQ(keys_of(vault_range_rows(*t, RowKind::Messages, p, nullptr, nullptr, false, 100)),
              (std::vector<Bytes>{in1, in2}));
    EXPECT_EQ(keys_of(vault_range_rows(*t, RowKind::Messages, p, nullptr, nullptr, true, 1)),
              (std::vector<Bytes>{in2}));
    EXPECT_TRUE(
        keys_of(vault_range_rows(*t, RowKind::Messages, p, nullptr, nullptr, false, 0)).empty());
}

TEST_F(WalkTest, WholeKindStopsAtTheNextKind) {
    put_raw_key(RowKind::Settings, Bytes(16, 0xFF), Bytes{1});
    put_raw_key(RowKind::Settings, Bytes(16, 0x00), Bytes{2});
    put_raw_key(RowKind::Contacts, Bytes(16, 0x00), Bytes{3});
    put_raw_key(RowKind::Identity, Bytes(16, 0xFF), Bytes{4});
    auto t = vault_begin(*v);
    auto rows = vault_range_rows(*t, RowKind::Settings, whole_kind_prefix(RowKind::Settings),
                                 nullptr, nullptr, false, UINT64_MAX);
    EXPECT_EQ(keys_of(rows), (std::vector<Bytes>{Bytes(16, 0), Bytes(16, 0xFF)}));
    EXPECT_EQ(Bytes((*rows)[1].value.begin(), (*rows)[1].value.end()), Bytes{1});
    EXPECT_EQ(*count_kind_rows(*v, RowKind::Settings), 2u);
    EXPECT_EQ(*count_kind_rows(*v, RowKind::Relays), 0u);
    auto all = count_rows_by_kind(*v);
    ASSERT_EQ(all->size(), kRowKindCount);
    EXPECT_EQ((*all)[2].name, "Relays");
    EXPECT_EQ((*all)[0].count, 1u);
    EXPECT_EQ((*all)[3].count, 1u);
}

TEST_F(WalkTest, BoundsAndPages) {
    const Id32 me{}, group{};
    const ConvRef conv = ConvChannel{group, 1};
    auto t = vault_begin(*v);
    for (uint64_t n = 1; n <= 5; ++n)
        ASSERT_TRUE(vault_put_row(*t, RowKind::Messages,
                                  row_key_be64(*v->index_keys, RowKind::Messages, conv, me, n),
                                  Bytes{static_cast<uint8_t>(n)}));
    const RowPrefix p = conv_prefix(*v->index_keys, RowKind::Messages, conv, me);
    const RowKey k2 = row_key_be64(*v->index_keys, RowKind::Messages, conv, me, 2);
    const RowKey k4 = row_key_be64(*v->index_keys, RowKind::Messages, conv, me, 4);
    const RowKey k5 = row_key_be64(*v->index_keys, RowKind::Messages, conv, me, 5);
    auto values = [](const VaultResult<std::vector<WalkedRow>>& rows) {
        std::vector<uint8_t> out;
        for (const auto& r : *rows) out.push_back(r.value[0]);
        return out;
    };
    EXPECT_EQ(values(vault_range_rows(*t, RowKind::Messages, p, &k2, &k4, false, 10)),
              (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(values(vault_range_rows(*t, RowKind::Messages, p, &k2, &k4, true, 10)),
              (std::vector<uint8_t>{3, 2}));
    EXPECT_TRUE(vault_range_rows(*t, RowKind::Messages, p, &k4, &k4, false, 10)->empty());
    EXPECT_TRUE(vault_range_rows(*t, RowKind::Messages, p, &k5, &k2, false, 10)->empty());
    EXPECT_EQ(values(range_walk_in_txn(*t, RowKind::Messages, p, &k2, nullptr, false, 2)),
              (std::vector<uint8_t>{3, 4}));
    EXPECT_TRUE(range_walk_in_txn(*t, RowKind::Messages, p, &k5, nullptr, false, 2)->empty());
    EXPECT_EQ(values(range_walk_in_txn(*t, RowKind::Messages, p, &k4, nullptr, false, 9)),
              (std::vector<uint8_t>{5}));
    EXPECT_EQ(list_row_keys(*t, RowKind::Messages, p, true, 1)->at(0), k5.bytes);
    ASSERT_TRUE(vault_commit(std::move(*t)));
    // Pages in read transactions of their own, each starting after the last key of the one before.
    std::vector<uint8_t> streamed;
    std::optional<Bytes> after;
    for (;;) {
        auto page = list_kind_rows_page(*v, RowKind::Messages, p,
                                        after ? std::optional<ByteView>(*after) : std::nullopt, 2);
        ASSERT_TRUE(page.has_value());
        if (page->empty()) break;
        for (const auto& r : *page) streamed.push_back(r.value[0]);
        after = page->back().key;
    }
    EXPECT_EQ(streamed, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(WalkTest, RefusedPrefixesAndBounds) {
    const Id32 me{}, other{};
    auto t = vault_begin(*v);
    const RowPrefix messages = conv_prefix(*v->index_keys, RowKind::Messages, ConvMe{}, me);
    const RowKey outside = row_key_be64(*v->index_keys, RowKind::Messages, ConvDm{other}, me, 1);
    const RowKey thread =
        suffix_row_key(*v->index_keys, RowKind::ThreadReplies, ConvMe{}, me, me, 1);
    struct Case {
        const char* what;
        VaultResult<std::vector<WalkedRow>> result;
    };
    Case cases[] = {
        {"prefix of another kind",
         vault_range_rows(*t, RowKind::Outbox, messages, nullptr, nullptr, false, 9)},
        {"form the kind does not take",
         vault_range_rows(*t, RowKind::PendingContent, whole_kind_prefix(RowKind::PendingContent),
                          nullptr, nullptr, false, 9)},
        {"lower bound outside the prefix",
         vault_range_rows(*t, RowKind::Messages, messages, &outside, nullptr, false, 9)},
        {"upper bound outside the prefix",
         vault_range_rows(*t, RowKind::Messages, messages, nullptr, &outside, false, 9)},
        {"bound of another kind",
         vault_range_rows(*t, RowKind::Messages, messages, &thread, nullptr, false, 9)},
        {"start-after outside the prefix",
         range_walk_in_txn(*t, RowKind::Messages, messages, &outside, nullptr, false, 9)},
        {"page of another kind",
         list_kind_rows_page(*v, RowKind::Outbox, messages, std::nullopt, 9)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.what;
        EXPECT_EQ(c.result.error().kind(), VaultErrorKind::BadKey) << c.what;
    }
    EXPECT_TRUE(vault_range_rows(*t, RowKind::PendingContent, raw_prefix(RowKind::PendingContent),
                                 nullptr, nullptr, false, 9));
}

struct Note {
    uint64_t n = 0;
    std::string text;
    VELMORA_RECORD(Note, n, text);
};

TEST_F(WalkTest, OneBadRowFailsAWalkButNotTheListingOfKeys) {
    for (uint8_t i = 0; i < 5; ++i) {
        auto t = vault_begin(*v);
        ASSERT_TRUE(vault_put_record(*t, RowKind::Saved,
                                     row_key(*v->index_keys, RowKind::Saved, Bytes{i}),
                                     Note{i, "saved"}));
        ASSERT_TRUE(vault_commit(std::move(*t)));
    }
    auto scan = [&] {
        auto t = vault_begin(*v);
        return scan_rows_in_txn<Note>(*t, RowKind::Saved, whole_kind_prefix(RowKind::Saved), false,
                                      UINT64_MAX);
    };
    ASSERT_EQ(scan()->size(), 5u);
    // Extra bytes after a record are ignored; a record that does not decode fails the scan.
    {
        auto t = vault_begin(*v);
        Bytes extra = encode(Note{9, "x"});
        extra.push_back(0xEE);
        ASSERT_TRUE(vault_put_row(*t, RowKind::Saved,
                                  row_key(*v->index_keys, RowKind::Saved, Bytes{9}), extra));
        ASSERT_TRUE(vault_commit(std::move(*t)));
    }
    ASSERT_EQ(scan()->size(), 6u);
    {
        auto t = vault_begin(*v);
        ASSERT_TRUE(vault_put_row(*t, RowKind::Saved,
                                  row_key(*v->index_keys, RowKind::Saved, Bytes{10}), Bytes{0x80}));
        ASSERT_TRUE(vault_commit(std::move(*t)));
    }
    EXPECT_EQ(scan().error().kind(), VaultErrorKind::Corrupt);
    // A row that no longer opens: the walk fails whole, but the keys still list and the rows
    // still delete, so one bad row never makes a list undeletable.
    auto raw = test::raw_rows(*v->database);
    const Bytes victim = raw.begin()->first;
    {
        auto t = v->database->begin_write(true);
        Bytes broken = raw.begin()->second;
        broken[30] ^= 1;
        ASSERT_TRUE((*t)->put(Table::Rows, victim, broken));
        ASSERT_TRUE((*t)->commit());
    }
    auto t = vault_begin(*v);
    auto walked = vault_range_rows(*t, RowKind::Saved, whole_kind_prefix(RowKind::Saved), nullptr,
                                   nullptr, false, UINT64_MAX);
    EXPECT_EQ(walked.error().kind(), VaultErrorKind::Corrupt);
    auto keys =
        list_row_keys(*t, RowKind::Saved, whole_kind_prefix(RowKind::Saved), false, UINT64_MAX);
    ASSERT_EQ(keys->size(), 7u);
    for (const auto& k : *keys)
        ASSERT_TRUE(
            vault_delete_row(*t, RowKind::Saved, row_key_from_stored_bytes(RowKind::Saved, k)));
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_EQ(*count_kind_rows(*v, RowKind::Saved), 0u);
}

TEST_F(WalkTest, ClosedDatabaseRefusesEveryAccess) {
    const RowKey k = row_key(*v->index_keys, RowKind::Settings, as_bytes("a"));
    v->database.reset();
    const std::string text = "vault database closed by a failed compaction; compact again";
    EXPECT_EQ(vault_error_text(vault_begin(*v).error()), text);
    EXPECT_EQ(vault_error_text(read_vault_row_guarded(*v, RowKind::Settings, k).error()), text);
    EXPECT_EQ(vault_error_text(read_typed_row_alone<Note>(*v, RowKind::Settings, k).error()), text);
    EXPECT_EQ(vault_error_text(count_kind_rows(*v, RowKind::Settings).error()), text);
    EXPECT_EQ(vault_error_text(count_rows_by_kind(*v).error()), text);
    EXPECT_EQ(
        vault_error_text(list_kind_rows_page(*v, RowKind::Settings,
                                             whole_kind_prefix(RowKind::Settings), std::nullopt, 5)
                             .error()),
        text);
    // The next compaction reopens the file without copying anything.
    ASSERT_TRUE(compact_vault(*v));
    EXPECT_TRUE(vault_begin(*v).has_value());
}

}  // namespace
}  // namespace velmora::vault
