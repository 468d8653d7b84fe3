// Update paths: the public vector file (every member decrypts every path; then a fresh path
// from the same sender decrypts at all members), and five real members taking turns.
#include "platform/mls/treekem.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "mls_crypto/provider.h"
#include "platform/mls/ratchet_tree.h"
#include "platform/mls/tree_math.h"
#include "testing/testdata.h"

namespace velmora::mls {
namespace {

using velmora::testing::hex;

Bytes b(const SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}
Bytes h(const nlohmann::json& j) {
    return hex(j.get<std::string>());
}
SecretBytes sh(const nlohmann::json& j) {
    Bytes v = h(j);
    return SecretBytes(v.begin(), v.end());
}
constexpr auto kSuite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;

Secret<32> seed_of(uint8_t tag) {
    Bytes s(32, tag);
    return Secret<32>(s);
}

// Merging a path and checking the tree hash after it need the suite's hash and leaf signatures
// (the provider verifies Ed25519 and ECDSA over P-256 and P-384, not Ed448 or P-521); the
// members' private keys, decryption and fresh paths need its HPKE, which is X25519 only.
TEST(MlsTreeKem, VectorFile) {
    auto cases = velmora::testing::read_json("mls/treekem.json");
    mls_crypto::Provider p(seed_of(0x42));
    const std::set<int> verify_suites = {1, 2, 3, 7};
    const std::set<int> hpke_suites = {1, 3};
    std::map<int, int> imported, merged, decrypted, fresh;
    int n = 0;
    for (const auto& c : cases) {
        const int id = c["cipher_suite"].get<int>();
        const auto suite = static_cast<CipherSuite>(id);
        const std::string at = "case " + std::to_string(n++) + " suite " + std::to_string(id);
        auto wire = decode<RatchetTree>(h(c["ratchet_tree"]));
        ASSERT_TRUE(wire) << at;
        auto tree = Tree::import(p, suite, *wire);
        ASSERT_TRUE(tree) << at;
        ++imported[id];
        if (!verify_suites.contains(id)) continue;
        const bool hpke = hpke_suites.contains(id);
        GroupContext context;
        context.cipher_suite = suite;
        context.group_id = h(c["group_id"]);
        context.epoch = c["epoch"].get<uint64_t>();
        context.confirmed_transcript_hash = h(c["confirmed_transcript_hash"]);

        std::map<uint32_t, TreePrivateKeys> members;
        std::map<uint32_t, Secret<32>> signing;
        for (const auto& lp : c["leaves_private"]) {
            if (!hpke) break;
            TreePrivateKeys keys;
            keys.leaf = lp["index"].get<uint32_t>();
            keys.keys[leaf_to_node(keys.leaf)] = sh(lp["encryption_priv"]);
            for (const auto& ps : lp["path_secrets"]) {
                auto pair = path_key_pair(p, suite, h(ps["path_secret"]));
                uint32_t node = ps["node"].get<uint32_t>();
                ASSERT_EQ(pair->public_key, tree->parent_node(node)->encryption_key) << at;
                keys.keys[node] = std::move(pair->private_key);
            }
            signing.emplace(keys.leaf, Secret<32>(h(lp["signature_priv"])));
            members.emplace(keys.leaf, std::move(keys));
        }

        for (const auto& up : c["update_paths"]) {
            const auto sender = up["sender"].get<uint32_t>();
            auto path = decode<UpdatePath>(h(up["update_path"]));
            ASSERT_TRUE(path) << at;
            Tree after = *tree;
            auto merge = merge_update_path(p, after, sender, *path, context.group_id);
            ASSERT_TRUE(merge) << at << ": " << merge.error().text();
            EXPECT_EQ(*after.tree_hash(p), h(up["tree_hash_after"])) << at;
            ++merged[id];
            if (!hpke) continue;
            GroupContext ctx = context;
            ctx.tree_hash = *after.tree_hash(p);
            for (const auto& [leaf, own] : members) {
                if (leaf == sender) continue;
                TreePrivateKeys keys = own;
                auto got = decrypt_update_path(p, after, sender, *path, ctx, {}, keys);
                ASSERT_TRUE(got) << at << " leaf " << leaf << ": " << got.error().text();
                EXPECT_EQ(b(got->path_secret), h(up["path_secrets"][leaf])) << at;
                EXPECT_EQ(b(got->commit_secret), h(up["commit_secret"])) << at;
                ++decrypted[id];
            }

            // A fresh path from the same sender over the tree before the commit.
            Tree mine = *tree;
            mls_crypto::Ed25519Signer signer(signing.at(sender));
            auto created = create_update_path(p, mine, sender, signer, context, {});
            ASSERT_TRUE(created) << at << ": " << created.error().text();
            for (const auto& [leaf, own] : members) {
                if (leaf == sender) continue;
                Tree theirs = *tree;
                ASSERT_TRUE(merge_update_path(p, theirs, sender, created->path, context.group_id))
                    << at;
                ASSERT_EQ(*theirs.tree_hash(p), created->context.tree_hash) << at;
                TreePrivateKeys keys = own;
                auto got = decrypt_update_path(p, theirs, sender, created->path, created->context,
                                               {}, keys);
                ASSERT_TRUE(got) << at << ": " << got.error().text();
                EXPECT_EQ(got->commit_secret, created->commit_secret) << at;
                ++fresh[id];
            }
            EXPECT_TRUE(mine.verify_parent_hashes(p)) << at;
        }
    }
    EXPECT_EQ(imported,
              (std::map<int, int>{{1, 11}, {2, 11}, {3, 11}, {4, 11}, {5, 11}, {6, 11}, {7, 11}}));
    EXPECT_EQ(merged, (std::map<int, int>{{1, 62}, {2, 62}, {3, 62}, {7, 62}}));
    // Every member other than the sender, for every path.
    EXPECT_EQ(decrypted, (std::map<int, int>{{1, 328}, {3, 328}}));
    EXPECT_EQ(fresh, decrypted);
}

// A member of a test group: its signing key, its leaf and its private keys of the tree.
struct Member {
    std::unique_ptr<mls_crypto::Ed25519Signer> signer;
    TreePrivateKeys keys;
};

LeafNode make_leaf(CryptoProvider& p, Member& m, uint8_t tag) {
    m.signer = std::make_unique<mls_crypto::Ed25519Signer>(seed_of(tag));
    auto pair =
        p.derive_hpke_keypair(suite_info(kSuite).hpke, Bytes(32, static_cast<uint8_t>(tag + 100)));
    LeafNode leaf;
    leaf.encryption_key = pair->public_key;
    leaf.signature_key = Bytes(m.signer->public_key().begin(), m.signer->public_key().end());
    leaf.credential.value = BasicCredential{Bytes{tag}};
    leaf.capabilities.versions = {1};
    leaf.capabilities.cipher_suites = {1};
    leaf.capabilities.credentials = {kCredentialTypeBasic};
    leaf.source = Lifetime{0, UINT64_MAX};
    EXPECT_TRUE(sign_leaf_node(leaf, *m.signer, {}, 0));
    m.keys.keys.clear();
    m.keys.keys[0] = std::move(pair->private_key);  // re-keyed to the leaf's node once placed
    return leaf;
}

void place(Member& m, uint32_t leaf) {
    SecretBytes key = std::move(m.keys.keys.at(0));
    m.keys.keys.clear();
    m.keys.leaf = leaf;
    m.keys.keys[leaf_to_node(leaf)] = std::move(key);
}

const Bytes kGroup = {0x47, 0x52, 0x50};

// One commit with a path from `sender`; every other member in `members` decrypts it. Returns
// how many members got the sender's commit secret.
int commit_and_decrypt(CryptoProvider& p, Tree& tree, std::vector<Member>& members, uint32_t sender,
                       uint64_t epoch, const std::set<uint32_t>& excluded) {
    GroupContext ctx;
    ctx.group_id = kGroup;
    ctx.epoch = epoch;
    Tree before = tree;
    auto created = create_update_path(p, tree, sender, *members[sender].signer, ctx, excluded);
    EXPECT_TRUE(created);
    if (!created) return 0;
    int agreed = 0;
    for (uint32_t i = 0; i < members.size(); ++i) {
        if (i == sender || excluded.contains(i)) continue;
        Tree theirs = before;
        EXPECT_TRUE(merge_update_path(p, theirs, sender, created->path, kGroup));
        EXPECT_EQ(theirs, tree);
        auto got = decrypt_update_path(p, theirs, sender, created->path, created->context, excluded,
                                       members[i].keys);
        EXPECT_TRUE(got) << "member " << i << ": " << got.error().text();
        if (got && got->commit_secret == created->commit_secret) ++agreed;
    }
    members[sender].keys = std::move(created->keys);
    auto valid = validate_tree_for_join(p, tree, kGroup, *tree.tree_hash(p), 0);
    EXPECT_TRUE(valid) << valid.error().text();
    return agreed;
}

TEST(MlsTreeKem, FiveMembersTakeTurns) {
    mls_crypto::Provider p(seed_of(7));
    std::vector<Member> members(5);
    Tree tree(kSuite);
    tree.set_node(0, Node{make_leaf(p, members[0], 1)});
    place(members[0], 0);
    for (uint8_t i = 1; i < 5; ++i)
        place(members[i], tree.add_leaf(make_leaf(p, members[i], i + 1)));
    ASSERT_EQ(tree.leaf_count(), 8u);
    uint64_t epoch = 1;
    // Two rounds: the first from blank parents, the second over the keys the first left.
    for (int round = 0; round < 2; ++round)
        for (uint32_t s = 0; s < 5; ++s)
            EXPECT_EQ(commit_and_decrypt(p, tree, members, s, epoch++, {}), 4) << "sender " << s;
}

TEST(MlsTreeKem, LeafAddedInTheSameCommitGetsNoCiphertext) {
    mls_crypto::Provider p(seed_of(9));
    std::vector<Member> members(4);
    Tree tree(kSuite);
    tree.set_node(0, Node{make_leaf(p, members[0], 1)});
    place(members[0], 0);
    for (uint8_t i = 1; i < 4; ++i)
        place(members[i], tree.add_leaf(make_leaf(p, members[i], i + 1)));
    for (uint32_t s = 0; s < 4; ++s)
        ASSERT_EQ(commit_and_decrypt(p, tree, members, s, s + 1, {}), 3);

    // Member 0 commits the Add of a fifth member together with its path.
    members.emplace_back();
    const uint32_t added = tree.add_leaf(make_leaf(p, members[4], 5));
    place(members[4], added);
    ASSERT_EQ(added, 4u);
    GroupContext ctx;
    ctx.group_id = kGroup;
    ctx.epoch = 9;
    Tree before = tree;
    const std::set<uint32_t> excluded{added};
    auto created = create_update_path(p, tree, 0, *members[0].signer, ctx, excluded);
    ASSERT_TRUE(created);
    std::size_t with = 0, without = 0, sent = 0;
    for (uint32_t c : tree.filtered_copath(0)) {
        with += tree.resolution(c).size();
        without += tree.resolution(c, excluded).size();
    }
    for (const auto& node : created->path.nodes) sent += node.encrypted_path_secret.size();
    EXPECT_EQ(sent, without);
    EXPECT_EQ(with, without + 1);
    for (uint32_t i = 1; i < 4; ++i) {
        Tree theirs = before;
        ASSERT_TRUE(merge_update_path(p, theirs, 0, created->path, kGroup));
        auto got = decrypt_update_path(p, theirs, 0, created->path, created->context, excluded,
                                       members[i].keys);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->commit_secret, created->commit_secret);
    }
    // The new member learns the secrets from the Welcome, not from the path.
    Tree theirs = before;
    ASSERT_TRUE(merge_update_path(p, theirs, 0, created->path, kGroup));
    auto newcomer = decrypt_update_path(p, theirs, 0, created->path, created->context, excluded,
                                        members[4].keys);
    EXPECT_TRUE(!newcomer && newcomer.error().is(TreeError::PathMismatch));
}

TEST(MlsTreeKem, TamperedPathsAreRefused) {
    mls_crypto::Provider p(seed_of(11));
    std::vector<Member> members(3);
    Tree tree(kSuite);
    tree.set_node(0, Node{make_leaf(p, members[0], 1)});
    place(members[0], 0);
    for (uint8_t i = 1; i < 3; ++i)
        place(members[i], tree.add_leaf(make_leaf(p, members[i], i + 1)));
    GroupContext ctx;
    ctx.group_id = kGroup;
    Tree before = tree;
    auto created = create_update_path(p, tree, 0, *members[0].signer, ctx, {});
    ASSERT_TRUE(created);

    UpdatePath wrong_key = created->path;
    wrong_key.nodes.back().encryption_key[0] ^= 1;
    Tree t1 = before;
    EXPECT_TRUE(merge_update_path(p, t1, 0, wrong_key, kGroup).error().is(TreeError::ParentHash));

    UpdatePath short_path = created->path;
    short_path.nodes.pop_back();
    Tree t2 = before;
    EXPECT_TRUE(
        merge_update_path(p, t2, 0, short_path, kGroup).error().is(TreeError::PathMismatch));

    UpdatePath bad_sig = created->path;
    bad_sig.leaf_node.signature[3] ^= 1;
    Tree t3 = before;
    EXPECT_TRUE(merge_update_path(p, t3, 0, bad_sig, kGroup).error().is(LeafError::Signature));
    EXPECT_EQ(t3, before) << "a refused path leaves the tree as it was";

    // A path secret that does not give the advertised key.
    Tree t4 = before;
    ASSERT_TRUE(merge_update_path(p, t4, 0, created->path, kGroup));
    GroupContext other = created->context;
    other.epoch += 1;
    TreePrivateKeys keys = members[1].keys;
    EXPECT_FALSE(decrypt_update_path(p, t4, 0, created->path, other, {}, keys));
    EXPECT_EQ(keys.keys.size(), members[1].keys.keys.size()) << "a refusal keeps the keys";

    // A node with one ciphertext too few for its copath resolution.
    UpdatePath missing = created->path;
    missing.nodes.back().encrypted_path_secret.pop_back();
    Tree t5 = before;
    ASSERT_TRUE(merge_update_path(p, t5, 0, missing, kGroup));
    EXPECT_TRUE(decrypt_update_path(p, t5, 0, missing, created->context, {}, keys)
                    .error()
                    .is(TreeError::PathMismatch));
}

}  // namespace
}  // namespace velmora::mls
