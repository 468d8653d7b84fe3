// Every refusal's number, name and text as the group layer shows them, and the engine error's
// display texts.
#include "core/group/error/error.h"

#include <gtest/gtest.h>

namespace velmora::group {
namespace {

struct Row {
    uint32_t code;
    const char* name;
    const char* text;
};

// Copied letter by letter from the refusal table.
const Row kRows[] = {
    {0, "Malformed", "malformed MLS encoding"},
    {1, "InvalidBranch", "invalid public branch evidence"},
    {2, "ProofUnavailable", "required local history is unavailable"},
    {3, "IconTooLarge", "group icon exceeds 65536 bytes"},
    {4, "MissingPath", "mandatory UpdatePath missing"},
    {5, "RoleGrantDenied", "invite creator cannot grant this role now"},
    {6, "Empty", "commit carries no intent"},
    {7, "TooMany", "commit carries more than 16 intents"},
    {8, "BadSignature", "intent signature invalid"},
    {9, "OutOfWindow", "intent outside its parent window"},
    {10, "Replayed", "intent, ticket, or refresh already consumed"},
    {11, "NotMember", "author is not a member"},
    {12, "AlreadyMember", "author is already a member"},
    {13, "WrongTarget", "target leaf holds a different Ghost"},
    {15, "Outranked", "cannot act on an equal or higher rank"},
    {16, "Owner", "Transfer ownership before leaving"},
    {17, "BadTicket", "ticket invalid"},
    {18, "InviteSpent", "invite exhausted or revoked"},
    {19, "Unbound", "leaf is not bound to the intent's Ghost"},
    {20, "SlotEpoch", "slot cert epoch is below the one the group holds, or too far above it"},
    {21, "PathLeafSwap", "path leaf changed the committer's Ghost"},
    {22, "RefreshNotSelf", "refresh must be committed by its author"},
    {23, "CreateInviteNotSelf", "CreateInvite must be committed by its author"},
    {24, "AnchorNotBound", "invite anchor has no position-bound leaf"},
    {25, "Unjustified", "commit change not justified by an intent"},
    {26, "StateMismatch", "AAD state hash differs from reduced or Welcome state"},
    {27, "ForeignExtension", "GroupContext extensions changed"},
    {28, "Full", "bounded list full"},
    {29, "RejoinCooldown", "this device asked to rejoin a moment ago; try again in a minute"},
    {30, "InvitesFull", "This group has too many active invites. Revoke one first."},
    {31, "Unsupported", "unsupported proposal"},
    {32, "NonCanonicalLifetime", "KeyPackage lifetime is not canonical"},
    {33, "TooLong", "group policy field exceeds byte limit"},
    {34, "Deferred", "intent deferred to a later commit"},
    {35, "LastOpenChannel", "A group keeps at least one open text channel."},
    {36, "NotReader", "Only members who can read this channel can change it."},
    {37, "ExcludesAuthor", "A channel can't be closed to the person closing it."},
    {38, "StaleChannel", "This channel changed since you opened it. Reload and try again."},
    {39, "UnknownAccess", "The access list names a role or member this group does not have."},
};

TEST(GroupRefusal, EveryKindHasItsNumberNameAndText) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const auto r = static_cast<GroupRefusal>(row.code);
        EXPECT_EQ(group_refusal_name(r), row.name);
        EXPECT_EQ(group_refusal_text(r), row.text);
        EXPECT_EQ(group_refusal_debug(Refused{r, 77}), row.name);
    }
    EXPECT_EQ(static_cast<uint32_t>(GroupRefusal::Unbound), 19u);
    EXPECT_EQ(static_cast<uint32_t>(GroupRefusal::Unsupported), 31u);
    EXPECT_EQ(static_cast<uint32_t>(GroupRefusal::UnknownAccess), 39u);
}

TEST(GroupRefusal, MissingShowsItsPermission) {
    EXPECT_EQ(static_cast<uint32_t>(GroupRefusal::Missing), 14u);
    EXPECT_EQ(group_refusal_text(Refused{GroupRefusal::Missing, 16}),
              "permission Perm(16) required");
    EXPECT_EQ(group_refusal_text(Refused{GroupRefusal::Missing, 0}), "permission Perm(0) required");
    EXPECT_EQ(group_refusal_text(Refused{GroupRefusal::Missing, 8}), "permission Perm(8) required");
    EXPECT_EQ(group_refusal_debug(Refused{GroupRefusal::Missing, 0}), "Missing(Perm(0))");
    EXPECT_EQ(group_refusal_debug(Refused{GroupRefusal::Missing, 16}), "Missing(Perm(16))");
    EXPECT_EQ(group_refusal_debug(Refused{GroupRefusal::Missing, 16}, true), "Missing(Perm(0x10))");
}

TEST(GroupError, DisplayTexts) {
    EXPECT_EQ(group_error_text(GroupError{gerr::Unknown{}}), "unknown group");
    EXPECT_EQ(group_error_text(rejected(GroupRefusal::Full)), "rejected: bounded list full");
    EXPECT_EQ(group_error_text(rejected(GroupRefusal::Missing, 2)),
              "rejected: permission Perm(2) required");
    EXPECT_EQ(group_error_text(GroupError{gerr::Removed{}}), "not a member any more");
    EXPECT_EQ(group_error_text(GroupError{gerr::Superseded{}}),
              "another device of this Ghost holds the group");
    EXPECT_EQ(group_error_text(GroupError{gerr::NotReady{NotReadyReason::Paused}}),
              "This group is paused because it moved on without this device. Join it again with "
              "a new invite.");
    EXPECT_EQ(group_error_text(GroupError{gerr::NotReady{NotReadyReason::CatchingUp}}),
              "This group is still catching up.");
    EXPECT_EQ(group_error_text(GroupError{gerr::NotReady{NotReadyReason::Rejoining}}),
              "This group is rejoining, so it cannot take that yet.");
    EXPECT_EQ(group_error_text(GroupError{gerr::NotReady{NotReadyReason::Left}}),
              "You have left this group.");
    EXPECT_EQ(group_error_text(GroupError{gerr::UnknownChannel{7}}), "this group has no channel 7");
    EXPECT_EQ(group_error_text(GroupError{gerr::NotVoiceChannel{}}),
              "this channel is not a voice channel");
    EXPECT_EQ(group_error_text(GroupError{gerr::Gap{}}), "history gap; rejoin required");
    EXPECT_EQ(group_error_text(GroupError{gerr::Unreadable{UnreadableCause::Inconsistent}}),
              "the saved group cannot be opened: Inconsistent");
    EXPECT_EQ(group_error_text(GroupError{gerr::Mls{"bad epoch"}}), "mls: bad epoch");
    EXPECT_EQ(group_error_text(GroupError{gerr::OtherBranch{}}),
              "the commit is from another branch of this epoch");
    EXPECT_EQ(group_error_text(GroupError{gerr::KeyGone{}}),
              "the key for this message is spent or outside the receive window");
    EXPECT_EQ(group_error_text(GroupError{gerr::KeyAhead{}}),
              "the key for this message lies ahead of the receive window");
    EXPECT_EQ(group_error_text(GroupError{gerr::Content{SignalRefusal::BadBlob}}),
              "content refused: BadBlob");
    EXPECT_EQ(group_error_text(GroupError{gerr::Log{lerr::Fork{}}}),
              "conflicting commit at the same epoch");
    EXPECT_EQ(group_error_text(GroupError{gerr::Log{lerr::OutOfRetention{}}}),
              "epoch is outside retained history");
    EXPECT_EQ(group_error_text(GroupError{gerr::Log{lerr::OutOfOrder{}}}),
              "log append is out of order");
    EXPECT_EQ(group_error_text(GroupError{gerr::Log{lerr::OverBudget{}}}),
              "log exceeds its byte budget");
    EXPECT_EQ(group_error_text(GroupError{gerr::Join{jfail::WrongCode{}}}), "Wrong code.");
    EXPECT_EQ(group_error_text(GroupError{gerr::Join{jfail::Refused{wire::refusal::Full{}}}}),
              "This group is full.");
    EXPECT_EQ(group_error_text(GroupError{gerr::Join{jfail::Unreachable{ReachFailure::NoRelay}}}),
              "Could not connect to any member.");
    EXPECT_EQ(rejected(GroupRefusal::Owner).kind(), GroupErrorKind::Rejected);
    EXPECT_EQ(GroupError{gerr::Log{lerr::Fork{}}}.kind(), GroupErrorKind::Log);
    EXPECT_EQ(static_cast<int>(GroupErrorKind::Log), 16);
}

}  // namespace
}  // namespace velmora::group
