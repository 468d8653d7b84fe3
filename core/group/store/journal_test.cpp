#include "core/group/store/journal.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"
#include "core/vault/typed.h"
#include "platform/crypto/blake3.h"

namespace velmora::group::store {
namespace {

using vault::RowKind;
using vault::test::open_vault;
using vault::test::TempFolder;

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}

struct Fixture {
    TempFolder dir;
    vault::VaultHandlePtr v = open_vault(dir.path);
    std::optional<vault::VaultTxn> txn;
    Id32 group = id_of(8);
    int held_reads = 0;
    HeldSpaceKeyFn held = [this](vault::VaultTxn&, const Id32& g,
                                 ByteView name) -> vault::VaultResult<vault::RowKey> {
        ++held_reads;
        return vault::group_point_row_key(*v->index_keys, RowKind::ChannelKeys, g, as_bytes("held"),
                                          name);
    };
    Fixture() {
        auto t = vault::vault_begin(*v);
        EXPECT_TRUE(t.has_value());
        txn.emplace(std::move(*t));
    }
    std::optional<JournalRecord> entry(uint64_t number, uint64_t slot) {
        auto r = vault::vault_get_record<JournalRecord>(*txn, RowKind::GateJournal,
                                                        journal_row_key(*v, group, number, slot));
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::nullopt;
    }
    std::size_t rows() {
        auto r = vault::list_row_keys(*txn, RowKind::GateJournal,
                                      vault::id_prefix(*v->index_keys, RowKind::GateJournal, group),
                                      false, UINT64_MAX);
        EXPECT_TRUE(r.has_value());
        return r ? r->size() : 0;
    }
};

TEST(GroupJournal, StartSlotIsTheTargetsHashPrefix) {
    const JournalTarget t = JournalHeldSpace{Bytes{1, 2}};
    const auto h = crypto::blake3(Bytes{2, 2, 1, 2});  // variant 2, length 2, the name
    uint64_t expected = 0;
    for (int i = 0; i < 8; ++i) expected = (expected << 8) | h[static_cast<std::size_t>(i)];
    EXPECT_EQ(journal_start_slot(t), expected);
}

TEST(GroupJournal, OneEntryPerTargetAndNumber) {
    Fixture f;
    const JournalTarget t = JournalHeldSpace{Bytes{1}};
    const uint64_t s = journal_start_slot(t);
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 4, t, f.held));
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 4, t, f.held));
    EXPECT_EQ(f.held_reads, 1);  // the second call stops at the entry
    EXPECT_EQ(f.rows(), 1u);
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 5, t, f.held));
    EXPECT_EQ(f.rows(), 2u);
    ASSERT_TRUE(f.entry(4, s).has_value());
    ASSERT_TRUE(f.entry(5, s).has_value());
    EXPECT_EQ(f.entry(5, s)->number, 5u);
}

TEST(GroupJournal, CollidingTargetsTakeNeighbouringSlots) {
    Fixture f;
    const JournalSlotFn same = [](const JournalTarget&) -> uint64_t { return UINT64_MAX; };
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 1, JournalLedger{}, f.held, same));
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 1, JournalHeldSpace{Bytes{3}}, f.held, same));
    // Repeating the second finds it past the first.
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 1, JournalHeldSpace{Bytes{3}}, f.held, same));
    EXPECT_EQ(f.held_reads, 1);
    ASSERT_TRUE(f.entry(1, UINT64_MAX).has_value());
    EXPECT_TRUE(std::holds_alternative<JournalLedger>(f.entry(1, UINT64_MAX)->target));
    auto second = f.entry(1, 0);  // the slot wraps
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->slot, 0u);
    EXPECT_TRUE(std::holds_alternative<JournalHeldSpace>(second->target));
}

TEST(GroupJournal, PriorContent) {
    Fixture f;
    // The ledger row absent, then a held-space row present and empty.
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 1, JournalLedger{}, f.held));
    const JournalTarget held = JournalHeldSpace{Bytes{9}};
    auto key = f.held(*f.txn, f.group, Bytes{9});
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(vault::vault_put_row(*f.txn, RowKind::ChannelKeys, *key, Bytes{}));
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 1, held, f.held));
    // An MLS record keeps only its value part.
    const Bytes storage_key{7, 7};
    ASSERT_TRUE(vault::vault_put_record(*f.txn, RowKind::Mls,
                                        mls_row_key(*f.v->index_keys, f.group, storage_key),
                                        StoredMlsRecord{Bytes{1}, Bytes{2, 3}}));
    const JournalTarget mls = JournalMlsRow{storage_key};
    ASSERT_TRUE(journal_prior_value(*f.txn, f.group, 1, mls, f.held));

    auto ledger = f.entry(1, journal_start_slot(JournalLedger{}));
    ASSERT_TRUE(ledger.has_value());
    EXPECT_FALSE(ledger->prior.has_value());
    auto empty = f.entry(1, journal_start_slot(held));
    ASSERT_TRUE(empty.has_value());
    ASSERT_TRUE(empty->prior.has_value());
    EXPECT_TRUE(empty->prior->empty());
    auto m = f.entry(1, journal_start_slot(mls));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->prior, (Bytes{2, 3}));
    // A held space without the key deriver is refused.
    auto r = journal_prior_value(*f.txn, f.group, 2, held);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), vault::VaultErrorKind::BadKey);
}

TEST(GroupJournal, GroupIdChangesWithEveryInput) {
    ByteArray<32> a{};
    ByteArray<16> c{};
    KernelState s = genesis_state(GhostKey{}, "g", GroupMode::Private);
    const Id32 base = derive_group_id(a, s, c);
    EXPECT_EQ(derive_group_id(a, s, c), base);
    // Spelled out once.
    const auto sh = crypto::blake3(encode_kernel_state(s));
    Bytes in = to_bytes(as_bytes("velmora/group-id/v1"));
    append(in, ByteView(a.data(), 32));
    append(in, ByteView(sh.data(), 32));
    append(in, ByteView(c.data(), 16));
    const auto expected = crypto::blake3(in);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), expected.begin()));
    a[31] ^= 1;
    EXPECT_NE(derive_group_id(a, s, c), base);
    a[31] ^= 1;
    c[0] ^= 0x80;
    EXPECT_NE(derive_group_id(a, s, c), base);
    c[0] ^= 0x80;
    s.name = "h";
    EXPECT_NE(derive_group_id(a, s, c), base);
}

}  // namespace
}  // namespace velmora::group::store
