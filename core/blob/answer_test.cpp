#include "core/blob/answer.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"

namespace velmora::blob {
namespace {

Id32 id_n(uint8_t n) {
    Id32 id{};
    id.fill(n);
    return id;
}

struct Policy final : ChannelPolicy {
    uint16_t refused_role = 9;
    bool channel_readable(uint32_t, uint16_t role, const Id32&) const override {
        return role != refused_role;
    }
};
struct Claims final : ClaimCheck {
    bool allow = true;
    vault::VaultResult<bool> claim_allows(const BlobRow&, const ClaimHolder&) const override {
        return allow;
    }
};

struct Stored {
    BlobRef ref;
    Bytes index;
};

Stored seal_size(uint64_t size, uint8_t key) {
    Bytes plain(size, 0x33);
    ByteArray<32> k{};
    k.fill(key);
    auto s = BlobSealer::start(Secret<32>(k), size);
    for (uint32_t i = 0; i < segment_count(size); ++i) {
        Bytes seg;
        s->seal_segment(
            ByteView(plain).subspan(uint64_t{i} * kSegmentPlainBytes, segment_plain_len(size, i)),
            seg);
    }
    auto [ref, index] = std::move(*s).finish();
    return {ref, std::move(index)};
}

struct AnswerTest : ::testing::Test {
    vault::test::TempFolder dir;
    vault::VaultHandlePtr v = vault::test::open_vault(dir.path);
    Policy policy;
    Claims claims;
    const Id32 alice = id_n(0xA1), bob = id_n(0xB0);
    const ByteArray<16> rid{1, 2, 3};

    void put(const Stored& s, const ClaimHolder& holder) {
        auto t = vault::vault_begin(*v);
        ASSERT_TRUE(t);
        ASSERT_TRUE(claim_blob_reference(*t, s.ref, holder));
        ASSERT_TRUE(store_blob_row(*t, s.ref, s.index));
        ASSERT_TRUE(vault::vault_commit(std::move(*t)));
    }
    RequestLink pair_link() { return {PairLink{alice, bob}, bob, HolderPair{alice, bob}}; }
    std::expected<BlobAnswer, BlobError> ask(const RequestLink& link, const Id32& blob,
                                             uint32_t first, uint32_t count, bool index = false,
                                             uint8_t tag = 0) {
        return answer_blob_request(*v, link, rid, BlobRequest{blob, first, count, index},
                                   Requester{tag, bob, Bytes{7}}, policy, claims);
    }
    static bool served(const std::expected<BlobAnswer, BlobError>& a) {
        return a && std::holds_alternative<BlobServeJob>(*a);
    }
    static bool absent(const std::expected<BlobAnswer, BlobError>& a) {
        return a && std::holds_alternative<AbsentAnswer>(*a);
    }
};

TEST(ServeBudget, CountsPaddedFrames) {
    EXPECT_EQ(serve_budget(uint64_t{1} << 20, 0, 1, false, 0), (Duration{76, 387'000'000}));
    EXPECT_EQ(serve_budget(100, 0, 1, false, 0), (Duration{60, 27'000'000}));
    EXPECT_EQ(serve_budget(100, 0, 0, false, 0), (Duration{60, 0}));
    // The index of one segment: I = 32 + 33 + 1 = 66, padded to 432 with a 2-byte prefix.
    EXPECT_EQ(serve_budget(100, 0, 0, true, 32), (Duration{60, 27'000'000}));
}

TEST_F(AnswerTest, RangesAndRequesters) {
    const auto zero = seal_size(0, 1);
    put(zero, HolderPair{alice, bob});
    auto ok = ask(pair_link(), zero.ref.id, 0, 1, true);
    ASSERT_TRUE(served(ok));
    const auto& job = std::get<BlobServeJob>(*ok);
    EXPECT_EQ(job.peer, bob);
    EXPECT_EQ(job.request_id, rid);
    EXPECT_TRUE(job.want_index && job.wanted && job.wanted->load());
    EXPECT_FALSE(job.pacer);
    EXPECT_FALSE(job.answer_absent);
    EXPECT_EQ(job.present, Bytes{0x01});
    EXPECT_TRUE(absent(ask(pair_link(), zero.ref.id, 0, 2)));
    EXPECT_TRUE(absent(ask(pair_link(), zero.ref.id, 0xFFFFFFFF, 1)));
    EXPECT_TRUE(served(ask(pair_link(), zero.ref.id, 1, 0)));
    EXPECT_TRUE(absent(ask(pair_link(), id_n(0x99), 0, 1)));
    const auto not_ghost = ask(pair_link(), zero.ref.id, 0, 1, false, 1);
    ASSERT_FALSE(not_ghost);
    EXPECT_EQ(not_ghost.error().kind(), BlobErrorKind::Unavailable);
    const auto answered = ask(pair_link(), zero.ref.id, 0, 2);
    const auto& a = std::get<AbsentAnswer>(*answered);
    EXPECT_EQ(a.to.rest, Bytes{7});
    EXPECT_EQ(a.frame.blob, ByteArray<32>(zero.ref.id));

    // Claims refused, or no claim left.
    claims.allow = false;
    EXPECT_TRUE(absent(ask(pair_link(), zero.ref.id, 0, 1)));
    claims.allow = true;
    auto t = vault::vault_begin(*v);
    ASSERT_TRUE(release_blob_claim(*t, zero.ref.id, HolderPair{alice, bob}));
    ASSERT_TRUE(vault::vault_commit(std::move(*t)));
    EXPECT_TRUE(absent(ask(pair_link(), zero.ref.id, 0, 1)));
}

TEST_F(AnswerTest, ScopesOfPairAndGroupLinks) {
    // A channel blob with its origin.
    const Id32 group = id_n(0x60);
    auto s = seal_size(1000, 2);
    const Id32 content = s.ref.id;
    BlobOrigin o{group, 3, 1000, {}};
    std::copy(content.begin(), content.end(), o.content_hash.begin());
    s.ref.origin = o;
    s.ref.id = blob_ref_id(group, 3, 1000, o.content_hash);
    put(s, HolderNumbered{group, 3});

    // Over a pair link: absent, whoever asks.
    EXPECT_TRUE(absent(ask(pair_link(), s.ref.id, 0, 1)));

    GroupLink g{{alice, bob}, {1, 3}, {{bob, 4}}};
    RequestLink link{g, bob, HolderSingle{group}};
    EXPECT_TRUE(served(ask(link, s.ref.id, 0, 1)));
    link.scope = HolderNumbered{group, 1};  // another channel of the same group: origin decides
    EXPECT_TRUE(served(ask(link, s.ref.id, 0, 1)));
    link.scope = HolderSingle{id_n(0x61)};  // another group
    EXPECT_TRUE(absent(ask(link, s.ref.id, 0, 1)));

    // A member whose role the channel refuses.
    link.scope = HolderSingle{group};
    policy.refused_role = 4;
    EXPECT_TRUE(absent(ask(link, s.ref.id, 0, 1)));

    // Access rules themselves.
    EXPECT_FALSE(blob_access_allowed(link, HolderNumbered{group, 2}, bob, policy));
    EXPECT_TRUE(blob_access_allowed(link, HolderNumbered{group, 1}, alice, policy));
    EXPECT_FALSE(blob_access_allowed(link, HolderSingle{group}, id_n(5), policy));
    EXPECT_FALSE(blob_access_allowed(link, HolderPair{alice, bob}, bob, policy));
    RequestLink pair = pair_link();
    EXPECT_TRUE(blob_access_allowed(pair, HolderPair{bob, alice}, alice, policy));
    EXPECT_FALSE(blob_access_allowed(pair, HolderPair{bob, id_n(5)}, bob, policy));
    EXPECT_FALSE(blob_access_allowed(pair, HolderSingle{group}, bob, policy));
}

}  // namespace
}  // namespace velmora::blob
