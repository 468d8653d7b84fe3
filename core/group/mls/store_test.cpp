#include "core/group/mls/store.h"

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/try.h"
#include "core/vault/test_support.h"
#include "core/vault/walk.h"

namespace velmora::group {
namespace {

using mls::RecordKind;
namespace vt = vault::test;

Id32 test_group() {
    Id32 g;
    for (std::size_t i = 0; i < 32; ++i) g[i] = static_cast<uint8_t>(0xA0 + i);
    return g;
}

Bytes text(std::string_view s) {
    return to_bytes(s);
}

bool is_corrupt(const vault::VaultError& e) {
    return e.kind() == vault::VaultErrorKind::Corrupt;
}

struct Fixture : ::testing::Test {
    vt::TempFolder folder;
    vault::VaultHandlePtr v = vt::open_vault(folder.path);
    Id32 group = test_group();

    vault::VaultTxn begin() {
        auto t = vault::vault_begin(*v);
        EXPECT_TRUE(t.has_value());
        return std::move(*t);
    }
    std::map<Bytes, Bytes> rows() {
        auto t = begin();
        auto r = list_mls_rows(t, group);
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::map<Bytes, Bytes>{};
    }
    std::map<Bytes, Bytes> rows_in(vault::VaultTxn& t) {
        auto r = list_mls_rows(t, group);
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::map<Bytes, Bytes>{};
    }
    std::size_t raw_mls_row_count() {
        auto t = begin();
        auto keys = vault::list_row_keys(
            t, vault::RowKind::Mls, vault::id_prefix(*v->index_keys, vault::RowKind::Mls, group),
            false, UINT64_MAX);
        EXPECT_TRUE(keys.has_value());
        return keys ? keys->size() : 0;
    }
};

TEST(MlsRecordKeys, KeyFormsAreByteExact) {
    const Bytes g{1, 2};
    struct Case {
        RecordKind kind;
        mls::RecordKey key;
        std::string want;
    };
    const std::string v = std::string("\x00\x01", 2);
    const Case cases[] = {
        {RecordKind::Tree, mls::GroupKey{g}, "Tree{\"value\":{\"vec\":[1,2]}}" + v},
        {RecordKind::GroupState, mls::GroupKey{g}, "GroupState{\"value\":{\"vec\":[1,2]}}" + v},
        {RecordKind::KeyPackage, mls::HashRefKey{{255, 0}},
         "KeyPackage{\"value\":{\"vec\":[255,0]}}" + v},
        {RecordKind::EncryptionKeyPair, mls::PublicKeyKey{{9}},
         "EncryptionKeyPair{\"key\":{\"vec\":[9]}}" + v},
        {RecordKind::QueuedProposal, mls::GroupProposalKey{g, {7}},
         "QueuedProposal[{\"value\":{\"vec\":[1,2]}},{\"value\":{\"vec\":[7]}}]" + v},
        {RecordKind::EpochKeyPairs, mls::EpochLeafKey{g, 7, 3},
         "EpochKeyPairs{\"value\":{\"vec\":[1,2]}}73" + v},
    };
    for (const auto& c : cases) EXPECT_EQ(mls::record_key_bytes(c.kind, c.key), text(c.want));
}

TEST_F(Fixture, RowKeyIsTheGroupPointOfTableMlsAndTheRecordKey) {
    const auto& keys = *v->index_keys;
    const Bytes record = mls::record_key_bytes(RecordKind::Tree, mls::GroupKey{{1, 2}});
    Bytes suffix{0x03, 'm', 'l', 's'};
    append(suffix, record);
    Bytes want;
    const auto h = vault::row_key_hash(keys, vault::RowKind::Mls, group.view());
    want.insert(want.end(), h.begin(), h.end());
    const auto s = vault::suffix_hash(keys, vault::RowKind::Mls,
                                      "velmora/vault/suffix/group_point/v1", group.view(), suffix);
    want.insert(want.end(), s.begin(), s.end());
    EXPECT_EQ(mls_row_key(keys, group, record).bytes, want);
}

TEST_F(Fixture, RowHoldingAnotherRecordKeyIsCorrupt) {
    const Bytes asked = text("Tree-asked");
    const Bytes other = text("Tree-other");
    auto t = begin();
    // The pair (record key, value) in the compact encoding, filed under the asked key's row.
    Bytes pair = vault::varint_bytes(other.size());
    append(pair, other);
    append(pair, vault::varint_bytes(2));
    append(pair, Bytes{0x50, 1});
    ASSERT_TRUE(vault::vault_put_row(t, vault::RowKind::Mls,
                                     mls_row_key(*v->index_keys, group, asked), pair));
    auto r = read_mls_record_row(t, group, asked);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_corrupt(r.error()));
    auto listed = list_mls_rows(t, group);
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(is_corrupt(listed.error()));

    // The same bytes filed under their own key read back; a row that is no pair is Corrupt.
    ASSERT_TRUE(vault::vault_put_row(t, vault::RowKind::Mls,
                                     mls_row_key(*v->index_keys, group, other), pair));
    auto ok = read_mls_record_row(t, group, other);
    ASSERT_TRUE(ok.has_value() && ok->has_value());
    EXPECT_EQ(**ok, (Bytes{0x50, 1}));
    ASSERT_TRUE(vault::vault_put_row(t, vault::RowKind::Mls,
                                     mls_row_key(*v->index_keys, group, other), Bytes{0x05, 1}));
    auto bad = read_mls_record_row(t, group, other);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(is_corrupt(bad.error()));
}

TEST_F(Fixture, EnvelopesAndMissingRecords) {
    auto t = begin();
    auto store = MlsStore::direct(t, group);
    const mls::GroupKey gk{{1, 2}};
    // Values are stored as 0x50 then the engine's bytes.
    ASSERT_TRUE(store.write(RecordKind::Tree, gk, Bytes{0, 1, 9}));
    auto raw = read_mls_record_row(t, group, mls::record_key_bytes(RecordKind::Tree, gk));
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(**raw, (Bytes{0x50, 0, 1, 9}));
    auto back = store.read(RecordKind::Tree, gk);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, (Bytes{0, 1, 9}));

    // The per-element envelope of the pending-leaf list; the key-pair list is enveloped once.
    const std::vector<Bytes> elems{{1}, {2, 3}};
    ASSERT_TRUE(store.write_list(RecordKind::OwnLeafNodes, gk, elems));
    raw = read_mls_record_row(t, group, mls::record_key_bytes(RecordKind::OwnLeafNodes, gk));
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(**raw, (Bytes{0x50, 2, 2, 0x50, 1, 3, 0x50, 2, 3}));
    const mls::EpochLeafKey ek{{1, 2}, 7, 3};
    ASSERT_TRUE(store.write_list(RecordKind::EpochKeyPairs, ek, elems));
    raw = read_mls_record_row(t, group, mls::record_key_bytes(RecordKind::EpochKeyPairs, ek));
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(**raw, (Bytes{0x50, 2, 1, 1, 2, 2, 3}));
    for (auto kind : {RecordKind::OwnLeafNodes, RecordKind::EpochKeyPairs}) {
        const mls::RecordKey key =
            kind == RecordKind::EpochKeyPairs ? mls::RecordKey{ek} : mls::RecordKey{gk};
        auto l = store.read_list(kind, key);
        ASSERT_TRUE(l.has_value());
        EXPECT_EQ(*l, elems);
    }

    // Missing: absent, or an empty list for the three list kinds; deleting nothing succeeds.
    const mls::GroupKey none{{3}};
    auto absent = store.read(RecordKind::GroupContext, none);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    for (auto kind : {RecordKind::OwnLeafNodes, RecordKind::ProposalQueueRefs}) {
        auto l = store.read_list(kind, none);
        ASSERT_TRUE(l.has_value());
        EXPECT_TRUE(l->empty());
    }
    auto l = store.read_list(RecordKind::EpochKeyPairs, mls::EpochLeafKey{{3}, 0, 0});
    ASSERT_TRUE(l.has_value());
    EXPECT_TRUE(l->empty());
    EXPECT_TRUE(store.remove(RecordKind::KeyPackage, mls::HashRefKey{{4}}));

    // A stored value that is empty or not in the compact envelope is Corrupt, and the engine
    // sees a storage failure while the store keeps the vault's own error.
    for (const Bytes& stored : {Bytes{}, Bytes{'{', '}'}}) {
        ASSERT_TRUE(put_mls_record_row(
            t, group, mls::record_key_bytes(RecordKind::GroupContext, gk), stored));
        auto r = store.read(RecordKind::GroupContext, gk);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, mls::ErrorKind::Storage);
        ASSERT_TRUE(store.last_error().has_value());
        EXPECT_TRUE(is_corrupt(*store.last_error()));
    }
    // Hostile list bytes never crash: every truncation of a list is refused or reads.
    const Bytes list = envelope_list(RecordKind::OwnLeafNodes, elems);
    for (std::size_t n = 0; n < list.size(); ++n)
        EXPECT_FALSE(open_list(RecordKind::OwnLeafNodes, ByteView(list.data(), n)).has_value());
}

// One sequence of engine operations, run against any store.
void run_sequence(mls::Storage& s) {
    const mls::GroupKey gk{{1, 2}};
    ASSERT_TRUE(s.write(RecordKind::GroupContext, gk, Bytes{0, 1, 1}));
    ASSERT_TRUE(s.write(RecordKind::Tree, gk, Bytes{0, 1, 2}));
    ASSERT_TRUE(s.write(RecordKind::KeyPackage, mls::HashRefKey{{5}}, Bytes{0, 1, 3}));
    ASSERT_TRUE(s.write_list(RecordKind::ProposalQueueRefs, gk, {{8}, {9}}));
    ASSERT_TRUE(s.write(RecordKind::Tree, gk, Bytes{0, 1, 4}));
    ASSERT_TRUE(s.remove(RecordKind::KeyPackage, mls::HashRefKey{{5}}));
    ASSERT_TRUE(s.write(RecordKind::GroupContext, gk, Bytes{0, 1, 1}));  // unchanged
    ASSERT_TRUE(s.write_list(RecordKind::EpochKeyPairs, mls::EpochLeafKey{{1, 2}, 1, 0}, {{6}}));
}

TEST_F(Fixture, DirectAndFlushedOverlayLeaveTheSameRows) {
    std::map<Bytes, Bytes> direct_rows;
    {
        auto t = begin();
        auto store = MlsStore::direct(t, group);
        run_sequence(store);
        auto flushed = flush_mls_store(store, t);  // a Direct store cannot be flushed
        ASSERT_FALSE(flushed.has_value());
        EXPECT_TRUE(is_corrupt(flushed.error()));
        ASSERT_TRUE(vault::vault_commit(std::move(t)));
        direct_rows = rows();
        EXPECT_EQ(direct_rows.size(), 4U);
    }
    // Wipe, then the same through an overlay.
    {
        auto t = begin();
        for (const auto& [k, val] : direct_rows)
            ASSERT_TRUE(put_mls_record_row(t, group, k, std::nullopt));
        ASSERT_TRUE(vault::vault_commit(std::move(t)));
        ASSERT_TRUE(rows().empty());
    }
    for (bool untracked : {false, true}) {
        auto t = begin();
        auto store = MlsStore::overlay(t, group, untracked);
        ASSERT_TRUE(store.has_value());
        run_sequence(*store);
        ASSERT_TRUE(flush_mls_store(*store, t));
        ASSERT_TRUE(vault::vault_commit(std::move(t)));
        EXPECT_EQ(rows(), direct_rows);
        EXPECT_EQ(raw_mls_row_count(), direct_rows.size());
        // An overlay built from the rows reads what the direct store wrote.
        auto t2 = begin();
        auto again = MlsStore::overlay(t2, group);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->overlay_state()->records, direct_rows);
    }
}

TEST_F(Fixture, OverlayTracksOnlyRealChanges) {
    const Bytes a = text("A"), b = text("B"), c = text("C");
    {
        auto t = begin();
        ASSERT_TRUE(put_mls_record_row(t, group, a, Bytes{0x50, 1}));
        ASSERT_TRUE(put_mls_record_row(t, group, b, Bytes{0x50, 2}));
        ASSERT_TRUE(vault::vault_commit(std::move(t)));
    }
    struct Case {
        const char* name;
        std::function<void(MlsStore&)> ops;
        std::set<Bytes> touched;
        std::map<Bytes, Bytes> after_tracked_flush;
    };
    const Bytes v1{0x50, 1}, v2{0x50, 2}, v3{0x50, 3};
    const Case cases[] = {
        {"same bytes mark nothing",
         [&](MlsStore& s) { ASSERT_TRUE(s.write_mls_record(a, v1)); },
         {},
         {{a, v1}, {b, v2}}},
        {"deleting a missing key marks nothing",
         [&](MlsStore& s) { ASSERT_TRUE(s.write_mls_record(c, std::nullopt)); },
         {},
         {{a, v1}, {b, v2}}},
        {"written then deleted before the flush removes nothing and succeeds",
         [&](MlsStore& s) {
             ASSERT_TRUE(s.write_mls_record(c, v3));
             ASSERT_TRUE(s.write_mls_record(c, std::nullopt));
         },
         {c},
         {{a, v1}, {b, v2}}},
        {"a change and a delete",
         [&](MlsStore& s) {
             ASSERT_TRUE(s.write_mls_record(a, v3));
             ASSERT_TRUE(s.write_mls_record(b, std::nullopt));
         },
         {a, b},
         {{a, v3}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto t = begin();
        auto s = MlsStore::overlay(t, group);
        ASSERT_TRUE(s.has_value());
        k.ops(*s);
        EXPECT_EQ(s->overlay_state()->touched, k.touched);
        ASSERT_TRUE(flush_mls_store(*s, t));
        ASSERT_TRUE(flush_mls_store(*s, t));  // a second flush writes the same again
        auto listed = list_mls_rows(t, group);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(*listed, k.after_tracked_flush);
        // The transaction is dropped: the rows stay as they were for the next case.
    }
}

TEST_F(Fixture, ComparingFlushMakesRowsEqualTheRecords) {
    const Bytes a = text("A"), b = text("B"), c = text("C");
    auto t = begin();
    auto s = MlsStore::overlay(t, group, true);
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->write_mls_record(a, Bytes{0x50, 1}));
    ASSERT_TRUE(s->write_mls_record(b, Bytes{0x50, 2}));
    EXPECT_TRUE(s->overlay_state()->touched.empty());
    // Rows the records lack, and rows that differ, are put right; an equal row stays.
    ASSERT_TRUE(put_mls_record_row(t, group, b, Bytes{0x50, 9}));
    ASSERT_TRUE(put_mls_record_row(t, group, c, Bytes{0x50, 3}));
    ASSERT_TRUE(flush_mls_store(*s, t));
    auto listed = list_mls_rows(t, group);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, (std::map<Bytes, Bytes>{{a, {0x50, 1}}, {b, {0x50, 2}}}));

    // A tracked store with nothing touched writes nothing, however the rows differ.
    auto tracked = MlsStore::overlay(t, group);
    ASSERT_TRUE(tracked.has_value());
    ASSERT_TRUE(put_mls_record_row(t, group, c, Bytes{0x50, 3}));
    ASSERT_TRUE(flush_mls_store(*tracked, t));
    listed = list_mls_rows(t, group);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 3U);
}

TEST_F(Fixture, DroppingTheGroupRemovesDamagedRowsToo) {
    auto t = begin();
    EXPECT_TRUE(drop_mls_rows(t, group));  // none: success
    ASSERT_TRUE(put_mls_record_row(t, group, text("A"), Bytes{0x50, 1}));
    ASSERT_TRUE(vault::vault_put_row(t, vault::RowKind::Mls,
                                     mls_row_key(*v->index_keys, group, text("B")),
                                     Bytes{0xFF}));  // no pair
    Id32 other = group;
    other[0] ^= 1;
    ASSERT_TRUE(put_mls_record_row(t, other, text("A"), Bytes{0x50, 1}));
    ASSERT_FALSE(list_mls_rows(t, group).has_value());
    ASSERT_TRUE(drop_mls_rows(t, group));
    EXPECT_TRUE(rows_in(t).empty());
    auto kept = list_mls_rows(t, other);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 1U);
}

// A stand-in for the group journal: the first pre-image of a record per step wins.
struct TestJournal {
    std::map<std::pair<uint64_t, Bytes>, std::optional<Bytes>> entries;
    int calls = 0;
    MlsPreimageHook hook() {
        return [this](vault::VaultTxn& txn, const Id32& group, uint64_t step,
                      ByteView record_key) -> vault::VaultResult<void> {
            ++calls;
            const auto k = std::make_pair(step, to_bytes(record_key));
            if (entries.contains(k)) return {};
            VELMORA_TRY(prior, read_mls_record_row(txn, group, record_key));
            entries.emplace(k, *prior);
            return {};
        };
    }
    StepPreimages of(uint64_t step) const {
        StepPreimages p;
        for (const auto& [k, prior] : entries)
            if (k.first == step) p.mls_records.emplace_back(k.second, prior);
        return p;
    }
};

Bytes context_at(const Id32& group, uint64_t epoch) {
    mls::GroupContext gc;
    gc.group_id = to_bytes(group.view());
    gc.epoch = epoch;
    auto v = mls::store_value(gc);
    EXPECT_TRUE(v.has_value());
    return v ? *v : Bytes{};
}

TEST_F(Fixture, StepUndoneFromItsPreimagesRestoresEveryRow) {
    const mls::GroupKey gk{to_bytes(group.view())};
    {
        auto t = begin();
        auto s = MlsStore::direct(t, group);
        ASSERT_TRUE(s.write(RecordKind::GroupContext, gk, context_at(group, 4)));
        ASSERT_TRUE(s.write(RecordKind::Tree, gk, Bytes{0, 1, 1}));
        ASSERT_TRUE(s.write(RecordKind::KeyPackage, mls::HashRefKey{{5}}, Bytes{0, 1, 2}));
        ASSERT_TRUE(vault::vault_commit(std::move(t)));
    }
    const auto before = rows();

    // The step at epoch 4 changes the tree twice, adds a record, deletes one and moves the
    // context to epoch 5; half through a Direct store, half through a flushed overlay.
    TestJournal journal;
    {
        auto t = begin();
        auto d = MlsStore::direct(t, group, journal.hook(), 4);
        ASSERT_TRUE(d.write(RecordKind::Tree, gk, Bytes{0, 1, 7}));
        ASSERT_TRUE(d.write(RecordKind::Tree, gk, Bytes{0, 1, 8}));
        EXPECT_EQ(journal.calls, 2);
        auto o = MlsStore::overlay(t, group);
        ASSERT_TRUE(o.has_value());
        ASSERT_TRUE(o->write(RecordKind::EpochSecrets, gk, Bytes{0, 1, 9}));
        ASSERT_TRUE(o->remove(RecordKind::KeyPackage, mls::HashRefKey{{5}}));
        ASSERT_TRUE(o->write(RecordKind::GroupContext, gk, context_at(group, 5)));
        ASSERT_TRUE(flush_mls_store(*o, t, journal.hook(), 4));
        ASSERT_TRUE(vault::vault_commit(std::move(t)));
    }
    // The second change of the tree kept the first pre-image.
    const Bytes tree_key = mls::record_key_bytes(RecordKind::Tree, gk);
    EXPECT_EQ(journal.entries.at({4, tree_key}), before.at(tree_key));
    ASSERT_NE(rows(), before);

    // Before step 5 the context is at epoch 5, not 4: a rollback to there is refused.
    {
        auto t = begin();
        auto wrong = open_store_before_step(t, group, 4, {});
        ASSERT_FALSE(wrong.has_value());
        EXPECT_TRUE(is_corrupt(wrong.error()));
        // With no pre-images the current records come back unchanged.
        auto same = open_store_before_step(t, group, 5, {});
        ASSERT_TRUE(same.has_value());
        EXPECT_EQ(same->overlay_state()->records, rows_in(t));
        EXPECT_TRUE(same->overlay_state()->touched.empty());
        EXPECT_FALSE(same->overlay_state()->ledger.has_value());
        // The ledger row as stored, unless the step recorded what it was before.
        ASSERT_TRUE(vault::vault_put_row(
            t, vault::RowKind::IntentLedger,
            vault::row_key(*v->index_keys, vault::RowKind::IntentLedger, group.view()), Bytes{7}));
        auto with_ledger = open_store_before_step(t, group, 5, {});
        ASSERT_TRUE(with_ledger.has_value());
        EXPECT_EQ(with_ledger->overlay_state()->ledger, std::optional<Bytes>(Bytes{7}));
        StepPreimages p;
        p.ledger = std::optional<Bytes>{};
        auto ledger_was_absent = open_store_before_step(t, group, 5, p);
        ASSERT_TRUE(ledger_was_absent.has_value());
        EXPECT_FALSE(ledger_was_absent->overlay_state()->ledger.has_value());
    }
    {
        auto t = begin();
        auto back = open_store_before_step(t, group, 4, journal.of(4));
        ASSERT_TRUE(back.has_value());
        ASSERT_TRUE(flush_mls_store(*back, t));
        ASSERT_TRUE(vault::vault_commit(std::move(t)));
    }
    EXPECT_EQ(rows(), before);
}

}  // namespace
}  // namespace velmora::group
