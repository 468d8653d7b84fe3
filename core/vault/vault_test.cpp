#include "core/vault/vault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/vault/active_index.h"
#include "core/vault/test_support.h"
#include "core/vault/typed.h"
#include "core/vault/walk.h"
#include "testing/codec_properties.h"

namespace velmora::vault {
namespace {

// Records of the shapes later kinds keep; any record goes through the one generic mechanism.
struct SampleFlags {
    bool a = false;
    bool b = false;
    VELMORA_RECORD(SampleFlags, a, b);
};
struct SampleItem {
    Id32 id;
    uint64_t seq = 0;
    std::string name;
    std::optional<Bytes> extra;
    std::vector<Id16> tags;
    VELMORA_RECORD(SampleItem, id, seq, name, extra, tags);
};
// A record whose writer refuses every value.
struct Refused {};

}  // namespace
}  // namespace velmora::vault

template <>
struct velmora::Codec<velmora::vault::Refused> {
    static constexpr bool may_refuse = true;
    template <class W>
    static void write(W& w, const velmora::vault::Refused&) {
        w.fail(CodecError::CannotWrite);
    }
    static bool read(Reader&, velmora::vault::Refused&) { return true; }
};

template <>
std::vector<velmora::vault::SampleFlags> velmora::testing::codec_samples() {
    return {{true, false}, {false, true}};
}
template <>
std::vector<velmora::vault::SampleItem> velmora::testing::codec_samples() {
    velmora::vault::SampleItem a;
    a.id[0] = 1;
    a.seq = 300;
    a.name = "pâte";
    a.extra = velmora::Bytes{1, 2};
    a.tags.push_back(velmora::Id16{});
    return {a, velmora::vault::SampleItem{}};
}
using VaultRecordTypes = ::testing::Types<velmora::vault::SampleFlags, velmora::vault::SampleItem>;
INSTANTIATE_TYPED_TEST_SUITE_P(VaultRecords, CodecProperties, VaultRecordTypes);

namespace velmora::vault {
namespace {

using test::filled;

struct VaultTest : ::testing::Test {
    test::TempFolder dir;
    VaultHandlePtr v = test::open_vault(dir.path);
    const KindKeyTable& idx() { return *v->index_keys; }
    RowKey settings(std::string_view name) {
        return row_key(idx(), RowKind::Settings, as_bytes(name));
    }

    void put(RowKind kind, const RowKey& key, ByteView bytes) {
        auto t = vault_begin(*v);
        ASSERT_TRUE(t.has_value());
        ASSERT_TRUE(vault_put_row(*t, kind, key, bytes).has_value());
        ASSERT_TRUE(vault_commit(std::move(*t)).has_value());
    }
    std::optional<Bytes> read(RowKind kind, const RowKey& key) {
        auto r = read_vault_row_guarded(*v, kind, key);
        EXPECT_TRUE(r.has_value());
        if (!r || !*r) return std::nullopt;
        return Bytes((*r)->begin(), (*r)->end());
    }
    // Replaces the stored value of a row as it lies in the file.
    void overwrite_raw(ByteView stored, ByteView value) {
        auto t = v->database->begin_write(true);
        ASSERT_TRUE(t.has_value());
        ASSERT_TRUE((*t)->put(Table::Rows, stored, value).has_value());
        ASSERT_TRUE((*t)->commit().has_value());
    }
};

TEST_F(VaultTest, PutGetTakeDeleteInOneTransaction) {
    auto t = vault_begin(*v);
    ASSERT_TRUE(t.has_value());
    const RowKey k = settings("ui/settings/v1");
    EXPECT_FALSE(vault_get_row(*t, RowKind::Settings, k)->has_value());
    ASSERT_TRUE(vault_put_row(*t, RowKind::Settings, k, Bytes{1, 2, 3}));
    EXPECT_EQ(view(**vault_get_row(*t, RowKind::Settings, k)).size(), 3u);
    auto taken = vault_take_row(*t, RowKind::Settings, k);
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ(Bytes((*taken)->begin(), (*taken)->end()), (Bytes{1, 2, 3}));
    EXPECT_FALSE(vault_take_row(*t, RowKind::Settings, k)->has_value());
    EXPECT_TRUE(vault_delete_row(*t, RowKind::Settings, k).has_value());
    ASSERT_TRUE(vault_put_row(*t, RowKind::Settings, k, Bytes{9}));
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_EQ(read(RowKind::Settings, k), Bytes{9});
}

TEST_F(VaultTest, DroppedTransactionLeavesNothing) {
    const RowKey k = settings("a");
    {
        auto t = vault_begin(*v);
        bool ran = false;
        t->on_commit([&] { ran = true; });
        ASSERT_TRUE(vault_put_row(*t, RowKind::Settings, k, Bytes{1}));
        EXPECT_FALSE(ran);
    }
    EXPECT_FALSE(read(RowKind::Settings, k).has_value());
}

TEST_F(VaultTest, AfterCommitRunsInOrderOnlyAfterACommit) {
    std::vector<int> order;
    auto t = vault_begin(*v);
    t->on_commit([&] { order.push_back(1); });
    t->on_commit([&] { order.push_back(2); });
    ASSERT_TRUE(vault_put_row(*t, RowKind::Settings, settings("a"), Bytes{1}));
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(VaultTest, FailedCommitDropsItsActionsAndRows) {
    // The in-memory index a caller keeps (sizes, counts) changes only in an after-commit action.
    test::TempFolder other;
    auto seam = std::make_shared<FaultSeam>(FaultPlan{FaultPoint::Commit, 1, FaultAction::Fail});
    auto w = test::open_vault(other.path, 0, seam);
    uint64_t size_index = 0;
    auto t = vault_begin(*w);
    ASSERT_TRUE(vault_put_row(
        *t, RowKind::Blobs, row_key(*w->index_keys, RowKind::Blobs, as_bytes("b")), Bytes(50, 1)));
    t->on_commit([&] { size_index += 50; });
    auto r = vault_commit(std::move(*t));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Db);
    EXPECT_EQ(size_index, 0u);
    EXPECT_EQ(*count_kind_rows(*w, RowKind::Blobs), 0u);
    // The store stays usable after the failure.
    auto again = vault_begin(*w);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(vault_put_row(*again, RowKind::Blobs,
                              row_key(*w->index_keys, RowKind::Blobs, as_bytes("b")),
                              Bytes(50, 1)));
    again->on_commit([&] { size_index += 50; });
    ASSERT_TRUE(vault_commit(std::move(*again)));
    EXPECT_EQ(size_index, 50u);
}

TEST_F(VaultTest, FailedWriteInsideTheStoreLeavesNothing) {
    // Reopening an existing store writes nothing, so the counts start with this transaction.
    const std::pair<FaultPoint, uint64_t> cases[] = {{FaultPoint::Put, 5},
                                                     {FaultPoint::Write, 1},
                                                     {FaultPoint::Write, 3},
                                                     {FaultPoint::Sync, 1}};
    for (auto [p, at] : cases) {
        test::TempFolder other;
        test::open_vault(other.path).reset();
        auto seam = std::make_shared<FaultSeam>(FaultPlan{p, at, FaultAction::Fail});
        auto w = test::open_vault(other.path, 0, seam, false);
        auto t = vault_begin(*w);
        ASSERT_TRUE(t.has_value());
        VaultResult<void> r;
        for (int i = 0; i < 20 && r; ++i)
            r = vault_put_row(
                *t, RowKind::Settings,
                row_key(*w->index_keys, RowKind::Settings, as_bytes(std::to_string(i))),
                filled(3000, static_cast<uint8_t>(i)));
        if (r)
            r = vault_commit(std::move(*t));
        else
            t = std::unexpected(r.error());
        EXPECT_FALSE(r.has_value()) << static_cast<int>(p);
        EXPECT_EQ(*count_kind_rows(*w, RowKind::Settings), 0u) << static_cast<int>(p);
    }
}

TEST_F(VaultTest, ReadOnlyTransactionCommitsByAborting) {
    auto seam = v->database->faults();
    const uint64_t commits = seam->count(FaultPoint::Commit);
    auto t = vault_begin(*v);
    EXPECT_FALSE(vault_get_row(*t, RowKind::Settings, settings("none"))->has_value());
    EXPECT_FALSE(t->touched);
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_EQ(seam->count(FaultPoint::Commit), commits);
    // Deleting a missing row is a change of "rows": a real, empty commit.
    auto d = vault_begin(*v);
    ASSERT_TRUE(vault_delete_row(*d, RowKind::Settings, settings("none")));
    EXPECT_TRUE(d->touched);
    ASSERT_TRUE(vault_commit(std::move(*d)));
    EXPECT_EQ(seam->count(FaultPoint::Commit), commits + 1);
}

TEST_F(VaultTest, SecondWriteTransactionOnOneThreadIsAnErrorNotAHang) {
    auto first = vault_begin(*v);
    ASSERT_TRUE(first.has_value());
    auto second = vault_begin(*v);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), VaultErrorKind::Db);
    // Reads beside the writer neither wait nor see its uncommitted rows.
    ASSERT_TRUE(vault_put_row(*first, RowKind::Settings, settings("x"), Bytes{1}));
    EXPECT_FALSE(read(RowKind::Settings, settings("x")).has_value());
    ASSERT_TRUE(vault_commit(std::move(*first)));
    EXPECT_TRUE(read(RowKind::Settings, settings("x")).has_value());
    EXPECT_TRUE(vault_begin(*v).has_value());
}

TEST_F(VaultTest, AnotherThreadsWriterWaitsForTheFirst) {
    auto first = vault_begin(*v);
    ASSERT_TRUE(vault_put_row(*first, RowKind::Settings, settings("a"), Bytes{1}));
    std::optional<Bytes> seen;
    std::thread other([&] {
        auto t = vault_begin(*v);
        ASSERT_TRUE(t.has_value());
        auto got = vault_get_row(*t, RowKind::Settings, settings("a"));
        if (got && *got) seen = Bytes((*got)->begin(), (*got)->end());
    });
    ASSERT_TRUE(vault_commit(std::move(*first)));
    other.join();
    EXPECT_EQ(seen, Bytes{1});
}

TEST_F(VaultTest, BadKeyBeforeTheStoreIsTouched) {
    auto t = vault_begin(*v);
    const RowKey contact = row_key(idx(), RowKind::Contacts, as_bytes("c"));
    for (auto r : {vault_put_row(*t, RowKind::ContactLinks, contact, Bytes{1}),
                   vault_delete_row(*t, RowKind::ContactLinks, contact)}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VaultErrorKind::BadKey);
    }
    EXPECT_FALSE(t->touched);
    EXPECT_EQ(vault_get_row(*t, RowKind::Smoke, settings("s")).error().kind(),
              VaultErrorKind::BadKey);
}

TEST_F(VaultTest, RowsDoNotOpenUnderAnotherKeyOrKind) {
    const RowKey a = settings("a"), b = settings("b");
    put(RowKind::Settings, a, Bytes{1, 2, 3});
    put(RowKind::Settings, b, Bytes{4});
    auto raw = test::raw_rows(*v->database);
    const Bytes sa = *stored_row_key(RowKind::Settings, a);
    const Bytes sb = *stored_row_key(RowKind::Settings, b);
    overwrite_raw(sb, raw.at(sa));
    auto r = read_vault_row_guarded(*v, RowKind::Settings, b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
    // The same row key bytes under another kind.
    Bytes moved = sa;
    moved[0] = kind_byte(RowKind::Relays);
    overwrite_raw(moved, raw.at(sa));
    EXPECT_EQ(
        read_vault_row_guarded(*v, RowKind::Relays,
                               row_key_from_stored_bytes(RowKind::Relays, ByteView(sa).subspan(1)))
            .error()
            .kind(),
        VaultErrorKind::Corrupt);
}

TEST_F(VaultTest, TypedRecordsRoundTripThroughOneMechanism) {
    SampleItem item;
    item.id[3] = 7;
    item.seq = 42;
    item.name = std::string(200, 'n');  // compressed kind, compressed size
    item.tags.resize(2);
    const RowKey k = row_key(idx(), RowKind::Saved, item.id.view());
    auto t = vault_begin(*v);
    ASSERT_TRUE(vault_put_record(*t, RowKind::Saved, k, item));
    ASSERT_TRUE(vault_put_record(*t, RowKind::Settings, settings("ui/signals/v1"),
                                 SampleFlags{true, true}));
    ASSERT_TRUE(vault_put_record(*t, RowKind::Settings, settings("n"), uint64_t{300}));
    auto back = vault_get_record<SampleItem>(*t, RowKind::Saved, k);
    ASSERT_TRUE(back && *back);
    EXPECT_TRUE(**back == item);
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_EQ(read(RowKind::Settings, settings("n")), (Bytes{0xAC, 0x02}));
    auto alone = read_typed_row_alone<SampleItem>(*v, RowKind::Saved, k);
    ASSERT_TRUE(alone && *alone);
    EXPECT_TRUE(**alone == item);
    EXPECT_FALSE(read_typed_row_alone<SampleItem>(*v, RowKind::Saved,
                                                  row_key(idx(), RowKind::Saved, as_bytes("no")))
                     ->has_value());
}

TEST_F(VaultTest, ARecordItsWriterRefusesIsTheCallersErrorAndWritesNothing) {
    auto t = vault_begin(*v);
    auto r = vault_put_record(*t, RowKind::Settings, settings("refused"), Refused{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Unwritable);
    EXPECT_EQ(vault_error_text(r.error()), "a value that cannot be written was refused");
    // The transaction goes on.
    ASSERT_TRUE(vault_put_record(*t, RowKind::Settings, settings("kept"), uint64_t{1}));
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_FALSE(read(RowKind::Settings, settings("refused")).has_value());
    EXPECT_EQ(read(RowKind::Settings, settings("kept")), Bytes{1});
}

TEST_F(VaultTest, TypedReadsRefuseWhatDoesNotDecode) {
    struct Case {
        Bytes stored;
        bool ok;
    };
    const Case cases[] = {
        {{1, 0}, true}, {{1, 0, 9, 9}, true}, {{2, 0}, false}, {{}, false}, {{1}, false},
    };
    for (const auto& c : cases) {
        put(RowKind::Settings, settings("flags"), c.stored);
        auto t = vault_begin(*v);
        auto r = vault_get_record<SampleFlags>(*t, RowKind::Settings, settings("flags"));
        EXPECT_EQ(r.has_value(), c.ok) << to_hex(c.stored);
        if (!c.ok) {
            EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
        }
        // The transaction stays usable after a failed read.
        EXPECT_TRUE(vault_put_row(*t, RowKind::Settings, settings("other"), Bytes{1}));
        EXPECT_TRUE(vault_commit(std::move(*t)));
    }
    Bytes overlong(10, 0xFF);
    overlong.back() = 0x02;
    const RowKey index_row = row_key_from_stored_bytes(RowKind::MsgIndex, Bytes(32, 1));
    put(RowKind::MsgIndex, index_row, overlong);
    auto t = vault_begin(*v);
    EXPECT_EQ(vault_get_record<uint64_t>(*t, RowKind::MsgIndex, index_row).error().kind(),
              VaultErrorKind::Corrupt);
}

// Sync hooks that record what the vault asks of them.
struct RecordingSync : SyncHooks {
    std::optional<ByteArray<16>> scope = ByteArray<16>{1};
    std::vector<std::pair<RowKind, bool>> logged;  // kind, deletion
    int commits = 0;
    std::optional<ByteArray<16>> current_sync_scope() override { return scope; }
    VaultResult<void> log_vault_write_as_op(VaultTxn& txn, const ByteArray<16>&, RowKind kind,
                                            const RowKey&, std::optional<ByteView> bytes) override {
        logged.emplace_back(kind, !bytes.has_value());
        txn.pending_ops.push_back(Bytes{kind_byte(kind)});
        return {};
    }
    VaultResult<void> commit_sync_ops(VaultTxn& txn) override {
        ++commits;
        if (txn.pending_ops.empty()) return {};
        return vault_put_row(txn, RowKind::Smoke,
                             row_key_from_stored_bytes(RowKind::Smoke, Bytes(16, 0)),
                             Bytes{static_cast<uint8_t>(txn.pending_ops.size())});
    }
};

TEST_F(VaultTest, ReplicatedWritesAreLoggedOnlyWhenTheyChangeSomething) {
    auto sync = std::make_shared<RecordingSync>();
    v->sync = sync;
    const RowKey c = row_key(idx(), RowKind::Contacts, as_bytes("c"));
    auto t = vault_begin(*v);
    ASSERT_TRUE(vault_put_row(*t, RowKind::Contacts, c, Bytes{1}));
    ASSERT_TRUE(vault_put_row(*t, RowKind::Contacts, c, Bytes{1}));              // same bytes
    ASSERT_TRUE(vault_put_row(*t, RowKind::Settings, settings("s"), Bytes{1}));  // not logged
    ASSERT_TRUE(vault_delete_row(*t, RowKind::Contacts,
                                 row_key(idx(), RowKind::Contacts, as_bytes("none"))));
    ASSERT_TRUE(vault_delete_row(*t, RowKind::Contacts, c));
    t->replaying = true;
    ASSERT_TRUE(vault_put_row(*t, RowKind::Contacts, c, Bytes{2}));
    t->replaying = false;
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_EQ(sync->logged, (std::vector<std::pair<RowKind, bool>>{{RowKind::Contacts, false},
                                                                   {RowKind::Contacts, true}}));
    EXPECT_EQ(sync->commits, 1);
    EXPECT_EQ(read(RowKind::Smoke, row_key_from_stored_bytes(RowKind::Smoke, Bytes(16, 0))),
              Bytes{2});
    // No scope: nothing is logged.
    sync->scope.reset();
    auto u = vault_begin(*v);
    ASSERT_TRUE(vault_put_row(*u, RowKind::Contacts, c, Bytes{3}));
    ASSERT_TRUE(vault_commit(std::move(*u)));
    EXPECT_EQ(sync->logged.size(), 2u);
}

TEST_F(VaultTest, WithLoggingOnAPutOverARowThatDoesNotOpenWritesNothing) {
    const RowKey c = row_key(idx(), RowKind::Contacts, as_bytes("c"));
    put(RowKind::Contacts, c, Bytes{1});
    overwrite_raw(*stored_row_key(RowKind::Contacts, c), Bytes(45, 0));
    v->sync = std::make_shared<RecordingSync>();
    auto t = vault_begin(*v);
    auto r = vault_put_row(*t, RowKind::Contacts, c, Bytes{2});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
    EXPECT_FALSE(t->touched);
}

TEST_F(VaultTest, FirstRowCheck) {
    EXPECT_TRUE(*check_first_row_opens(*v->database, test::test_key(5)));
    put(RowKind::Identity, row_key(idx(), RowKind::Identity, as_bytes("ghost/v1")), Bytes{1});
    EXPECT_TRUE(*check_first_row_opens(*v->database, test::test_key()));
    EXPECT_FALSE(*check_first_row_opens(*v->database, test::test_key(5)));
    // A key pair that seals later rows but not the first one does not fit.
    overwrite_raw(Bytes{0}, Bytes(60, 1));
    EXPECT_FALSE(*check_first_row_opens(*v->database, test::test_key()));
}

TEST_F(VaultTest, OpenClearsStagedFilesAndALeftoverCopy) {
    const auto staged = dir.path / "blobs" / "staged";
    EXPECT_TRUE(std::filesystem::is_directory(staged));
    { std::ofstream(staged / "x") << "x"; }
    { std::ofstream(dir.path / "vault.db.compact") << "partial"; }
    v.reset();
    v = test::open_vault(dir.path, 0, nullptr, false);
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::filesystem::is_directory(staged));
    EXPECT_TRUE(std::filesystem::is_empty(staged));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "vault.db.compact"));
}

}  // namespace
}  // namespace velmora::vault

namespace velmora::vault {
namespace {

TEST(ActiveIndex, HandedOffKindsHashWithTheListedKeys) {
    test::TempFolder dir;
    auto v = test::open_vault(dir.path);
    ActiveIndexList list;
    Secret<32> carried(ByteArray<32>{0xCC});
    list.push_back(ActiveIndexEntry{kind_byte(RowKind::DmSessions), carried.clone()});
    list.push_back(
        ActiveIndexEntry{kind_byte(RowKind::Contacts), carried.clone()});  // not handed off
    auto t = vault_begin(*v);
    ASSERT_TRUE(write_active_index(*t, list));
    ASSERT_TRUE(vault_commit(std::move(*t)));
    const IndexKeys own = v->index_keys;
    v.reset();
    v = test::open_vault(dir.path, 0, nullptr, false);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->index_keys->keys[kind_byte(RowKind::DmSessions)] == carried);
    EXPECT_TRUE(v->index_keys->keys[kind_byte(RowKind::Contacts)] ==
                own->keys[kind_byte(RowKind::Contacts)]);
    EXPECT_TRUE(v->index_keys->keys[kind_byte(RowKind::Smoke)] ==
                own->keys[kind_byte(RowKind::Smoke)]);
    // A row of the list that does not decode keeps the vault from opening.
    auto u = vault_begin(*v);
    ASSERT_TRUE(vault_put_row(*u, RowKind::Smoke, active_index_row_key(*v), Bytes{2, 1}));
    ASSERT_TRUE(vault_commit(std::move(*u)));
    v.reset();
    auto store = open_sqlite_store(dir.path / kVaultDbName, false);
    auto again =
        finish_vault_open(std::move(*store), dir.path, test::test_key(), test::test_rng(), nullptr);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), VaultErrorKind::Corrupt);
}

}  // namespace
}  // namespace velmora::vault

template <>
std::vector<velmora::vault::ActiveIndexEntry> velmora::testing::codec_samples() {
    std::vector<velmora::vault::ActiveIndexEntry> out;
    out.push_back({6, velmora::Secret<32>(velmora::ByteArray<32>{1, 2, 3})});
    out.push_back({44, velmora::Secret<32>()});
    return out;
}
using VaultIndexTypes = ::testing::Types<velmora::vault::ActiveIndexEntry>;
INSTANTIATE_TYPED_TEST_SUITE_P(VaultIndex, CodecProperties, VaultIndexTypes);
