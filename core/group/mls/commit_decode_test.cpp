// A real commit built by the engine against vault-backed stores, then held to the strict decoder.
#include "core/group/mls/commit_decode.h"

#include <gtest/gtest.h>

#include "core/group/mls/store.h"
#include "core/vault/test_support.h"
#include "mls_crypto/provider.h"
#include "platform/crypto/blake3.h"
#include "platform/mls/group.h"

namespace velmora::group {
namespace {

namespace vt = vault::test;
constexpr uint64_t kNow = 1'700'000'000;

Secret<32> seed(uint8_t tag) {
    std::array<uint8_t, 32> a{};
    a.fill(tag);
    return Secret<32>(a);
}

Id32 test_group() {
    Id32 g;
    for (std::size_t i = 0; i < 32; ++i) g[i] = static_cast<uint8_t>(i + 1);
    return g;
}

// A group created and reloaded through the vault, then a forced-path commit with authenticated
// data; every step's overlay is flushed and committed.
Bytes vault_backed_commit() {
    vt::TempFolder folder;
    auto v = vt::open_vault(folder.path);
    const Id32 group = test_group();
    mls_crypto::Provider gen(seed(1));
    mls_crypto::Ed25519Signer signer(seed(2));
    {
        auto t = vault::vault_begin(*v);
        auto store = MlsStore::overlay(*t, group);
        EXPECT_TRUE(store.has_value());
        mls::GroupCreateParams params;
        params.group_id = to_bytes(group.view());
        params.credential = mls::Credential{mls::BasicCredential{Bytes{'a'}}};
        params.capabilities.cipher_suites = {1};
        params.capabilities.credentials = {mls::kCredentialTypeBasic};
        params.lifetime = {0, UINT64_MAX};
        auto g = mls::Group::create(gen, *store, signer, params);
        EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().text());
        EXPECT_TRUE(flush_mls_store(*store, *t));
        EXPECT_TRUE(vault::vault_commit(std::move(*t)));
    }
    auto t = vault::vault_begin(*v);
    auto store = MlsStore::overlay(*t, group);
    EXPECT_TRUE(store.has_value());
    auto g = mls::Group::load(gen, *store, group.view());
    EXPECT_TRUE(g.has_value() && g->has_value());
    mls::CommitBuilder b;
    b.force_self_update().authenticated_data(Bytes{9, 9, 9});
    auto built = (*g)->build_commit(gen, signer, b, kNow);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().text());
    EXPECT_TRUE((*g)->stage_commit(*store, built->staged));
    EXPECT_TRUE((*g)->merge_pending_commit(*store));
    EXPECT_TRUE(flush_mls_store(*store, *t));
    EXPECT_TRUE(vault::vault_commit(std::move(*t)));
    // The merged epoch reads back from the vault.
    auto t2 = vault::vault_begin(*v);
    auto again = MlsStore::overlay(*t2, group);
    auto reloaded = mls::Group::load(gen, *again, group.view());
    EXPECT_TRUE(reloaded.has_value() && reloaded->has_value());
    if (reloaded && *reloaded) {
        EXPECT_EQ((*reloaded)->epoch(), 1U);
    }
    auto bytes = mls::encode(built->output.commit);
    EXPECT_TRUE(bytes.has_value());
    return *bytes;
}

const Bytes& commit_bytes() {
    static const Bytes b = vault_backed_commit();
    return b;
}

Refused refusal(ByteView m) {
    auto d = decode_public_commit(m);
    EXPECT_FALSE(d.has_value());
    return d ? Refused{} : d.error();
}

TEST(StrictCommit, DecodesAMemberCommitAndNamesIt) {
    const Bytes& m = commit_bytes();
    auto d = decode_public_commit(m);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->group_id, to_bytes(test_group().view()));
    EXPECT_EQ(d->authenticated_data, (Bytes{9, 9, 9}));
    EXPECT_EQ(d->epoch, 0U);
    EXPECT_EQ(d->committer, 0U);
    EXPECT_EQ(d->transcript_input.data(), m.data() + 2);
    EXPECT_EQ(d->signed_span.data(), m.data());
    // The transcript input ends with the 64-byte signature and its two-byte length; two tags
    // follow it.
    EXPECT_EQ(d->transcript_input.size() + 2 + 2 * 33, m.size());
    ASSERT_EQ(d->signature.size(), 64U);
    EXPECT_EQ(d->signed_span.size() + 2 + 64, d->transcript_input.size() + 2);

    // The label literal followed directly by the transcript input.
    Bytes in = to_bytes(std::string_view("velmora/commit-id/v1"));
    append(in, d->transcript_input);
    const auto want = crypto::blake3(in);
    auto id = derive_commit_id(m);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), id->begin()));
    auto of = derive_commit_id_of(m);
    ASSERT_TRUE(of.has_value());
    EXPECT_EQ(of->id, *id);

    // Flipped tags leave the identifier; a flipped signature byte changes it.
    for (std::size_t at : {m.size() - 1, m.size() - 34}) {
        Bytes x = m;
        x[at] ^= 1;
        auto other = derive_commit_id(x);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(*other, *id);
    }
    Bytes x = m;
    x[m.size() - 2 * 33 - 1] ^= 1;
    auto other = derive_commit_id(x);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *id);
}

TEST(StrictCommit, RefusesEveryOtherShape) {
    const Bytes& m = commit_bytes();
    const Refused malformed{GroupRefusal::Malformed};
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        Refused want;
    };
    auto with = [&](std::function<void(Bytes&)> f) {
        return [&m, f] {
            Bytes x = m;
            f(x);
            return x;
        };
    };
    const std::size_t tags_at = m.size() - 2 * 33;
    ASSERT_EQ(m[45], 1);          // a member sender
    ASSERT_EQ(m[45 + 5 + 4], 3);  // commit content
    const Case cases[] = {
        {"98,305 bytes", [] { return Bytes(98'305, 0); }, malformed},
        {"another version", with([](Bytes& x) { x[1] = 2; }), malformed},
        {"wire format 2", with([](Bytes& x) { x[3] = 2; }), malformed},
        {"wire format 3", with([](Bytes& x) { x[3] = 3; }), malformed},
        {"wire format 4", with([](Bytes& x) { x[3] = 4; }), malformed},
        {"wire format 5", with([](Bytes& x) { x[3] = 5; }), malformed},
        {"an all-0xFF epoch",
         with([](Bytes& x) { std::fill(x.begin() + 4 + 1 + 32, x.begin() + 4 + 1 + 40, 0xFF); }),
         malformed},
        {"an external sender", with([](Bytes& x) { x[4 + 1 + 32 + 8] = 2; }),
         Refused{GroupRefusal::NotMember}},
        {"a new-member commit", with([](Bytes& x) { x[4 + 1 + 32 + 8] = 4; }),
         Refused{GroupRefusal::NotMember}},
        // After the sender (type and leaf index) and the three bytes of authenticated data.
        {"application content", with([](Bytes& x) { x[45 + 5 + 4] = 1; }), malformed},
        {"proposal content", with([](Bytes& x) { x[45 + 5 + 4] = 2; }), malformed},
        {"an unknown content type", with([](Bytes& x) { x[45 + 5 + 4] = 4; }), malformed},
        {"a trailing byte", with([](Bytes& x) { x.push_back(0); }), malformed},
        {"a 31-byte membership tag", with([](Bytes& x) {
             x[x.size() - 33] = 31;
             x.pop_back();
         }),
         malformed},
        {"a 33-byte membership tag", with([](Bytes& x) {
             x[x.size() - 33] = 33;
             x.push_back(0);
         }),
         malformed},
        {"a 31-byte confirmation tag", with([tags_at](Bytes& x) {
             x[tags_at] = 31;
             x.erase(x.begin() + static_cast<std::ptrdiff_t>(tags_at) + 1);
         }),
         malformed},
        {"a group id length in the 8-byte form", with([](Bytes& x) {
             x[4] = 0xC0;
             x.insert(x.begin() + 5, {0, 0, 0, 0, 0, 0, 0x20});
         }),
         malformed},
        {"a group id length in a longer form", with([](Bytes& x) {
             x[4] = 0x40;
             x.insert(x.begin() + 5, 0x20);
         }),
         malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes x = c.make();
        EXPECT_EQ(refusal(x), c.want);
        EXPECT_FALSE(derive_commit_id(x).has_value());
    }
    // Every truncation is refused, never a crash.
    for (std::size_t n = 0; n < m.size(); ++n)
        EXPECT_FALSE(decode_public_commit(ByteView(m.data(), n)).has_value()) << n;
}

}  // namespace
}  // namespace velmora::group
