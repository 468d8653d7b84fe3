#include "core/group/store/snapshot_records.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/crypto/blake3.h"

namespace velmora::group::store {
namespace {

BranchProof proof_with_parts(std::size_t n) {
    BranchProof p;
    p.parts.items.assign(n, Bytes{1, 2});
    return p;
}

TEST(BranchProofs, PartsBound) {
    const BranchProof ok = proof_with_parts(256);
    const Bytes bytes = encode(ok);
    auto back = decode<BranchProof>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->parts, ok.parts);
    auto digest = branch_proof_digest(ok);
    ASSERT_TRUE(digest.has_value());
    Bytes input = to_bytes(as_bytes("velmora/branch-proof/v1"));
    append(input, bytes);
    EXPECT_EQ(*digest, crypto::blake3(input));

    const BranchProof over = proof_with_parts(257);
    EXPECT_FALSE(decode<BranchProof>(encode(over)).has_value());
    EXPECT_FALSE(branch_proof_digest(over).has_value());
}

TEST(BranchProofs, ByteLimits) {
    BranchProof p;
    p.body.first.assign(4 * 1024 * 1024, 1);
    p.body.tail = TailBlocks{Bytes(2 * 1024 * 1024, 2), Bytes(1024 * 1024, 3), {}};
    p.parts.items.push_back(Bytes(1024 * 1024, 4));
    // The strings add up to 8,388,608 exactly: the first limit holds, the encoding is larger.
    EXPECT_GT(branch_proof_size(p), 8'388'608u);
    EXPECT_FALSE(branch_proof_within_limits(p));
    p.parts.items.back().resize(1024 * 1024 - 200);
    EXPECT_TRUE(branch_proof_within_limits(p));
}

TEST(BranchProofs, SizeEqualsTheEncodedLength) {
    std::mt19937_64 rng(124);
    const auto some_bytes = [&](std::size_t max) { return Bytes(rng() % max, 7); };
    const auto big = [&]() -> uint64_t { return rng() >> (rng() % 64); };
    for (int round = 0; round < 200; ++round) {
        BranchProof p;
        p.number = big();
        p.second = big();
        p.body.number = big();
        p.body.first = some_bytes(300);
        p.body.second = some_bytes(20000);
        for (uint64_t i = rng() % 4; i > 0; --i) {
            SnapshotEntry e{big(), {}};
            switch (rng() % 4) {
                case 0:
                    e.value = EntryShort{};
                    break;
                case 1:
                    e.value = EntryKeyA{};
                    break;
                case 2:
                    e.value = EntryKeyB{};
                    break;
                default:
                    e.value = EntryKeyNumber{{}, big()};
                    break;
            }
            p.body.entries.push_back(e);
        }
        if (rng() % 2) p.body.tail = TailBlocks{some_bytes(200), some_bytes(3), some_bytes(200)};
        p.member = MemberRef{static_cast<uint16_t>(big()), static_cast<uint32_t>(big()), {}};
        for (uint64_t i = rng() % 5; i > 0; --i) p.parts.items.push_back(some_bytes(400));
        EXPECT_EQ(branch_proof_size(p), encode(p).size()) << round;
    }
    // Tail variant 0 counts 17 bytes.
    BranchProof p;
    EXPECT_EQ(branch_proof_size(p), 32 + 1 + 1 + 1 + 1 + 1 + 17 + 1 + 32 + 34 + 1);
}

TEST(IntentMarks, Encoding) {
    EXPECT_EQ(encode(std::vector<IntentMark>{}), Bytes{0});
    IntentMark m;
    m.mark = MarkNumbered{std::nullopt, 5};
    Bytes bytes = encode(m);
    EXPECT_EQ(bytes[32], 1);
    EXPECT_EQ(bytes[33], 0);
    EXPECT_EQ(bytes[34], 5);
    auto back = decode<IntentMark>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
    bytes[32] = 5;
    EXPECT_FALSE(decode<IntentMark>(bytes).has_value());
    // A snapshot tail index of 2 and an entry index of 4 are refused.
    SnapshotBody body;
    body.entries.push_back(SnapshotEntry{0, EntryShort{}});
    Bytes b = encode(body);
    b[5] = 4;  // number, first, second, count, the entry's number, then its index
    EXPECT_FALSE(decode<SnapshotBody>(b).has_value());
    b = encode(SnapshotBody{});
    b[4] = 2;
    EXPECT_FALSE(decode<SnapshotBody>(b).has_value());
}

}  // namespace
}  // namespace velmora::group::store
