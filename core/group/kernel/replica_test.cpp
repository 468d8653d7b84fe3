// Kernel replicas: members of one group receive the same intents in different orders, a random
// member commits from its pool, and every member applies the payload and reaches the payload's
// state hash. Intents are drawn valid and invalid alike: missing rights, equal ranks, stale
// revisions, old parents, replays, full lists, joins with invite and sponsor tickets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/group/kernel/kernel.h"
#include "core/group/kernel/kernel_test_support.h"

namespace velmora::group {
namespace {

using test::TestGroup;

struct Replica {
    KernelState state;
    PendingPool pool;
};

// The list invariants every applied state keeps.
void expect_invariants(const KernelState& s, const Roster& roster) {
    auto sorted = s;
    sort_channels(sorted.channels);
    sort_channel_parents(sorted.channel_parents);
    sort_roles(sorted.roles);
    sort_member_roles(sorted.member_roles);
    sort_invites(sorted.invites);
    sort_home_relays(sorted.home_relays);
    sort_slot_floors(sorted.slot_floors);
    std::stable_sort(sorted.markers.begin(), sorted.markers.end(), marker_less);
    EXPECT_TRUE(sorted == s) << "a list is out of canonical order";
    EXPECT_TRUE(state_within_bounds(s));
    EXPECT_LE(s.markers.size(), kMaxMarkers);
    EXPECT_TRUE(roster_has(roster, s.owner)) << "the owner left the roster";
    for (const MemberRole& m : s.member_roles) {
        EXPECT_NE(m.role, 0);
        EXPECT_TRUE(roster_has(roster, m.member)) << "an assignment of a former member";
    }
    EXPECT_EQ(s.marker_digest, intent_ledger_digest(s.markers));
    auto back = decode_kernel_state(encode_kernel_state(s));
    ASSERT_TRUE(back.has_value());
    back->markers = s.markers;
    EXPECT_TRUE(*back == s);
}

class Round {
  public:
    Round(TestGroup& g, std::mt19937_64& rng, uint64_t& counter,
          std::map<ByteArray<8>, std::size_t>& ticket_owner,
          std::deque<crypto::Ed25519KeyPair>& ticket_keys, std::vector<wire::Intent>& history)
        : g_(g),
          rng_(rng),
          counter_(counter),
          ticket_owner_(ticket_owner),
          ticket_keys_(ticket_keys),
          history_(history) {}

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    // Index of a person in the roster (or, rarely, anyone).
    std::size_t member() {
        for (;;) {
            const std::size_t who = pick(g_.people.size());
            if (roster_has(g_.roster, g_.ghost(who)) || chance(3)) return who;
        }
    }
    std::size_t outsider() {
        for (int i = 0; i < 50; ++i) {
            const std::size_t who = pick(g_.people.size());
            if (!roster_has(g_.roster, g_.ghost(who))) return who;
        }
        return g_.add_person(static_cast<uint32_t>(90000 + g_.people.size()), chance(30), pick(4));
    }
    uint32_t channel_id() {
        if (!g_.state.channels.empty() && chance(80))
            return g_.state.channels[pick(g_.state.channels.size())].id;
        return static_cast<uint32_t>(pick(70));
    }
    uint16_t role_id() {
        if (chance(80)) return g_.state.roles[pick(g_.state.roles.size())].id;
        return static_cast<uint16_t>(pick(40));
    }
    ByteArray<32> leaf_key() {
        ByteArray<32> k{};
        for (auto& b : k) b = static_cast<uint8_t>(pick(256));
        return k;
    }
    std::optional<wire::AccessList> access() {
        if (chance(50)) return std::nullopt;
        wire::AccessList a;
        const std::size_t n = pick(3);
        for (std::size_t i = 0; i < n; ++i) a.roles.push_back(role_id());
        if (chance(50)) a.members.push_back(g_.ghost(member()));
        return a;
    }

    wire::IntentBody body(std::size_t author) {
        switch (pick(15)) {
            case 0:
                return wire::Leave{g_.leaf_of(author)};
            case 1: {
                const std::size_t who = member();
                return wire::Kick{g_.leaf_of(who), g_.ghost(who)};
            }
            case 2: {
                const std::size_t who = member();
                return wire::AssignRole{g_.leaf_of(who), g_.ghost(who), role_id()};
            }
            case 3:
                return wire::Refresh{};
            case 4: {
                wire::UpdateGroup u;
                if (chance(70)) u.name = "name " + std::to_string(pick(1000));
                if (chance(20)) u.mode = chance(50) ? GroupMode::Public : GroupMode::Private;
                return u;
            }
            case 5: {
                wire::ChannelSpec spec;
                spec.id = static_cast<uint32_t>(pick(70));
                spec.name = "c";
                spec.position = static_cast<uint16_t>(pick(5));
                spec.kind = chance(20) ? ChannelKind::Voice : ChannelKind::Text;
                spec.access = access();
                if (chance(30)) return wire::ChannelOp{wire::CreateChild{spec, channel_id()}};
                return wire::ChannelOp{wire::ChannelCreate{spec}};
            }
            case 6: {
                wire::ChannelEdit e;
                e.channel = channel_id();
                const Channel* c = find_channel(g_.state, e.channel);
                e.revision = c && chance(85) ? c->revision : static_cast<uint32_t>(pick(3));
                if (chance(50)) e.name = "renamed";
                if (chance(40)) e.access = access();
                if (chance(20)) e.slowmode_s = static_cast<uint16_t>(pick(60));
                return wire::ChannelOp{wire::ChannelEditOp{e}};
            }
            case 7: {
                const std::size_t k = pick(4);
                if (k == 0) return wire::ChannelOp{wire::ChannelDelete{channel_id()}};
                if (k == 1) return wire::ChannelOp{wire::Rekey{channel_id()}};
                std::vector<uint32_t> ids;
                for (const Channel& c : g_.state.channels) ids.push_back(c.id);
                std::shuffle(ids.begin(), ids.end(), rng_);
                if (chance(10) && !ids.empty()) ids.pop_back();
                return wire::ChannelOp{wire::ChannelReorder{ids}};
            }
            case 8: {
                Role r{role_id(), "r", static_cast<uint16_t>(pick(12)),
                       static_cast<uint32_t>(pick(0x40)), false};
                const std::size_t k = pick(3);
                if (k == 0) return wire::RoleOp{wire::RoleCreate{r}};
                if (k == 1) return wire::RoleOp{wire::RoleEdit{r}};
                return wire::RoleOp{wire::RoleDelete{r.id}};
            }
            case 9: {
                ticket_keys_.push_back(
                    test::key_from(static_cast<uint32_t>(700000 + ticket_keys_.size())));
                wire::CreateInvite c;
                c.seed = leaf_key();
                c.ticket_key = ticket_keys_.back().public_key;
                c.role = chance(70) ? 0 : role_id();
                if (chance(50)) c.max_uses = static_cast<uint16_t>(pick(3));
                ticket_owner_[TestGroup::invite_id_of(c.ticket_key)] = ticket_keys_.size() - 1;
                return c;
            }
            case 10: {
                if (!g_.state.invites.empty() && chance(80))
                    return wire::RevokeInvite{g_.state.invites[pick(g_.state.invites.size())].id};
                return wire::RevokeInvite{};
            }
            case 11: {
                std::vector<wire::HomeRelay> relays(pick(5));
                for (std::size_t i = 0; i < relays.size(); ++i) {
                    relays[i].relay_id[0] = static_cast<uint8_t>(pick(4));
                    relays[i].host = "relay.example";
                    relays[i].port = 443;
                }
                return wire::SetHomeRelays{relays};
            }
            case 12: {
                const std::size_t who = member();
                return wire::TransferOwnership{g_.leaf_of(who), g_.ghost(who)};
            }
            default: {
                wire::SetPolicyField p;
                const std::size_t k = pick(4);
                if (k == 0) {
                    p.key = kOpenMemberCap;
                    uint32_t cap = static_cast<uint32_t>(pick(12));
                    p.value = Bytes{0, 0, 0, static_cast<uint8_t>(cap)};
                } else if (k == 1) {
                    p.scope = wire::PolicyChannel{channel_id()};
                    p.key = kPublishers;
                    p.value = Bytes{1, 2, 0, static_cast<uint8_t>(role_id())};
                } else {
                    p.key =
                        (chance(50) ? 0x03000000u : 0x05000000u) + static_cast<uint32_t>(pick(200));
                    if (chance(80)) p.value = Bytes(pick(40), 7);
                }
                if (chance(20)) p.value.reset();
                return p;
            }
        }
    }

    AppliedIntent join() {
        const std::size_t joiner = outsider();
        if (chance(50) && !g_.state.invites.empty()) {
            const Invite& inv = g_.state.invites[pick(g_.state.invites.size())];
            auto it = ticket_owner_.find(inv.id);
            if (it != ticket_owner_.end())
                return g_.invited_join(joiner, ticket_keys_[it->second], leaf_key(), ++counter_);
        }
        return g_.sponsored_join(joiner, member(), leaf_key(), chance(80) ? ++counter_ : 0);
    }

    AppliedIntent draw() {
        if (chance(12) && !history_.empty()) {
            // A replay of an intent some commit applied.
            return AppliedIntent{history_[pick(history_.size())], std::nullopt};
        }
        if (chance(15)) return join();
        const std::size_t author = member();
        const uint64_t parent =
            chance(8) ? g_.epoch - std::min<uint64_t>(g_.epoch, pick(20)) : g_.epoch;
        const bool by_slot = g_.people[author].slot && chance(30);
        auto intent = g_.sign(author, body(author), chance(85) ? ++counter_ : 0, parent, by_slot);
        if (chance(3)) intent.signature[5] ^= 1;
        return AppliedIntent{intent, std::nullopt};
    }

  private:
    TestGroup& g_;
    std::mt19937_64& rng_;
    uint64_t& counter_;
    std::map<ByteArray<8>, std::size_t>& ticket_owner_;
    std::deque<crypto::Ed25519KeyPair>& ticket_keys_;
    std::vector<wire::Intent>& history_;
};

void deliver(PendingPool& pool, const IntentHistory& history, const AppliedIntent& a) {
    auto verdict = pending_superseded_by(pool, history, a.intent);
    if (std::holds_alternative<Stale>(verdict)) return;
    for (const IntentId& id : std::get<std::vector<IntentId>>(verdict)) pool.erase(id);
    pool[derive_intent_id(a.intent)] = a;
}

void run_seed(uint64_t seed, int rounds, std::set<GroupRefusal>& seen) {
    std::mt19937_64 rng(seed);
    TestGroup g{5, static_cast<uint32_t>(seed * 100)};
    g.give_slot(1, 4);
    g.give_slot(3, 6);
    g.roster = {};
    for (std::size_t i = 0; i < 5; ++i) g.seat(i, static_cast<uint32_t>(i));
    g.state.roles.push_back(Role{1, "Mod", 10, 0x023F, false});
    g.state.roles.push_back(Role{2, "Helper", 5, 0x0013, false});
    g.state.member_roles = {{g.ghost(1), 1}, {g.ghost(2), 2}};
    sort_member_roles(g.state.member_roles);
    for (int i = 0; i < 4; ++i)
        g.add_person(static_cast<uint32_t>(seed * 100 + 50 + i), i % 2 == 0, 2);

    std::vector<Replica> replicas;
    uint64_t counter = 1000;
    std::map<ByteArray<8>, std::size_t> ticket_owner;
    std::deque<crypto::Ed25519KeyPair> ticket_keys;
    std::vector<wire::Intent> applied_history;
    IntentHistory history;
    std::map<IntentId, LeafFacts> facts;  // what MLS would tell each receiver
    std::map<GhostKey, Replica> members;
    for (const RosterMember& m : g.roster.members) members[m.ghost] = Replica{g.state, {}};

    int commits = 0;
    for (int round = 0; round < rounds; ++round) {
        Round draw(g, rng, counter, ticket_owner, ticket_keys, applied_history);
        std::vector<AppliedIntent> fresh;
        const std::size_t n = 1 + draw.pick(5);
        for (std::size_t i = 0; i < n; ++i) fresh.push_back(draw.draw());
        for (const AppliedIntent& a : fresh)
            if (a.leaf) facts[derive_intent_id(a.intent)] = *a.leaf;

        // Every member receives the round's intents in its own order.
        std::vector<std::vector<IntentId>> pool_ids;
        for (auto& [ghost, replica] : members) {
            auto order = fresh;
            std::shuffle(order.begin(), order.end(), rng);
            for (const AppliedIntent& a : order) deliver(replica.pool, history, a);
        }

        // A random member commits from its pool.
        auto it = members.begin();
        std::advance(it, static_cast<long>(draw.pick(members.size())));
        const GhostKey committer = it->first;
        const Replica& c = it->second;
        uint32_t own_leaf = 0;
        for (const RosterMember& m : g.roster.members)
            if (m.ghost == committer) own_leaf = m.leaf;
        std::vector<AppliedIntent> candidates;
        for (const auto& [id, a] : c.pool) candidates.push_back(a);
        ASSERT_TRUE(c.state == g.state);
        const ValidationContext ctx{c.state, g.roster, g.epoch};
        CommitChoice choice = kernel_commit_intents(ctx, g.group_id, own_leaf, candidates);
        // The same pool in another order gives the same commit.
        if (round % 4 == 0) {
            std::shuffle(candidates.begin(), candidates.end(), rng);
            CommitChoice again = kernel_commit_intents(ctx, g.group_id, own_leaf, candidates);
            ASSERT_EQ(again.accepted, choice.accepted);
            ASSERT_EQ(again.refusals, choice.refusals);
        }
        // Intents that no later commit can take leave every pool, as the runtime's pruning
        // does; the committer-specific refusals and the postponed ones stay.
        std::vector<IntentId> dead;
        for (const RefusalRecord& r : choice.refusals) {
            seen.insert(r.refused.refusal);
            const GroupRefusal k = r.refused.refusal;
            if (k != GroupRefusal::Deferred && k != GroupRefusal::TooMany &&
                k != GroupRefusal::RefreshNotSelf && k != GroupRefusal::CreateInviteNotSelf &&
                k != GroupRefusal::Unjustified && k != GroupRefusal::Full)
                dead.push_back(r.id);
        }
        for (auto& [ghost, replica] : members)
            for (const IntentId& id : dead) replica.pool.erase(id);
        if (choice.accepted.empty()) continue;

        std::vector<wire::Intent> carried;
        for (const AppliedIntent& a : choice.accepted) carried.push_back(a.intent);
        const Bytes payload_bytes =
            encode_kernel_commit_payload(kernel_state_hash(choice.result.state), 1, carried);

        // Every member applies the payload in its order.
        auto payload = decode_kernel_commit_payload(payload_bytes);
        ASSERT_TRUE(payload.has_value());
        std::vector<AppliedIntent> received;
        for (const wire::Intent& i : payload->intents) {
            AppliedIntent a{i, std::nullopt};
            if (auto f = facts.find(derive_intent_id(i)); f != facts.end()) a.leaf = f->second;
            received.push_back(a);
        }
        std::optional<Applied> result;
        for (auto& [ghost, replica] : members) {
            auto out = apply_intent(ValidationContext{replica.state, g.roster, g.epoch}, g.group_id,
                                    received);
            ASSERT_TRUE(out.has_value()) << group_refusal_debug(out.error());
            ASSERT_EQ(kernel_state_hash(out->state), payload->state_hash);
            ASSERT_TRUE(out->state == choice.result.state);
            replica.state = out->state;
            result = *out;
        }
        ++commits;
        g.adopt(*result, received);
        expect_invariants(g.state, g.roster);

        // History of stamps, and the pools after the commit.
        for (const wire::Intent& i : carried) {
            applied_history.push_back(i);
            if (!is_stamped(i.stamp)) continue;
            for (const FieldKey& k : intent_field_keys(i)) {
                StampMark mark{stamp_counter(i.stamp), derive_intent_id(i)};
                auto& slot = history[{i.author, k}];
                if (std::pair(mark.counter, mark.id) > std::pair(slot.counter, slot.id))
                    slot = mark;
            }
        }
        std::map<GhostKey, Replica> next;
        for (const RosterMember& m : g.roster.members) {
            auto old = members.find(m.ghost);
            Replica r = old != members.end() ? std::move(old->second) : Replica{g.state, {}};
            r.state = g.state;
            for (const wire::Intent& i : carried) r.pool.erase(derive_intent_id(i));
            std::erase_if(r.pool, [&](const auto& e) {
                return e.second.intent.parent_epoch + kParentWindow < g.epoch;
            });
            next[m.ghost] = std::move(r);
        }
        members = std::move(next);
        if (round % 10 == 0) {
            auto& any = members.begin()->second;
            for (const IntentId& id : now_refused_intents(
                     any.pool, g.group_id, ValidationContext{g.state, g.roster, g.epoch}))
                any.pool.erase(id);
        }
    }
    EXPECT_GT(commits, rounds / 4);
}

TEST(KernelReplicas, EveryMemberReachesThePayloadsStateHash) {
    std::set<GroupRefusal> seen;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        run_seed(seed, 300, seen);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // The draws reach a broad set of refusals, not only valid intents.
    std::string kinds;
    for (GroupRefusal r : seen) kinds += std::string(group_refusal_name(r)) + " ";
    EXPECT_GE(seen.size(), 20u) << kinds;
}

}  // namespace
}  // namespace velmora::group
