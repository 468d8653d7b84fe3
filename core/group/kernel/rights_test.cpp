// Rights, ranks, channel reading, posting terms and the channel role gate.
#include "core/group/kernel/rights.h"

#include <gtest/gtest.h>

#include "core/group/kernel/kernel_test_support.h"

namespace velmora::group {
namespace {

using test::TestGroup;

struct Rights : ::testing::Test {
    TestGroup g{4};
    void SetUp() override {
        g.state.roles.push_back(Role{1, "Roles", 10, 0x0008 | 0x0003, false});
        g.state.roles.push_back(Role{2, "Inviter", 5, 0x0003, false});
        g.state.roles.push_back(Role{3, "Channels", 4, 0x0010 | 0x0001, false});
        g.state.member_roles = {{g.ghost(1), 1}, {g.ghost(2), 2}, {g.ghost(3), 3}};
        sort_member_roles(g.state.member_roles);
    }
    void publishers(Bytes value) { g.state.channel_fields[0][kPublishers] = std::move(value); }
};

TEST_F(Rights, RolesRanksAndGrants) {
    // Without an entry and without role 0 a member has no bits and rank 0.
    KernelState bare = g.state;
    bare.roles.erase(bare.roles.begin());
    const GhostKey nobody{};
    EXPECT_EQ(member_rights_of(bare, nobody).perms, 0u);
    EXPECT_EQ(member_rights_of(bare, nobody).rank, 0);
    EXPECT_FALSE(member_rights_of(bare, nobody).role_exists);
    EXPECT_EQ(require_perm(bare, nobody, 1).error(), (Refused{GroupRefusal::Missing, 1}));
    // Equal ranks fail; the owner passes against 0xFFFF.
    EXPECT_FALSE(require_outranks(g.state, g.ghost(1), 10).has_value());
    EXPECT_TRUE(require_outranks(g.state, g.ghost(1), 9).has_value());
    EXPECT_TRUE(require_outranks(g.state, g.ghost(0), 0xFFFF).has_value());
    const auto ctx = g.ctx();
    // MANAGE_ROLES grants lower ranks only, and only bits it holds.
    EXPECT_TRUE(check_role_grant(ctx, g.ghost(1), 2).has_value());
    EXPECT_FALSE(check_role_grant(ctx, g.ghost(1), 1).has_value());
    EXPECT_FALSE(check_role_grant(ctx, g.ghost(1), 3).has_value());  // lacks 0x0010
    // INVITE without MANAGE_ROLES grants role 0 only.
    EXPECT_TRUE(check_role_grant(ctx, g.ghost(2), 0).has_value());
    EXPECT_FALSE(check_role_grant(ctx, g.ghost(2), 3).has_value());
    EXPECT_TRUE(check_role_grant(ctx, g.ghost(0), 3).has_value());
    EXPECT_FALSE(check_role_grant(ctx, g.ghost(0), 9).has_value());
    // The commit check of invite rights.
    EXPECT_TRUE(check_role_rights(g.state, g.ghost(2)).has_value());
    EXPECT_EQ(check_role_rights(g.state, g.ghost(3)).error().refusal, GroupRefusal::Missing);
    EXPECT_TRUE(check_role_rights(g.state, g.ghost(0)).has_value());
    // Precedence: 0 for the owner, the complement of the rank otherwise.
    EXPECT_EQ(leaf_precedence(g.state, g.roster, 0), 0);
    EXPECT_EQ(leaf_precedence(g.state, g.roster, 1), 0xFFFF - 10);
}

TEST_F(Rights, ReadingAlongTheParentChain) {
    Channel parent;
    parent.id = 1;
    parent.access = ChannelAccess{{2}, {}, 0};
    Channel child;
    child.id = 2;
    child.access = ChannelAccess{{}, {g.ghost(3)}, 0};
    g.state.channels.push_back(parent);
    g.state.channels.push_back(child);
    g.state.channel_parents = {{2, 1}};
    // Named in the child but not in the parent: no.
    EXPECT_FALSE(may_read_channel(g.state, g.ghost(3), 2));
    EXPECT_TRUE(may_read_channel(g.state, g.ghost(2), 1));
    EXPECT_FALSE(may_read_channel(g.state, g.ghost(2), 2));
    EXPECT_TRUE(may_read_channel(g.state, g.ghost(0), 2));
    EXPECT_FALSE(may_read_channel(g.state, g.ghost(1), 77));
    // A loop of parents reads as yes once a channel repeats.
    g.state.channels[2].access.reset();
    g.state.channel_parents = {{1, 2}, {2, 1}};
    g.state.channels[1].access = ChannelAccess{{0, 1, 2, 3}, {}, 0};
    EXPECT_TRUE(group_policy_admits(g.state, 2, 3, g.ghost(3)));
    EXPECT_EQ(channels_naming_role(g.state, 1), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Rights, PostingTermsAndTheRoleGate) {
    // No field: 2 for anyone, a member or not.
    EXPECT_EQ(channel_role_gate(g.state, GhostKey{}, 0), 2);
    publishers({1, 1});
    EXPECT_EQ(channel_role_gate(g.state, g.ghost(2), 0), 2);
    // An empty list admits only the owner and MANAGE_CHANNELS holders.
    publishers({1, 2});
    EXPECT_EQ(channel_role_gate(g.state, g.ghost(0), 0), 1);
    EXPECT_EQ(channel_role_gate(g.state, g.ghost(3), 0), 1);
    EXPECT_EQ(channel_role_gate(g.state, g.ghost(2), 0), 0);
    // A listed role; a key outside the member list holds role 0.
    publishers({1, 2, 0, 0, 0, 2});
    EXPECT_EQ(channel_role_gate(g.state, g.ghost(2), 0), 1);
    EXPECT_EQ(channel_role_gate(g.state, GhostKey{}, 0), 1);
    EXPECT_EQ(channel_role_gate(g.state, g.ghost(1), 0), 0);
    // 20 bytes or more, odd length, repeated or descending roles: no list.
    for (Bytes bad :
         {Bytes{1, 2, 0, 2, 0, 0}, Bytes{1, 2, 0, 2, 0, 2}, Bytes{1, 2, 0}, Bytes(20, 0)}) {
        if (bad.size() == 20) bad[0] = 1, bad[1] = 2;
        publishers(bad);
        EXPECT_EQ(channel_role_gate(g.state, g.ghost(1), 0), 2);
    }
    // Posting terms: SEND in bit 24, slow mode below, bit 16 when refused.
    g.state.channel_fields.clear();
    g.state.channels[0].slowmode_s = 30;
    g.state.channels[0].read_only = true;
    EXPECT_EQ(channel_post_terms(g.state, g.ghost(2), 0), (1u << 24) | (1u << 16) | 30);
    EXPECT_EQ(channel_post_terms(g.state, g.ghost(3), 0), (1u << 24) | 30);
    EXPECT_EQ(channel_post_terms(g.state, g.ghost(0), 0), 1u << 24);  // owner bypasses slow mode
    publishers({1, 2, 0, 2});
    EXPECT_EQ(channel_post_terms(g.state, g.ghost(2), 0), (1u << 24) | 30);
}

TEST_F(Rights, PolicyFields) {
    const wire::PolicyScope group = wire::PolicyGroup{};
    EXPECT_EQ(validate_policy_field(g.state, g.ghost(2), group, 0x06000001, Bytes{}).error(),
              (Refused{GroupRefusal::Unsupported}));
    EXPECT_EQ(validate_policy_field(g.state, g.ghost(1), group, 0xFF000000, Bytes{}).error(),
              (Refused{GroupRefusal::Outranked}));
    EXPECT_EQ(validate_policy_field(g.state, g.ghost(2), group, 0x03000001, Bytes{}).error(),
              (Refused{GroupRefusal::Missing, 8}));
    EXPECT_TRUE(validate_policy_field(g.state, g.ghost(1), group, 0x03000001, Bytes{}));
    EXPECT_EQ(validate_policy_field(g.state, g.ghost(1), group, 0x03000001, Bytes(1025, 0))
                  .error()
                  .refusal,
              GroupRefusal::TooLong);
    // Bytes per namespace: value lengths plus 8 each, at most 4,096.
    PolicyMap gf;
    std::map<uint32_t, PolicyMap> cf;
    for (uint32_t i = 0; i < 4; ++i) gf[0x05000000 + i] = Bytes(1016, 0);
    EXPECT_TRUE(check_policy_limits(gf, cf).has_value());
    auto r = set_policy_field(PolicyMaps{gf, cf}, wire::PolicyChannel{3}, 0x05000009, Bytes{1});
    EXPECT_EQ(r.error().refusal, GroupRefusal::Full);
    EXPECT_TRUE(cf.empty());
}

}  // namespace
}  // namespace velmora::group
