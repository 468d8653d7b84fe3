#include <gtest/gtest.h>

#include "core/group/store/epoch_log.h"
#include "core/group/store/gate_rows.h"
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

TEST(GateRecords, MemberRefSizes) {
    struct Case {
        uint16_t tag;
        uint32_t index;
        std::size_t size;
    };
    for (const Case& c :
         {Case{127, 0, 34}, Case{16383, 1, 35}, Case{16384, 1, 36}, Case{65535, 300, 37}}) {
        const MemberRef ref{c.tag, c.index, {}};
        EXPECT_EQ(member_ref_size(ref), c.size) << c.tag;
        EXPECT_EQ(encode(ref).size(), c.size) << c.tag;
    }
    EXPECT_EQ(encode(MemberRef{16384, 0, {}})[0], 0x80);
    EXPECT_EQ(encode(MemberRef{16384, 0, {}})[2], 0x01);
}

TEST(GateRecords, CandidateAndParentsRoundTrip) {
    CommitCandidate c;
    c.head.epoch = 4;
    c.head.state = CandidateState::Third;
    c.body = {1, 2};
    Bytes bytes = encode(c);
    // Fields 1-6 then extra absent (one 0 byte), body, stamp.
    EXPECT_EQ(bytes.size(), 1 + 32 + 1 + 34 + 1 + 1 + 1 + 3 + 8);
    auto back = decode<CommitCandidate>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c);
    // A state index of 3 is refused.
    bytes[1 + 32 + 1 + 34] = 3;
    EXPECT_FALSE(decode<CommitCandidate>(bytes).has_value());

    GateParents p;
    p.state = genesis_state(GhostKey{}, "g", GroupMode::Private);
    p.members.push_back(GateMember{1, {}, GateMark::Second});
    p.candidates.push_back(c.head);
    p.second_wait = StoredDuration{3, 4};
    p.number_set = {9, 2};
    auto pb = decode<GateParents>(encode(p));
    ASSERT_TRUE(pb.has_value());
    EXPECT_FALSE(pb->first_wait.has_value());
    EXPECT_EQ(pb->second_wait, (StoredDuration{3, 4}));
    EXPECT_FALSE(pb->third_wait.has_value());
    EXPECT_EQ(encode(*pb), encode(p));
}

TEST(GateRecords, DurationsCarryNanoseconds) {
    // 5 s and 1,500,000,000 ns.
    auto d = decode<StoredDuration>(Bytes{5, 0x80, 0xde, 0xa0, 0xcb, 0x05});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (StoredDuration{6, 500'000'000}));
    Bytes overflow{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
    append(overflow, Bytes{0x80, 0x94, 0xeb, 0xdc, 0x03});  // 1,000,000,000 ns
    EXPECT_FALSE(decode<StoredDuration>(overflow).has_value());
}

TEST(GateRecords, CandidateKeys) {
    TempFolder dir;
    auto v = open_vault(dir.path);
    const Id32 g = id_of(1);
    const auto a = commit_candidate_key(*v, g, 7, id_of(2));
    const auto b = commit_candidate_key(*v, g, 7, id_of(3));
    EXPECT_NE(a.bytes, b.bytes);
    EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + 24, b.bytes.begin()));
    EXPECT_EQ(a.bytes.size(), 40u);
    auto txn = vault::vault_begin(*v);
    ASSERT_TRUE(txn.has_value());
    CommitCandidate c;
    c.head.epoch = 7;
    c.head.id = id_of(2);
    ASSERT_TRUE(put_commit_candidate(*txn, c, g));
    c.body = {5};
    ASSERT_TRUE(put_commit_candidate(*txn, c, g));
    auto rows = vault::scan_rows_in_txn<CommitCandidate>(
        *txn, RowKind::GateCandidates, vault::id_prefix(*v->index_keys, RowKind::GateCandidates, g),
        false, UINT64_MAX);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().second.body, (Bytes{5}));
}

struct LogFixture {
    TempFolder dir;
    vault::FaultSeamPtr seam = std::make_shared<vault::FaultSeam>();
    vault::VaultHandlePtr v = open_vault(dir.path, 0, seam);
    std::optional<vault::VaultTxn> txn;
    Id32 group = id_of(6);
    LogFixture() {
        auto t = vault::vault_begin(*v);
        EXPECT_TRUE(t.has_value());
        txn.emplace(std::move(*t));
    }
    uint64_t budget() {
        auto b = load_group_budget(*txn, group);
        EXPECT_TRUE(b.has_value());
        return b.value_or(0);
    }
    bool has(RowKind kind, const vault::RowKey& key) {
        auto r = vault::vault_get_row(*txn, kind, key);
        EXPECT_TRUE(r.has_value());
        return r && r->has_value();
    }
};

EpochLogEntry entry_of(uint64_t epoch, uint64_t seq, bool sealed, std::optional<Id32> id) {
    EpochLogEntry e;
    e.epoch = epoch;
    e.seq = seq;
    e.payload = sealed ? EntryPayload{SealedPayload{epoch, Bytes(100, 3)}}
                       : EntryPayload{PlainPayload{epoch, Bytes(100, 3)}};
    if (id) e.ident = EntryIdent{*id, {}, {}};
    return e;
}

TEST(EpochLog, EntriesAndTheirIndexRows) {
    LogFixture f;
    const uint64_t start = f.budget();
    // No identifier: the entry and the budget, nothing else.
    const auto plain = entry_of(1, 0, true, std::nullopt);
    const uint64_t puts = f.seam->count(vault::FaultPoint::Put);
    ASSERT_TRUE(store_epoch_log_entry(*f.txn, f.group, plain));
    EXPECT_EQ(f.seam->count(vault::FaultPoint::Put) - puts, 2u);
    const uint64_t entry_cost = encode(plain).size() + 73;
    EXPECT_EQ(f.budget(), start + entry_cost);
    // Replacing it with the same length leaves the budget.
    ASSERT_TRUE(store_epoch_log_entry(*f.txn, f.group, plain));
    EXPECT_EQ(f.budget(), start + entry_cost);

    // Variant 0 with an identifier: an "id" row, no "ciphertext" row.
    const auto unsealed = entry_of(1, 1, false, id_of(9));
    ASSERT_TRUE(store_epoch_log_entry(*f.txn, f.group, unsealed));
    EXPECT_TRUE(f.has(RowKind::GossipIndex, log_id_key(*f.v, f.group, id_of(9))));
    EXPECT_FALSE(f.has(RowKind::GossipIndex,
                       log_ciphertext_key(*f.v, f.group, crypto::blake3(Bytes(100, 3)))));
    // Sealed with an identifier: both rows, the digest row holding the raw identifier.
    const auto sealed = entry_of(2, 0, true, id_of(10));
    ASSERT_TRUE(store_epoch_log_entry(*f.txn, f.group, sealed));
    auto raw =
        vault::vault_get_row(*f.txn, RowKind::GossipIndex,
                             log_ciphertext_key(*f.v, f.group, crypto::blake3(Bytes(100, 3))));
    ASSERT_TRUE(raw.has_value() && raw->has_value());
    EXPECT_EQ(Bytes((*raw)->begin(), (*raw)->end()), to_bytes(id_of(10).view()));
    // The budget stays what a recount gives.
    const uint64_t stored = f.budget();
    ASSERT_TRUE(
        vault::vault_delete_row(*f.txn, RowKind::GossipIndex,
                                log_point_key(*f.v, RowKind::GossipIndex, f.group, kLogBudget)));
    EXPECT_EQ(f.budget(), stored);
}

TEST(EpochLog, FindLogResume) {
    LogFixture f;
    const ByteArray<32> member{1};
    std::vector<Id32> known;
    for (uint8_t i = 0; i < 20; ++i) known.push_back(id_of(static_cast<uint8_t>(100 + i)));
    // Only the 17th lies in the log.
    ASSERT_TRUE(put_log_index_row(*f.txn, f.group, LogEntryRef{known[16], 5, 3}));
    auto r = find_log_resume(*f.txn, f.group, member, 5, known);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    // The 16th matches, at the largest sequence.
    ASSERT_TRUE(put_log_index_row(*f.txn, f.group, LogEntryRef{known[15], 5, UINT64_MAX}));
    r = find_log_resume(*f.txn, f.group, member, 5, known);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (LogResume{5, UINT64_MAX}));
    // A match in another epoch does not count.
    r = find_log_resume(*f.txn, f.group, member, 6, known);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    ASSERT_TRUE(put_log_index_row(*f.txn, f.group, LogEntryRef{known[0], 5, 7}));
    r = find_log_resume(*f.txn, f.group, member, 5, known);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (LogResume{5, 8}));
    // A member who joined the log later gets nothing even with a match.
    ASSERT_TRUE(put_log_join_row(*f.txn, f.group, LogJoin{member, 6}));
    r = find_log_resume(*f.txn, f.group, member, 5, known);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace velmora::group::store
