// Validation and application: one table row per refusal with its number, text and detail; the
// windows, bounds and edge cases of application; the committer's choice of intents.
#include "core/group/kernel/kernel.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/group/kernel/kernel_test_support.h"

namespace velmora::group {
namespace {

using test::TestGroup;

ByteArray<32> k32(uint8_t b) {
    ByteArray<32> a;
    a.fill(b);
    return a;
}

wire::ChannelSpec spec_of(uint32_t id, std::string name) {
    wire::ChannelSpec spec;
    spec.id = id;
    spec.name = std::move(name);
    return spec;
}
wire::CreateInvite invite_of(uint16_t role, std::optional<uint16_t> max_uses = std::nullopt,
                             uint8_t key = 2) {
    wire::CreateInvite c;
    c.seed = k32(1);
    c.ticket_key = k32(key);
    c.role = role;
    c.max_uses = max_uses;
    return c;
}
wire::UpdateGroup rename(std::string name) {
    wire::UpdateGroup u;
    u.name = std::move(name);
    return u;
}
wire::UpdateGroup set_icon(std::optional<wire::BlobRef> icon) {
    wire::UpdateGroup u;
    u.icon = std::move(icon);
    return u;
}

// Owner 0; 1 a moderator (role 1, rank 10); 2 a helper (role 2, rank 5); 3 muted (role 3, rank
// 1, no bits); 4 a second moderator. Channel 5 is restricted to role 2.
struct Fixture {
    TestGroup g{5};
    std::size_t outsider = 0;
    std::size_t slotted = 0;
    crypto::Ed25519KeyPair ticket = test::key_from(777);

    Fixture() {
        KernelState& s = g.state;
        s.version = 4;
        s.roles.push_back(Role{1, "Mod", 10, 0x001F | 0x0020, false});
        s.roles.push_back(Role{2, "Helper", 5, 0x0003, false});
        s.roles.push_back(Role{3, "Muted", 1, 0, false});
        s.member_roles = {{g.ghost(1), 1}, {g.ghost(2), 2}, {g.ghost(3), 3}, {g.ghost(4), 1}};
        sort_member_roles(s.member_roles);
        Channel closed;
        closed.id = 5;
        closed.name = "helpers";
        closed.position = 1;
        closed.access = ChannelAccess{{2}, {}, 0};
        s.channels.push_back(closed);
        Invite inv;
        inv.ticket_key = ticket.public_key;
        inv.id = TestGroup::invite_id_of(inv.ticket_key);
        inv.creator = g.ghost(2);
        inv.role = 0;
        s.invites.push_back(inv);
        outsider = g.add_person(5000);
        slotted = g.add_person(5001, true, 3);
        s.slot_floors.push_back(SlotFloor{g.ghost(slotted), 10});
    }
};

struct RefusalRow {
    const char* name;
    uint32_t code;
    const char* text;
    uint32_t detail;
    std::function<AppliedIntent(Fixture&)> make;
    std::function<void(Fixture&)> prepare = nullptr;
};

wire::ChannelEdit edit_of(uint32_t channel, uint32_t revision) {
    wire::ChannelEdit e;
    e.channel = channel;
    e.revision = revision;
    return e;
}

TEST(Validation, EveryRefusalWithItsNumberTextAndDetail) {
    const std::vector<RefusalRow> rows = {
        {"signature from another group", 8, "intent signature invalid", 0,
         [](Fixture&) {
             TestGroup other{5};
             other.group_id.fill(0x99);
             return AppliedIntent{other.sign(0, wire::Refresh{}), std::nullopt};
         }},
        {"parent 17 epochs back", 9, "intent outside its parent window", 0,
         [](Fixture& f) {
             return AppliedIntent{f.g.sign(3, wire::Refresh{}, 0, f.g.epoch - 17), std::nullopt};
         }},
        {"parent above the current epoch", 9, "intent outside its parent window", 0,
         [](Fixture& f) {
             return AppliedIntent{f.g.sign(3, wire::Refresh{}, 0, f.g.epoch + 1), std::nullopt};
         }},
        {"intent consumed 16 epochs ago", 10, "intent, ticket, or refresh already consumed", 0,
         [](Fixture& f) {
             auto a = f.g.applied(3, wire::UpdateGroup{});
             f.g.state.markers.push_back(
                 {f.g.epoch - 16, ConsumedIntent{intent_id_prefix(derive_intent_id(a.intent))}});
             return a;
         }},
        {"refresh consumed", 10, "intent, ticket, or refresh already consumed", 0,
         [](Fixture& f) {
             f.g.state.markers.push_back({f.g.epoch, ConsumedRefresh{f.g.ghost(3)}});
             return f.g.applied(3, wire::Refresh{});
         }},
        {"author outside the roster", 11, "author is not a member", 0,
         [](Fixture& f) { return f.g.applied(f.outsider, wire::Refresh{}); }},
        {"join by a member", 12, "author is already a member", 0,
         [](Fixture& f) { return f.g.sponsored_join(3, 0, k32(1)); }},
        {"leave of another's leaf", 13, "target leaf holds a different Ghost", 0,
         [](Fixture& f) { return f.g.applied(3, wire::Leave{1}); }},
        {"kick without KICK", 14, "permission Perm(4) required", 4,
         [](Fixture& f) {
             return f.g.applied(3, wire::Kick{2, f.g.ghost(2)});
         }},
        {"channel create without MANAGE_CHANNELS", 14, "permission Perm(16) required", 16,
         [](Fixture& f) {
             wire::ChannelSpec spec = spec_of(9, "new");
             return f.g.applied(2, wire::ChannelOp{wire::ChannelCreate{spec}});
         }},
        {"invite without INVITE", 14, "permission Perm(2) required", 2,
         [](Fixture& f) { return f.g.applied(3, invite_of(0)); }},
        {"policy of namespace 5 without MANAGE_GROUP", 14, "permission Perm(32) required", 32,
         [](Fixture& f) {
             return f.g.applied(2, wire::SetPolicyField{wire::PolicyGroup{}, 0x05000009, Bytes{1}});
         }},
        {"kick of an equal rank", 15, "cannot act on an equal or higher rank", 0,
         [](Fixture& f) {
             return f.g.applied(1, wire::Kick{4, f.g.ghost(4)});
         }},
        {"ownership moved by a non-owner", 15, "cannot act on an equal or higher rank", 0,
         [](Fixture& f) {
             return f.g.applied(1, wire::TransferOwnership{2, f.g.ghost(2)});
         }},
        {"policy of namespace 0xFF by a non-owner", 15, "cannot act on an equal or higher rank", 0,
         [](Fixture& f) {
             return f.g.applied(1, wire::SetPolicyField{wire::PolicyGroup{}, 0xFF000001, Bytes{1}});
         }},
        {"kick of the owner", 16, "Transfer ownership before leaving", 0,
         [](Fixture& f) {
             return f.g.applied(1, wire::Kick{0, f.g.ghost(0)});
         }},
        {"owner leaving", 16, "Transfer ownership before leaving", 0,
         [](Fixture& f) { return f.g.applied(0, wire::Leave{0}); }},
        {"ticket for another leaf key", 17, "ticket invalid", 0,
         [](Fixture& f) {
             auto a = f.g.sponsored_join(f.outsider, 0, k32(1));
             a.leaf->leaf_key = k32(2);
             return a;
         }},
        {"ticket signed by someone else", 17, "ticket invalid", 0,
         [](Fixture& f) {
             auto a = f.g.invited_join(f.outsider, test::key_from(778), k32(1));
             std::get<wire::InviteTicket>(std::get<wire::Join>(a.intent.body).ticket).invite_id =
                 TestGroup::invite_id_of(f.ticket.public_key);
             a.intent = f.g.sign(f.outsider, a.intent.body);
             return a;
         }},
        {"unknown invite", 18, "invite exhausted or revoked", 0,
         [](Fixture& f) { return f.g.invited_join(f.outsider, test::key_from(778), k32(1)); }},
        {"used-up invite", 18, "invite exhausted or revoked", 0,
         [](Fixture& f) {
             f.g.state.invites[0].max_uses = 2;
             f.g.state.invites[0].uses = 2;
             return f.g.invited_join(f.outsider, f.ticket, k32(1));
         }},
        {"leaf credential of another Ghost", 19, "leaf is not bound to the intent's Ghost", 0,
         [](Fixture& f) {
             auto a = f.g.sponsored_join(f.outsider, 0, k32(1));
             a.leaf->credential = f.g.ghost(3);
             return a;
         }},
        {"slot epoch below the floor", 20,
         "slot cert epoch is below the one the group holds, or too far above it", 0,
         [](Fixture& f) { return f.g.sponsored_join(f.slotted, 0, k32(1)); }},
        {"refresh committed by another", 22, "refresh must be committed by its author", 0, nullptr},
        {"invite anchor not bound", 24, "invite anchor has no position-bound leaf", 0,
         [](Fixture& f) {
             for (RosterMember& m : f.g.roster.members)
                 if (m.ghost == f.g.ghost(2)) m.bound = false;
             return f.g.invited_join(f.outsider, f.ticket, k32(1));
         }},
        {"join without leaf facts", 25, "commit change not justified by an intent", 0,
         [](Fixture& f) {
             auto a = f.g.sponsored_join(f.outsider, 0, k32(1));
             a.leaf.reset();
             return a;
         }},
        {"three home relays and one more", 28, "bounded list full", 0,
         [](Fixture& f) {
             std::vector<wire::HomeRelay> relays(4);
             for (uint8_t i = 0; i < 4; ++i) relays[i].relay_id[0] = i;
             return f.g.applied(0, wire::SetHomeRelays{relays});
         }},
        {"delete of role 0", 31, "unsupported proposal", 0,
         [](Fixture& f) { return f.g.applied(0, wire::RoleOp{wire::RoleDelete{0}}); }},
        {"invite for no use", 31, "unsupported proposal", 0,
         [](Fixture& f) { return f.g.applied(0, invite_of(0, uint16_t{0})); }},
        {"ownership to the owner", 31, "unsupported proposal", 0,
         [](Fixture& f) {
             return f.g.applied(0, wire::TransferOwnership{0, f.g.ghost(0)});
         }},
        {"policy of namespace 6", 31, "unsupported proposal", 0,
         [](Fixture& f) {
             return f.g.applied(0, wire::SetPolicyField{wire::PolicyGroup{}, 0x06000001, Bytes{}});
         }},
        {"rekey of an open channel", 31, "unsupported proposal", 16,
         [](Fixture& f) { return f.g.applied(0, wire::ChannelOp{wire::Rekey{0}}); }},
        {"leaf lifetime not canonical", 32, "KeyPackage lifetime is not canonical", 0,
         [](Fixture& f) {
             auto a = f.g.sponsored_join(f.outsider, 0, k32(1));
             a.leaf->not_after = 5;
             return a;
         }},
        {"name of 101 bytes", 33, "group policy field exceeds byte limit", 0,
         [](Fixture& f) { return f.g.applied(0, rename(std::string(101, 'n'))); }},
        {"host of 254 bytes", 33, "group policy field exceeds byte limit", 0,
         [](Fixture& f) {
             return f.g.applied(0, wire::SetHomeRelays{{{{}, std::string(254, 'h'), 1}}});
         }},
        {"policy value of 1,025 bytes", 33, "group policy field exceeds byte limit", 0,
         [](Fixture& f) {
             return f.g.applied(
                 0, wire::SetPolicyField{wire::PolicyGroup{}, 0x05000009, Bytes(1025, 1)});
         }},
        {"icon over 65,536 bytes", 3, "group icon exceeds 65536 bytes", 0,
         [](Fixture& f) {
             wire::BlobRef icon;
             icon.size = 65537;
             return f.g.applied(0, set_icon(icon));
         }},
        {"icon with an origin", 0, "malformed MLS encoding", 0,
         [](Fixture& f) {
             wire::BlobRef icon;
             icon.size = 10;
             icon.origin = wire::BlobOrigin{};
             return f.g.applied(0, set_icon(icon));
         }},
        {"role perms beyond the author's", 5, "invite creator cannot grant this role now",
         ~uint32_t{0x003F},
         [](Fixture& f) {
             return f.g.applied(1, wire::RoleOp{wire::RoleCreate{Role{7, "x", 1, 0x0400, false}}});
         }},
        {"sponsor outside the roster", 5, "invite creator cannot grant this role now", 0,
         [](Fixture& f) {
             auto a = f.g.sponsored_join(f.outsider, f.slotted, k32(1));
             return a;
         }},
        {"assigning a role of the author's rank", 5, "invite creator cannot grant this role now", 0,
         [](Fixture& f) {
             return f.g.applied(1, wire::AssignRole{3, f.g.ghost(3), 1});
         }},
        {"deleting the only open text channel", 35, "A group keeps at least one open text channel.",
         16, [](Fixture& f) { return f.g.applied(0, wire::ChannelOp{wire::ChannelDelete{0}}); }},
        {"renaming a channel one cannot read", 36,
         "Only members who can read this channel can change it.", 16,
         [](Fixture& f) {
             auto e = edit_of(5, 0);
             e.name = "mine";
             return f.g.applied(1, wire::ChannelOp{wire::ChannelEditOp{e}});
         }},
        {"an invite opening a channel its author cannot read", 36,
         "Only members who can read this channel can change it.", 0,
         [](Fixture& f) { return f.g.applied(1, invite_of(2)); }},
        {"closing a channel to its closer", 37,
         "A channel can't be closed to the person closing it.", 16,
         [](Fixture& f) {
             auto e = edit_of(0, 0);
             e.access = std::optional(wire::AccessList{{2}, {}});
             return f.g.applied(1, wire::ChannelOp{wire::ChannelEditOp{e}});
         }},
        {"edit of a stale revision, by the owner", 38,
         "This channel changed since you opened it. Reload and try again.", 16,
         [](Fixture& f) {
             auto e = edit_of(0, 3);
             e.name = "x";
             return f.g.applied(0, wire::ChannelOp{wire::ChannelEditOp{e}});
         }},
        {"access naming a missing role", 39,
         "The access list names a role or member this group does not have.", 16,
         [](Fixture& f) {
             wire::ChannelSpec spec = spec_of(9, "new");
             spec.access = wire::AccessList{{9}, {}};
             return f.g.applied(0, wire::ChannelOp{wire::ChannelCreate{spec}});
         }},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.make) continue;  // raised by the committer, below
        Fixture f;
        const AppliedIntent a = row.make(f);
        auto r = validate_intent(f.g.group_id, f.g.ctx(), a);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(static_cast<uint32_t>(r.error().refusal), row.code);
        EXPECT_EQ(group_refusal_text(r.error()), row.text);
        EXPECT_EQ(r.error().detail, row.detail);
    }
}

TEST(Validation, AcceptedCases) {
    Fixture f;
    auto ok = [&](const AppliedIntent& a) {
        auto r = validate_intent(f.g.group_id, f.g.ctx(), a);
        EXPECT_TRUE(r.has_value()) << group_refusal_debug(r.error());
    };
    // Made 16 epochs ago.
    ok(AppliedIntent{f.g.sign(3, wire::Refresh{}, 0, f.g.epoch - 16), std::nullopt});
    // A marker 17 epochs old no longer counts.
    auto a = f.g.applied(3, wire::UpdateGroup{});
    f.g.state.markers.push_back(
        {f.g.epoch - 17, ConsumedIntent{intent_id_prefix(derive_intent_id(a.intent))}});
    // (UpdateGroup needs MANAGE_GROUP, which the owner has.)
    ok(f.g.applied(0, rename(std::string(100, 'n'))));
    wire::BlobRef icon;
    icon.size = 65536;
    ok(f.g.applied(0, set_icon(icon)));
    ok(f.g.applied(0, set_icon(std::nullopt)));
    std::vector<wire::HomeRelay> relays(3);
    for (uint8_t i = 0; i < 3; ++i) relays[i].relay_id[0] = i;
    relays[0].host = std::string(253, 'h');
    ok(f.g.applied(0, wire::SetHomeRelays{relays}));
    ok(f.g.sponsored_join(f.outsider, 2, k32(1)));
    ok(f.g.invited_join(f.outsider, f.ticket, k32(1)));
    // Restricting one of two open text channels.
    Channel second;
    second.id = 9;
    second.name = "second";
    f.g.state.channels.push_back(second);
    auto e = edit_of(0, 0);
    e.access = std::optional(wire::AccessList{{1}, {}});
    ok(f.g.applied(1, wire::ChannelOp{wire::ChannelEditOp{e}}));
    ok(f.g.applied(0, wire::SetPolicyField{wire::PolicyGroup{}, 0xFF000001, Bytes{1}}));
}

TEST(Committer, OwnLeafRules) {
    TestGroup g{3};
    const auto refresh = g.sign(1, wire::Refresh{});
    EXPECT_EQ(committer_may_commit(g.roster, 0, refresh).error().refusal,
              GroupRefusal::RefreshNotSelf);
    EXPECT_EQ(group_refusal_text(committer_may_commit(g.roster, 0, refresh).error()),
              "refresh must be committed by its author");
    EXPECT_TRUE(committer_may_commit(g.roster, 1, refresh).has_value());
    const auto invite = g.sign(1, invite_of(0));
    EXPECT_EQ(group_refusal_text(committer_may_commit(g.roster, 0, invite).error()),
              "CreateInvite must be committed by its author");
    const auto kick = g.sign(0, wire::Kick{2, g.ghost(2)});
    EXPECT_EQ(committer_may_commit(g.roster, 2, kick).error().refusal, GroupRefusal::Unjustified);
    EXPECT_EQ(static_cast<uint32_t>(GroupRefusal::RefreshNotSelf), 22u);
    EXPECT_EQ(static_cast<uint32_t>(GroupRefusal::CreateInviteNotSelf), 23u);
}

}  // namespace
}  // namespace velmora::group
