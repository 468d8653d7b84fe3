// The list filters application runs.
#include "core/group/kernel/filters.h"

#include <gtest/gtest.h>

namespace velmora::group {
namespace {

TEST(Filters, InvitesRolesAndChannels) {
    Invite three_of_three;
    three_of_three.max_uses = 3;
    three_of_three.uses = 3;
    Invite two_of_three = three_of_three;
    two_of_three.uses = 2;
    two_of_three.id[0] = 1;
    Invite unlimited;
    unlimited.uses = 900;
    unlimited.id[0] = 2;
    std::vector<Invite> invites{three_of_three, two_of_three, unlimited};
    drop_exhausted_invites(invites);
    EXPECT_EQ(invites, (std::vector<Invite>{two_of_three, unlimited}));

    // Deleting a role drops its invites, its assignments and itself, nothing else.
    KernelState s;
    s.roles = {Role{0, "a", 0, 0, true}, Role{4, "b", 1, 0, false}};
    s.member_roles = {{GhostKey{1}, 4}, {GhostKey{2}, 5}};
    Invite gives4;
    gives4.role = 4;
    Invite gives0;
    gives0.id[0] = 9;
    s.invites = {gives4, gives0};
    delete_role(s, 4);
    EXPECT_EQ(s.roles.size(), 1u);
    EXPECT_EQ(s.member_roles, (std::vector<MemberRole>{{GhostKey{2}, 5}}));
    EXPECT_EQ(s.invites, std::vector<Invite>{gives0});

    // A top-level channel's children become top level; a nested one's move to its parent.
    KernelState c;
    for (uint32_t id : {1u, 2u, 3u, 4u}) {
        Channel ch;
        ch.id = id;
        c.channels.push_back(ch);
    }
    c.channel_parents = {{2, 1}, {3, 2}, {4, 2}};
    c.channel_fields[2][7] = Bytes{1};
    KernelState nested = c;
    delete_channel(nested, 2);
    EXPECT_EQ(nested.channel_parents, (std::vector<ChannelParent>{{3, 1}, {4, 1}}));
    EXPECT_TRUE(nested.channel_fields.empty());
    KernelState top = c;
    delete_channel(top, 1);
    EXPECT_EQ(top.channel_parents, (std::vector<ChannelParent>{{3, 2}, {4, 2}}));

    // Assignments and access lists keep members only.
    const MemberSet members{GhostKey{1}};
    std::vector<MemberRole> assignments{{GhostKey{1}, 2}, {GhostKey{3}, 2}};
    keep_member_assignments(assignments, members);
    EXPECT_EQ(assignments.size(), 1u);
    std::vector<GhostKey> allowed{GhostKey{3}, GhostKey{1}};
    keep_member_access(allowed, members);
    EXPECT_EQ(allowed, std::vector<GhostKey>{GhostKey{1}});
    drop_member_assignment(assignments, GhostKey{1});
    EXPECT_TRUE(assignments.empty());
}

}  // namespace
}  // namespace velmora::group
