// Applying a commit's intents and choosing them: the edge cases of application and of the
// committer's walk, windows and markers, and the choice of the best other committer.
#include <gtest/gtest.h>

#include "core/group/kernel/kernel.h"
#include "core/group/kernel/kernel_test_support.h"

namespace velmora::group {
namespace {

using test::TestGroup;

ByteArray<32> k32(uint8_t b) {
    ByteArray<32> a;
    a.fill(b);
    return a;
}
wire::IntentBody create_channel(uint32_t id, std::optional<wire::AccessList> access = {},
                                uint16_t position = 0) {
    wire::ChannelSpec spec;
    spec.id = id;
    spec.name = "c" + std::to_string(id);
    spec.position = position;
    spec.access = std::move(access);
    return wire::ChannelOp{wire::ChannelCreate{spec}};
}
wire::IntentBody policy(uint32_t key, Bytes value, std::optional<uint32_t> channel = {}) {
    wire::SetPolicyField p;
    if (channel) p.scope = wire::PolicyChannel{*channel};
    p.key = key;
    p.value = std::move(value);
    return p;
}
Refused refusal_of(const std::expected<Applied, Refused>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? Refused{} : r.error();
}

TEST(Apply, CountAndOrder) {
    TestGroup g{3};
    const std::size_t joiner = g.add_person(50);
    std::vector<AppliedIntent> many;
    for (int i = 0; i < 17; ++i) many.push_back(g.applied(0, wire::Refresh{}, 100 + i));
    // 17 intents are refused before any check, even a bad one.
    many[0].intent.signature[0] ^= 1;
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, many)).refusal, GroupRefusal::TooMany);
    // A Join listed before a Kick is applied after it: the joiner's leaf is appended last.
    std::vector<AppliedIntent> batch{g.sponsored_join(joiner, 0, k32(1)),
                                     g.applied(0, wire::Kick{2, g.ghost(2)})};
    auto r = apply_intent(g.ctx(), g.group_id, batch);
    ASSERT_TRUE(r.has_value()) << group_refusal_debug(r.error());
    EXPECT_EQ(r->removed, std::vector<uint32_t>{2});
    ASSERT_EQ(r->joined.size(), 1u);
    // Markers: the Kick's intent marker, then the Join's, then its ticket, all at epoch E.
    ASSERT_EQ(r->state.markers.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ConsumedTicket>(r->state.markers[2].key));
    // Two joins for one leaf key: the second is Replayed.
    const std::size_t second = g.add_person(51);
    std::vector<AppliedIntent> twice{g.sponsored_join(joiner, 0, k32(1)),
                                     g.sponsored_join(second, 0, k32(1))};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, twice)).refusal, GroupRefusal::Replayed);
    // The same intent twice in one commit.
    const auto refresh = g.applied(1, wire::Refresh{}, 9);
    std::vector<AppliedIntent> dup{refresh, refresh};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, dup)).refusal, GroupRefusal::Replayed);
    // Kick and Leave of one leaf.
    std::vector<AppliedIntent> both{g.applied(0, wire::Kick{2, g.ghost(2)}),
                                    g.applied(2, wire::Leave{2})};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, both)).refusal,
              GroupRefusal::Unjustified);
}

TEST(Apply, ChannelsParentsAndKeyEpochs) {
    TestGroup g{3};
    // Creating and deleting channel 7 in one commit, in either order.
    std::vector<AppliedIntent> cd{g.applied(0, create_channel(7)),
                                  g.applied(0, wire::ChannelOp{wire::ChannelDelete{7}})};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, cd)).refusal, GroupRefusal::Unsupported);
    std::swap(cd[0], cd[1]);
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, cd)).refusal, GroupRefusal::Unsupported);

    // 1 under 0, 2 under 1, 3 under 1; delete 1: 2 and 3 move under 0. Delete 0: top level.
    wire::ChannelSpec spec;
    spec.name = "x";
    // A child's parent must exist before the commit: two commits.
    for (auto level : {std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}},
                       std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {3, 1}}}) {
        std::vector<AppliedIntent> tree;
        for (auto [id, parent] : level) {
            spec.id = id;
            tree.push_back(g.applied(0, wire::ChannelOp{wire::CreateChild{spec, parent}}, id));
        }
        auto r = g.commit(tree);
        ASSERT_TRUE(r.has_value()) << group_refusal_debug(r.error());
    }
    EXPECT_EQ(g.state.version, 4);
    std::vector<AppliedIntent> del{g.applied(0, wire::ChannelOp{wire::ChannelDelete{1}})};
    ASSERT_TRUE(g.commit(del).has_value());
    EXPECT_EQ(g.state.channel_parents, (std::vector<ChannelParent>{{2, 0}, {3, 0}}));
    // Channel 0 is the only open text channel but has children: delete a child's parent via
    // another open channel first.
    std::vector<AppliedIntent> more{g.applied(0, create_channel(9))};
    ASSERT_TRUE(g.commit(more).has_value());
    std::vector<AppliedIntent> del0{g.applied(0, wire::ChannelOp{wire::ChannelDelete{0}})};
    ASSERT_TRUE(g.commit(del0).has_value());
    EXPECT_TRUE(g.state.channel_parents.empty());

    // Reorder: positions 0, 1, 2 to channels 9, 3, 2 gives that list order.
    std::vector<AppliedIntent> reorder{
        g.applied(0, wire::ChannelOp{wire::ChannelReorder{{9, 3, 2}}})};
    ASSERT_TRUE(g.commit(reorder).has_value());
    std::vector<uint32_t> ids;
    for (const Channel& c : g.state.channels) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{9, 3, 2}));
    std::vector<AppliedIntent> short_list{
        g.applied(0, wire::ChannelOp{wire::ChannelReorder{{9, 3}}})};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, short_list)).refusal,
              GroupRefusal::Unsupported);

    // A restricted channel read by member 2: removing member 2 moves its key epoch to E+1; a
    // commit that changes nothing about readers keeps it.
    std::vector<AppliedIntent> closed{
        g.applied(0, create_channel(20, wire::AccessList{{}, {g.ghost(2), g.ghost(1)}}))};
    ASSERT_TRUE(g.commit(closed).has_value());
    const uint64_t created_at = g.epoch;  // the epoch the creating commit made
    EXPECT_EQ(find_channel(g.state, 20)->access->key_epoch, created_at);
    std::vector<AppliedIntent> unrelated{g.applied(0, wire::UpdateGroup{})};
    ASSERT_TRUE(g.commit(unrelated).has_value());
    EXPECT_EQ(find_channel(g.state, 20)->access->key_epoch, created_at);
    std::vector<AppliedIntent> kick{g.applied(0, wire::Kick{2, g.ghost(2)})};
    ASSERT_TRUE(g.commit(kick).has_value());
    EXPECT_EQ(find_channel(g.state, 20)->access->key_epoch, g.epoch);
    // The kicked member left the access list.
    EXPECT_EQ(find_channel(g.state, 20)->access->members, std::vector<GhostKey>{g.ghost(1)});
    // Restricting both remaining open text channels in one commit: the last open channel.
    std::vector<AppliedIntent> close_all;
    for (uint32_t id : {9u, 3u, 2u}) {
        wire::ChannelEdit e;
        e.channel = id;
        e.revision = find_channel(g.state, id)->revision;
        e.access = std::optional(wire::AccessList{{0}, {}});
        close_all.push_back(g.applied(0, wire::ChannelOp{wire::ChannelEditOp{e}}, 40 + id));
    }
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, close_all)).refusal,
              GroupRefusal::LastOpenChannel);
}

TEST(Apply, RolesInvitesAndDepartures) {
    TestGroup g{3};
    const std::size_t joiner = g.add_person(60);
    g.state.roles.push_back(Role{4, "Four", 3, 0x0003, false});
    std::vector<AppliedIntent> assign{g.applied(0, wire::AssignRole{2, g.ghost(2), 4})};
    ASSERT_TRUE(g.commit(assign).has_value());
    EXPECT_EQ(role_of(g.state, g.ghost(2)), 4);
    // A member who leaves loses the assignment at once, and does not find it on return.
    std::vector<AppliedIntent> leave{g.applied(2, wire::Leave{2})};
    ASSERT_TRUE(g.commit(leave).has_value());
    EXPECT_TRUE(g.state.member_roles.empty());
    std::vector<AppliedIntent> back{g.sponsored_join(2, 0, k32(7))};
    ASSERT_TRUE(g.commit(back).has_value());
    EXPECT_EQ(role_of(g.state, g.ghost(2)), 0);

    // An invite limited to one use is gone after its use; an unlimited one in a Private group
    // keeps no limit and counts nothing; in a Public group it gets 1,000 uses.
    const auto ticket = test::key_from(600);
    const auto open_ticket = test::key_from(601);
    wire::CreateInvite once;
    once.ticket_key = ticket.public_key;
    once.max_uses = 1;
    wire::CreateInvite unlimited;
    unlimited.ticket_key = open_ticket.public_key;
    std::vector<AppliedIntent> invites{g.applied(0, once, 1), g.applied(0, unlimited, 2)};
    ASSERT_TRUE(g.commit(invites).has_value());
    ASSERT_EQ(g.state.invites.size(), 2u);
    std::vector<AppliedIntent> use{g.invited_join(joiner, ticket, k32(8))};
    ASSERT_TRUE(g.commit(use).has_value());
    ASSERT_EQ(g.state.invites.size(), 1u);
    EXPECT_FALSE(g.state.invites[0].max_uses.has_value());
    EXPECT_EQ(g.state.invites[0].uses, 0u);
    g.state.mode = GroupMode::Public;
    wire::CreateInvite pub;
    pub.ticket_key = k32(0x31);
    std::vector<AppliedIntent> p{g.applied(0, pub, 3)};
    ASSERT_TRUE(g.commit(p).has_value());
    bool found = false;
    for (const Invite& i : g.state.invites)
        if (i.ticket_key == k32(0x31)) found = i.max_uses == std::optional<uint16_t>(1000);
    EXPECT_TRUE(found);
    // The same ticket key again: Replayed. The 33rd invite: InvitesFull.
    std::vector<AppliedIntent> again{g.applied(0, pub, 4)};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, again)).refusal, GroupRefusal::Replayed);
    for (uint8_t i = 0; g.state.invites.size() < 32; ++i) {
        Invite inv;
        inv.id[0] = 0xE0;
        inv.id[1] = i;
        g.state.invites.push_back(inv);
    }
    sort_invites(g.state.invites);
    wire::CreateInvite extra;
    extra.ticket_key = k32(0x32);
    std::vector<AppliedIntent> full{g.applied(0, extra, 5)};
    auto r = apply_intent(g.ctx(), g.group_id, full);
    EXPECT_EQ(refusal_of(r).refusal, GroupRefusal::InvitesFull);
    EXPECT_EQ(group_refusal_text(r.error()),
              "This group has too many active invites. Revoke one first.");

    // Deleting a role drops its assignments and invites.
    g.state.member_roles = {{g.ghost(1), 4}};
    std::vector<AppliedIntent> drop{g.applied(0, wire::RoleOp{wire::RoleDelete{4}})};
    ASSERT_TRUE(g.commit(drop).has_value());
    EXPECT_TRUE(g.state.member_roles.empty());
    EXPECT_EQ(find_role(g.state, 4), nullptr);
}

TEST(Apply, WindowsMarkersAndFullLists) {
    TestGroup g{3};
    // A marker of 16 epochs ago still replays; one of 17 does not and is dropped.
    const auto a = g.applied(1, wire::Refresh{}, 1);
    const auto id = ConsumedIntent{intent_id_prefix(derive_intent_id(a.intent))};
    g.state.markers = {{g.epoch - 16, id}};
    EXPECT_EQ(validate_intent(g.group_id, g.ctx(), a).error().refusal, GroupRefusal::Replayed);
    g.state.markers = {{g.epoch - 17, ConsumedRefresh{k32(1)}},
                       {g.epoch - 16, ConsumedRefresh{k32(2)}}};
    const KernelState w = kernel_working_copy(g.state, g.epoch);
    ASSERT_EQ(w.markers.size(), 1u);
    EXPECT_EQ(w.markers[0].epoch, g.epoch - 16);
    EXPECT_EQ(w.marker_digest, intent_ledger_digest(w.markers));

    // 544 markers: the next intent is Full; 543 leave room for exactly one.
    g.state.markers.clear();
    for (uint32_t i = 0; i < 544; ++i) {
        ByteArray<8> b{};
        b[4] = static_cast<uint8_t>(i >> 8);
        b[5] = static_cast<uint8_t>(i);
        g.state.markers.push_back({g.epoch, ConsumedIntent{b}});
    }
    std::vector<AppliedIntent> one{g.applied(0, wire::UpdateGroup{}, 2)};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, one)).refusal, GroupRefusal::Full);
    g.state.markers.pop_back();
    auto r = apply_intent(g.ctx(), g.group_id, one);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->state.markers.size(), 544u);

    // 64 channels, then one more.
    TestGroup c{2};
    for (uint32_t i = 1; i < 64; ++i) {
        Channel ch;
        ch.id = i;
        c.state.channels.push_back(ch);
    }
    std::vector<AppliedIntent> extra{c.applied(0, create_channel(100))};
    EXPECT_EQ(refusal_of(apply_intent(c.ctx(), c.group_id, extra)).refusal, GroupRefusal::Full);
    // 256 member roles, then an assignment to someone without one.
    TestGroup m{2};
    m.state.roles.push_back(Role{1, "r", 1, 0, false});
    for (uint32_t i = 0; i < 256; ++i) {
        GhostKey k{};
        k[0] = 0xF0;
        k[1] = static_cast<uint8_t>(i);
        m.state.member_roles.push_back({k, 1});
        m.roster.members.push_back({k, 100 + i, true});
    }
    std::vector<AppliedIntent> assign{m.applied(0, wire::AssignRole{1, m.ghost(1), 1})};
    EXPECT_EQ(refusal_of(apply_intent(m.ctx(), m.group_id, assign)).refusal, GroupRefusal::Full);
}

TEST(Apply, PolicyFields) {
    TestGroup g{2};
    // The 129th field of namespace 0x04, group and channel maps together, is Full, and the
    // maps stay as they were.
    for (uint32_t i = 0; i < 100; ++i) g.state.group_fields[0x04000100 + i] = Bytes{1};
    for (uint32_t i = 0; i < 28; ++i) g.state.channel_fields[0][0x04000200 + i] = Bytes{1};
    g.state.version = 2;
    const KernelState before = g.state;
    std::vector<AppliedIntent> over{g.applied(0, policy(0x04000300, Bytes{1}, 0u))};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, over)).refusal, GroupRefusal::Full);
    EXPECT_TRUE(g.state == before);
    // A field on a missing channel: Unsupported. A removal that empties a channel map drops it.
    std::vector<AppliedIntent> missing{g.applied(0, policy(0x05000001, Bytes{1}, 44u))};
    EXPECT_EQ(refusal_of(apply_intent(g.ctx(), g.group_id, missing)).refusal,
              GroupRefusal::Unsupported);
    g.state.channel_fields.clear();
    g.state.channel_fields[0][0x05000001] = Bytes{2};
    wire::SetPolicyField clear;
    clear.scope = wire::PolicyChannel{0};
    clear.key = 0x05000001;
    std::vector<AppliedIntent> c{g.applied(0, clear)};
    auto r = apply_intent(g.ctx(), g.group_id, c);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->state.channel_fields.empty());
    // A policy field raises a version 1 state to 2.
    TestGroup v{2};
    std::vector<AppliedIntent> set{v.applied(0, policy(0x05000001, Bytes{1}))};
    auto raised = apply_intent(v.ctx(), v.group_id, set);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->state.version, 2);
}

TEST(CommitChoice, LimitsOfTheWalk) {
    TestGroup g{3};
    // 17 candidates: the 17th is TooMany.
    std::vector<AppliedIntent> c;
    for (uint64_t i = 0; i < 17; ++i) c.push_back(g.applied(0, wire::UpdateGroup{}, 10 + i));
    auto choice = kernel_commit_intents(g.ctx(), g.group_id, 0, c);
    EXPECT_EQ(choice.accepted.size(), 16u);
    ASSERT_EQ(choice.refusals.size(), 1u);
    EXPECT_EQ(choice.refusals[0].refused.refusal, GroupRefusal::TooMany);
    EXPECT_EQ(choice.refusals[0].id, derive_intent_id(c[16].intent));

    // The batch body: a candidate that brings it to 6,144 bytes is taken; one more byte is
    // Deferred, and a smaller later candidate is still taken.
    auto sized = [&](uint32_t key, std::size_t n, uint64_t counter) {
        return g.applied(0, policy(key, Bytes(n, 1)), counter);
    };
    std::vector<AppliedIntent> big;
    const uint32_t keys[] = {0x03000001, 0x03000002, 0x04000001, 0x04000002, 0x05000001};
    for (int i = 0; i < 5; ++i) big.push_back(sized(keys[i], 1000, 100 + i));
    IntentBatchBody body;
    for (const auto& b : big) body.intents.push_back(b.intent);
    const std::size_t so_far = *try_encoded_size(body);
    const std::size_t one = *try_encoded_size(sized(0x05000002, 1000, 200).intent);
    // Grow the last value so the body is exactly 6,144 bytes (its length prefix grows with it).
    const std::size_t last_value = 1000 + (6144 - so_far - one);
    ASSERT_LE(last_value, 1024u);
    auto exact = big;
    exact.push_back(sized(0x05000002, last_value, 200));
    auto fits = kernel_commit_intents(g.ctx(), g.group_id, 0, exact);
    EXPECT_EQ(fits.accepted.size(), 6u);
    EXPECT_EQ(encode_intent_batch_body(1,
                                       [&] {
                                           std::vector<wire::Intent> v;
                                           for (const auto& a : fits.accepted)
                                               v.push_back(a.intent);
                                           return v;
                                       }())
                  .size(),
              6144u);
    auto over = big;
    over.push_back(sized(0x05000002, last_value + 1, 200));
    over.push_back(g.applied(0, policy(0xFF000001, Bytes{1}), 300));
    auto deferred = kernel_commit_intents(g.ctx(), g.group_id, 0, over);
    EXPECT_EQ(deferred.accepted.size(), 6u);
    ASSERT_EQ(deferred.refusals.size(), 1u);
    EXPECT_EQ(deferred.refusals[0].refused.refusal, GroupRefusal::Deferred);
}

TEST(CommitChoice, MemberCap) {
    TestGroup g{3};
    std::vector<std::size_t> joiners;
    for (uint32_t i = 0; i < 3; ++i) joiners.push_back(g.add_person(70 + i));
    auto joins = [&] {
        std::vector<AppliedIntent> j;
        for (std::size_t i = 0; i < joiners.size(); ++i)
            j.push_back(g.sponsored_join(joiners[i], 0, k32(static_cast<uint8_t>(i + 1)), 5 + i));
        return j;
    };
    // A cap of 4 set in the same batch, arriving last, applies before the joins: one joins.
    auto batch = joins();
    batch.push_back(g.applied(0, policy(kOpenMemberCap, Bytes{0, 0, 0, 4}), 99));
    auto choice = kernel_commit_intents(g.ctx(), g.group_id, 0, batch);
    EXPECT_EQ(choice.accepted.size(), 2u);
    EXPECT_EQ(choice.refusals.size(), 2u);
    for (const auto& r : choice.refusals) EXPECT_EQ(r.refused.refusal, GroupRefusal::Full);
    // The same key scoped to a channel is no cap; a cap of 0 or of 3 bytes is none either.
    for (auto cap :
         {policy(kOpenMemberCap, Bytes{0, 0, 0, 4}, 0u), policy(kOpenMemberCap, Bytes{0, 0, 0, 0}),
          policy(kOpenMemberCap, Bytes{0, 0, 4})}) {
        auto b = joins();
        b.push_back(g.applied(0, cap, 99));
        EXPECT_EQ(kernel_commit_intents(g.ctx(), g.group_id, 0, b).accepted.size(), 4u);
    }
}

TEST(PoolSelections, Lists) {
    TestGroup g{3};
    PendingPool pool;
    auto put = [&](const AppliedIntent& a) { pool[derive_intent_id(a.intent)] = a; };
    put(g.applied(0, wire::ChannelOp{wire::ChannelDelete{4}}));
    put(g.applied(0, wire::ChannelOp{wire::Rekey{5}}));
    put(g.applied(1, wire::Leave{1}));
    const auto stale = AppliedIntent{g.sign(2, wire::Refresh{}, 0, g.epoch - 17), std::nullopt};
    put(stale);
    EXPECT_EQ(pooled_channel_ids(pool), std::vector<uint32_t>{4});
    std::vector<wire::Intent> batch;
    for (const auto& [id, a] : pool) batch.push_back(a.intent);
    EXPECT_EQ(batch_channel_ids(batch), std::vector<uint32_t>{5});
    // The Rekey of a missing channel and the intent outside its window are refused now.
    auto refused = now_refused_intents(pool, g.group_id, g.ctx());
    std::sort(refused.begin(), refused.end());
    std::vector<IntentId> expected{derive_intent_id(stale.intent)};
    for (const auto& [id, a] : pool)
        if (std::holds_alternative<wire::ChannelOp>(a.intent.body) &&
            std::holds_alternative<wire::Rekey>(std::get<wire::ChannelOp>(a.intent.body).op))
            expected.push_back(id);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(refused, expected);
    EXPECT_TRUE(now_refused_intents({}, g.group_id, g.ctx()).empty());
    // Only the member's own pooled intents reach the status function; no answer, no record.
    auto deletes = [](const IntentId& id, const AppliedIntent& a) -> std::optional<PooledStatus> {
        const auto* op = std::get_if<wire::ChannelOp>(&a.intent.body);
        if (!op || !std::holds_alternative<wire::ChannelDelete>(op->op)) return std::nullopt;
        return PooledStatus{id, std::get<wire::ChannelDelete>(op->op).channel, 7};
    };
    const auto own = member_pooled_statuses(pool, g.ghost(0), deletes);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].channel, 4u);
    EXPECT_EQ(own[0].status, 7);
    EXPECT_TRUE(member_pooled_statuses(pool, g.ghost(1), deletes).empty());
    EXPECT_TRUE(member_pooled_statuses({}, g.ghost(0), deletes).empty());
    // A locally built access list past its bound is refused before anything else.
    wire::ChannelEdit e;
    e.access = std::optional(wire::AccessList{std::vector<uint16_t>(33), {}});
    const auto too_long = g.applied(0, wire::ChannelOp{wire::ChannelEditOp{e}});
    EXPECT_EQ(validate_intent(g.group_id, g.ctx(), too_long).error().refusal,
              GroupRefusal::Malformed);
}

TEST(BestOtherCommitter, Cases) {
    TestGroup g{4};
    g.state.roles.push_back(Role{1, "high", 50, 0, false});
    g.state.roles.push_back(Role{2, "zero", 0, 0, false});
    g.state.member_roles = {{g.ghost(2), 1}, {g.ghost(3), 9}};  // role 9 does not exist
    sort_member_roles(g.state.member_roles);
    const std::vector<GhostKey> peers{g.ghost(3), g.ghost(2), g.ghost(1), g.ghost(0)};
    std::vector<AppliedIntent> pool{g.applied(1, wire::UpdateGroup{})};
    // The owner wins over any role holder; this device never chooses itself.
    EXPECT_EQ(best_other_committer(peers, g.ghost(1), g.roster, g.state, pool),
              (CommitterChoice{0, 0}));
    auto best = best_other_committer(peers, g.ghost(0), g.roster, g.state, pool);
    EXPECT_EQ(best, (CommitterChoice{2, static_cast<uint16_t>(0xFFFF - 50)}));
    // Equal precedence (role 0 of rank 0 and a missing role, both 0xFFFF): the lower leaf.
    const std::vector<GhostKey> weak{g.ghost(3), g.ghost(1)};
    EXPECT_EQ(best_other_committer(weak, g.ghost(0), g.roster, g.state, pool),
              (CommitterChoice{1, 0xFFFF}));
    // A Refresh qualifies only its author's own leaf; a Leave naming the only other leaf, none.
    std::vector<AppliedIntent> refresh{g.applied(3, wire::Refresh{})};
    EXPECT_EQ(best_other_committer(peers, g.ghost(0), g.roster, g.state, refresh),
              (CommitterChoice{3, 0xFFFF}));
    std::vector<AppliedIntent> leave{g.applied(1, wire::Leave{1})};
    const std::vector<GhostKey> only{g.ghost(1)};
    EXPECT_FALSE(best_other_committer(only, g.ghost(0), g.roster, g.state, leave).has_value());
    EXPECT_FALSE(best_other_committer(peers, g.ghost(0), g.roster, g.state, {}).has_value());
    // A peer outside the roster is ignored.
    const std::size_t stranger = g.add_person(80);
    const std::vector<GhostKey> outside{g.ghost(stranger)};
    EXPECT_FALSE(best_other_committer(outside, g.ghost(0), g.roster, g.state, pool).has_value());
    EXPECT_EQ(leaf_precedence(g.state, g.roster, 77), 0xFFFF);
}

}  // namespace
}  // namespace velmora::group
