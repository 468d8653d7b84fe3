// The ratchet tree against the public vector files (resolutions, node hashes, validity and the
// tree edits of Add, Update and Remove), the hash cache against a full recomputation over
// seeded random edits, and the refusals of the joiner's checks, one mutation each.
#include "platform/mls/ratchet_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "mls_crypto/provider.h"
#include "platform/mls/tree_math.h"
#include "testing/testdata.h"

namespace velmora::mls {
namespace {

using velmora::testing::hex;

Bytes h(const nlohmann::json& j) {
    return hex(j.get<std::string>());
}
constexpr auto kSuite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
// Inside the lifetimes of the vector file's key-package leaves (February 2023 to 2024).
constexpr uint64_t kNow = 1'700'000'000;

Tree import_hex(CryptoProvider& p, const nlohmann::json& j, CipherSuite suite = kSuite) {
    auto wire = decode<RatchetTree>(h(j));
    EXPECT_TRUE(wire);
    auto t = Tree::import(p, suite, *wire);
    EXPECT_TRUE(t) << t.error().text();
    return *t;
}

// Hashes, resolutions and the tree's own encoding need only the suite's hash, which the provider
// has for every suite; the join check verifies leaf signatures, which it has for Ed25519 and
// ECDSA over P-256 and P-384 but not for Ed448 or P-521.
TEST(MlsRatchetTree, ValidationVectors) {
    auto cases = velmora::testing::read_json("mls/tree-validation.json");
    mls_crypto::Provider p;
    const std::set<int> verify_suites = {1, 2, 3, 7};
    std::map<int, int> hashed, validated;
    int n = 0, nodes = 0;
    for (const auto& c : cases) {
        const int id = c["cipher_suite"].get<int>();
        const auto suite = static_cast<CipherSuite>(id);
        const std::string at = "case " + std::to_string(n) + " suite " + std::to_string(id);
        Tree t = import_hex(p, c["tree"], suite);
        ASSERT_EQ(t.node_width(), c["tree_hashes"].size()) << at;
        for (uint32_t x = 0; x < t.node_width(); ++x) {
            EXPECT_EQ(*t.node_hash(p, x), h(c["tree_hashes"][x])) << at << " node " << x;
            std::vector<uint32_t> want = c["resolutions"][x].get<std::vector<uint32_t>>();
            EXPECT_EQ(t.resolution(x), want) << at << " node " << x;
            ++nodes;
        }
        EXPECT_EQ(*t.tree_hash_from_scratch(p), *t.tree_hash(p)) << at;
        EXPECT_EQ(*encode(t.export_tree()), h(c["tree"])) << at;
        ++hashed[id];
        if (verify_suites.contains(id)) {
            auto ok = validate_tree_for_join(p, t, h(c["group_id"]), *t.tree_hash(p), kNow);
            EXPECT_TRUE(ok) << at << ": " << ok.error().text();
            ++validated[id];
        }
        ++n;
    }
    EXPECT_EQ(n, 98);
    EXPECT_EQ(hashed,
              (std::map<int, int>{{1, 14}, {2, 14}, {3, 14}, {4, 14}, {5, 14}, {6, 14}, {7, 14}}));
    EXPECT_EQ(validated, (std::map<int, int>{{1, 14}, {2, 14}, {3, 14}, {7, 14}}));
    // The same 14 tree shapes in every suite.
    EXPECT_EQ(nodes, 7 * (3 + 7 + 15 + 63 + 15 + 7 + 15 + 15 + 127 + 15 + 15 + 127 + 15 + 15));
}

TEST(MlsRatchetTree, OperationVectors) {
    auto cases = velmora::testing::read_json("mls/tree-operations.json");
    mls_crypto::Provider p;
    int adds = 0, updates = 0, removes = 0;
    for (const auto& c : cases) {
        Tree t = import_hex(p, c["tree_before"]);
        EXPECT_EQ(*t.tree_hash(p), h(c["tree_hash_before"]));
        auto proposal = decode<Proposal>(h(c["proposal"]));
        ASSERT_TRUE(proposal);
        auto sender = c["proposal_sender"].get<uint32_t>();
        if (const auto* add = std::get_if<Add>(&proposal->value)) {
            t.add_leaf(add->key_package.leaf_node);
            ++adds;
        } else if (const auto* up = std::get_if<Update>(&proposal->value)) {
            ASSERT_TRUE(t.update_leaf(sender, up->leaf_node));
            ++updates;
        } else if (const auto* rm = std::get_if<Remove>(&proposal->value)) {
            ASSERT_TRUE(t.remove_leaf(rm->removed));
            ++removes;
        }
        EXPECT_EQ(*encode(t.export_tree()), h(c["tree_after"]));
        EXPECT_EQ(*t.tree_hash(p), h(c["tree_hash_after"]));
        EXPECT_EQ(*t.tree_hash_from_scratch(p), h(c["tree_hash_after"]));
    }
    EXPECT_EQ(adds, 2);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(removes, 2);
}

LeafNode random_leaf(std::mt19937& rng) {
    LeafNode leaf;
    leaf.encryption_key.resize(32);
    leaf.signature_key.resize(32);
    for (auto& b : leaf.encryption_key) b = static_cast<uint8_t>(rng());
    for (auto& b : leaf.signature_key) b = static_cast<uint8_t>(rng());
    leaf.credential.value = BasicCredential{Bytes{static_cast<uint8_t>(rng())}};
    leaf.source = Lifetime{0, UINT64_MAX};
    return leaf;
}

TEST(MlsRatchetTree, CachedHashEqualsRecomputationOverRandomEdits) {
    mls_crypto::Provider p;
    int checks = 0, round_trips = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        Tree t(kSuite);
        t.set_node(0, Node{random_leaf(rng)});
        std::vector<uint32_t> members{0};
        for (int step = 0; step < 150; ++step) {
            uint32_t op = rng() % 4;
            if ((op == 0 && members.size() < 64) || members.size() < 2) {
                members.push_back(t.add_leaf(random_leaf(rng)));
            } else if (op == 1) {
                ASSERT_TRUE(t.update_leaf(members[rng() % members.size()], random_leaf(rng)));
            } else if (op == 2) {
                std::size_t i = rng() % members.size();
                ASSERT_TRUE(t.remove_leaf(members[i]));
                members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                // A commit: fresh parent keys along one member's filtered direct path.
                uint32_t who = members[rng() % members.size()];
                auto fdp = t.filtered_direct_path(who);
                t.blank_direct_path(who);
                for (uint32_t x : fdp) {
                    ParentNode parent;
                    parent.encryption_key = random_leaf(rng).encryption_key;
                    parent.parent_hash = Bytes{static_cast<uint8_t>(x)};
                    t.set_node(x, Node{parent});
                }
            }
            ASSERT_EQ(*t.tree_hash(p), *t.tree_hash_from_scratch(p))
                << "seed " << seed << " step " << step;
            ASSERT_TRUE(t.verify_unmerged_leaves());
            ++checks;
            if (step % 10 == 9) {
                Bytes once = *encode(t.export_tree());
                auto again = Tree::import(p, kSuite, *decode<RatchetTree>(once));
                ASSERT_TRUE(again);
                EXPECT_EQ(*encode(again->export_tree()), once);
                EXPECT_EQ(*again, t);
                EXPECT_EQ(*again->tree_hash(p), *t.tree_hash(p));
                ++round_trips;
            }
        }
    }
    EXPECT_EQ(checks, 900);
    EXPECT_EQ(round_trips, 90);
}

TEST(MlsRatchetTree, ImportRefusesMalformedLists) {
    mls_crypto::Provider p;
    std::mt19937 rng(3);
    Node leaf{random_leaf(rng)};
    Node parent{ParentNode{Bytes(32, 1), {}, {}}};
    const std::vector<std::pair<const char*, RatchetTree>> bad = {
        {"empty", RatchetTree{}},
        {"trailing blank", RatchetTree{{leaf, std::nullopt, std::nullopt}}},
        {"parent at a leaf position", RatchetTree{{parent}}},
        {"leaf at a parent position", RatchetTree{{leaf, leaf, leaf}}},
        {"no leaf", RatchetTree{{std::nullopt, parent}}},
        {"unmerged leaf outside the tree",
         RatchetTree{{leaf, Node{ParentNode{Bytes(32, 1), {}, {2}}}, leaf}}},
    };
    for (const auto& [what, wire] : bad) {
        auto t = Tree::import(p, kSuite, wire);
        ASSERT_FALSE(t) << what;
        EXPECT_TRUE(t.error().is(TreeError::Malformed)) << what;
    }
}

// One vector tree with parent hashes, unmerged leaves and key-package leaves.
struct Mutation {
    const char* what;
    Error want;
    std::function<void(Tree&, bool& wrong_hash, uint64_t& now)> change;
};

TEST(MlsRatchetTree, JoinValidationRefusals) {
    auto cases = velmora::testing::read_json("mls/tree-validation.json");
    mls_crypto::Provider p;
    // The first suite-1 tree with an unmerged leaf and a key-package leaf.
    std::optional<Tree> base;
    Bytes group_id;
    uint32_t with_unmerged = 0, key_package_leaf = 0;
    for (const auto& c : cases) {
        if (c["cipher_suite"].get<int>() != 1) continue;
        Tree t = import_hex(p, c["tree"]);
        std::optional<uint32_t> u, k;
        for (uint32_t x = 1; x < t.node_width(); x += 2)
            if (t.parent_node(x) && !t.parent_node(x)->unmerged_leaves.empty()) u = x;
        for (uint32_t i = 0; i < t.leaf_count(); ++i)
            if (t.leaf(i) && std::holds_alternative<Lifetime>(t.leaf(i)->source)) k = i;
        if (u && k) {
            base = t;
            group_id = h(c["group_id"]);
            with_unmerged = *u;
            key_package_leaf = *k;
            break;
        }
    }
    ASSERT_TRUE(base);
    auto first_parent_with_hash = [](const Tree& t) {
        for (uint32_t x = 1; x < t.node_width(); x += 2)
            if (t.parent_node(x) && !t.parent_node(x)->parent_hash.empty()) return x;
        return uint32_t{0};
    };
    auto first_leaf = [](const Tree& t) {
        for (uint32_t i = 0;; ++i)
            if (t.leaf(i)) return i;
    };
    const std::vector<Mutation> mutations = {
        {"flipped parent-hash byte", Error::tree(TreeError::ParentHash),
         [&](Tree& t, bool&, uint64_t&) {
             uint32_t x = first_parent_with_hash(t);
             ParentNode n = *t.parent_node(x);
             n.parent_hash[0] ^= 1;
             t.set_node(x, Node{n});
         }},
        {"wrong tree hash", Error::tree(TreeError::TreeHash),
         [](Tree&, bool& wrong_hash, uint64_t&) { wrong_hash = true; }},
        {"flipped leaf signature", Error::leaf(LeafError::Signature),
         [&](Tree& t, bool&, uint64_t&) {
             uint32_t i = first_leaf(t);
             LeafNode l = *t.leaf(i);
             l.signature[10] ^= 1;
             t.set_node(leaf_to_node(i), Node{l});
         }},
        {"duplicate encryption key", Error::tree(TreeError::DuplicateKey),
         [&](Tree& t, bool&, uint64_t&) {
             ParentNode n = *t.parent_node(with_unmerged);
             n.encryption_key = t.leaf(first_leaf(t))->encryption_key;
             t.set_node(with_unmerged, Node{n});
         }},
        {"unmerged leaf not below its parent", Error::tree(TreeError::UnmergedLeaves),
         [&](Tree& t, bool&, uint64_t&) {
             ParentNode n = *t.parent_node(with_unmerged);
             for (uint32_t i = 0; i < t.leaf_count(); ++i) {
                 if (t.leaf(i) && common_ancestor(leaf_to_node(i), with_unmerged, t.leaf_count()) !=
                                      with_unmerged) {
                     n.unmerged_leaves.push_back(i);
                     break;
                 }
             }
             t.set_node(with_unmerged, Node{n});
         }},
        {"key-package lifetime run out", Error::leaf(LeafError::Lifetime),
         [&](Tree& t, bool&, uint64_t& now) {
             now = std::get<Lifetime>(t.leaf(key_package_leaf)->source).not_after + 1;
         }},
    };
    ASSERT_TRUE(validate_tree_for_join(p, *base, group_id, *base->tree_hash(p), kNow));
    for (const auto& m : mutations) {
        Tree t = *base;
        uint64_t now = kNow;
        bool wrong_hash = false;
        m.change(t, wrong_hash, now);
        // The joiner compares against the hash the group context names: the mutated tree's
        // own, so that the check under test is the one that refuses.
        Bytes expected = *t.tree_hash(p);
        if (wrong_hash) expected[5] ^= 0x80;
        auto r = validate_tree_for_join(p, t, group_id, expected, now);
        ASSERT_FALSE(r) << m.what;
        EXPECT_EQ(r.error(), m.want) << m.what << ": " << r.error().text();
    }
    // The lifetime's last second still counts.
    uint64_t last = std::get<Lifetime>(base->leaf(key_package_leaf)->source).not_after;
    EXPECT_TRUE(validate_tree_for_join(p, *base, group_id, *base->tree_hash(p), last));
}

}  // namespace
}  // namespace velmora::mls
