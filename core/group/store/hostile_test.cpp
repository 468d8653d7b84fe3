// Every stored group record fed damaged bytes: cut at every offset, each byte flipped, and a huge
// list count. Each must answer an error (or, for a flipped byte, a value that encodes again)
// without crashing or reserving memory for the claimed count.
#include <gtest/gtest.h>

#include "core/group/store/canvas_records.h"
#include "core/group/store/epoch_log.h"
#include "core/group/store/join_records.h"
#include "core/group/store/journal.h"
#include "core/group/store/service_records.h"

namespace velmora::group::store {
namespace {

template <class T>
void hostile(const T& sample, const char* what) {
    auto encoded = try_encode(sample);
    ASSERT_TRUE(encoded.has_value()) << what;
    const Bytes& bytes = *encoded;
    ASSERT_TRUE(decode_exact<T>(bytes).has_value()) << what;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(decode_exact<T>(ByteView(bytes.data(), cut)).has_value()) << what << cut;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        Bytes flipped = bytes;
        flipped[at] ^= 0xff;
        if (auto value = decode<T>(flipped)) {
            EXPECT_TRUE(try_encode(*value).has_value()) << what;
        }
    }
    // A list count of 2^62 in front of the record's bytes.
    Bytes huge{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f};
    append(huge, bytes);
    EXPECT_FALSE(decode<std::vector<T>>(huge).has_value()) << what;
}

TEST(HostileGroupRecords, EveryRecordRefusesDamage) {
    GroupServiceState service;
    service.state = genesis_state(GhostKey{}, "g", GroupMode::Private);
    service.entries.push_back(ServiceEntry{{1}, {2}, {3}, {}, {4}, 5});
    hostile(service, "service state");

    BranchProof proof;
    proof.body.entries.push_back(SnapshotEntry{1, EntryKeyNumber{{}, 2}});
    proof.body.tail = TailBlocks{{1}, {2}, {3}};
    proof.parts.items = {{1, 2}, {3}};
    hostile(proof, "branch proof");

    EpochLogEntry entry;
    entry.payload = SealedPayload{1, {1, 2, 3}};
    entry.ident = EntryIdent{};
    entry.keys.push_back({});
    entry.numbers = {std::nullopt, 4};
    hostile(entry, "epoch log entry");

    GateParents parents;
    parents.state = service.state;
    parents.candidates.push_back(CandidateHead{});
    parents.first_wait = StoredDuration{1, 2};
    parents.number_set = {1, 2};
    hostile(parents, "gate parents");

    hostile(JournalRecord{1, 2, JournalHeldSpace{{1}}, Bytes{3}}, "journal record");
    hostile(OwedWelcome{{}, 1, {1}, {2}, {3}, {}, {4}, 5, {}}, "owed welcome");
    hostile(CanvasMessage{3, CanvasEdits{{CanvasInsert{CanvasCharRef{}, {}, "ab"}}}},
            "canvas message");
    hostile(WelcomePackage{{1}, {2}, {3}, {}, {4}}, "welcome package");
}

}  // namespace
}  // namespace velmora::group::store
