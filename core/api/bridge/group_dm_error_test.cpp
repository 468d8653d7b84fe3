#include "core/api/bridge/group_dm_error.h"

#include <gtest/gtest.h>

namespace velmora::api {
namespace {

namespace g = group::gerr;
namespace v = vault::verr;
using group::GroupError;
using group::GroupRefusal;
using group::SignalRefusal;

const std::string kRole = "Your role in this group does not allow that.";

TEST(ApiErrorFromGroup, EveryVariant) {
    struct Case {
        GroupError error;
        ApiError want;
    };
    const std::vector<Case> cases = {
        {{g::Unknown{}}, ApiError::not_found("unknown group")},
        {{g::UnknownChannel{7}}, ApiError::not_found("this group has no channel 7")},
        // A missing permission gives the role sentence, never the refusal's own text.
        {group::rejected(GroupRefusal::Missing, 0x10), ApiError::unauthorized(kRole)},
        {group::rejected(GroupRefusal::Owner),
         ApiError::unauthorized("rejected: Transfer ownership before leaving")},
        {{g::Removed{}}, ApiError::unauthorized("not a member any more")},
        {{g::Superseded{}},
         ApiError::unavailable("Another of your devices is the main one now. Do this there.")},
        {{g::NotReady{group::NotReadyReason::CatchingUp}},
         ApiError::group_not_ready(GroupNotReadyReason::CatchingUp)},
        {{g::NotReady{group::NotReadyReason::Rejoining}},
         ApiError::group_not_ready(GroupNotReadyReason::Rejoining)},
        {{g::NotReady{group::NotReadyReason::Paused}},
         ApiError::group_not_ready(GroupNotReadyReason::Paused)},
        {{g::NotReady{group::NotReadyReason::Left}},
         ApiError::group_not_ready(GroupNotReadyReason::Left)},
        {{g::NotVoiceChannel{}}, ApiError::invalid_input("this channel is not a voice channel")},
        {{g::Content{SignalRefusal::WrongAuthor}},
         ApiError::unauthorized("only the author can do that")},
        {{g::Content{SignalRefusal::MissingPermission}}, ApiError::unauthorized(kRole)},
        {{g::Content{SignalRefusal::InvalidVote}},
         ApiError::invalid_input("That vote is not allowed on this poll.")},
        {{g::Content{SignalRefusal::PendingFull}},
         ApiError::internal("content refused: PendingFull")},
        {{g::Content{SignalRefusal::TargetMissing}},
         ApiError::internal("content refused: TargetMissing")},
        // A wrapped vault error maps exactly as the vault's own.
        {{g::Vault{{v::Locked{}}}}, ApiError::vault_locked()},
        {{g::Vault{{v::WrongPin{2, 3, 0}}}}, ApiError::unlock_denied({3, 2, 0})},
        {{g::Vault{{v::WeakPassphrase{}}}},
         ApiError::invalid_input("recovery passphrase shorter than 8 characters")},
        {{g::Join{group::jfail::WrongGroup{}}},
         ApiError::internal("This link does not match the group that answered.")},
        {{g::Gap{}}, ApiError::internal("history gap; rejoin required")},
        {{g::Unreadable{group::UnreadableCause::Missing}},
         ApiError::internal("the saved group cannot be opened: Missing")},
        {{g::Mls{"bad epoch"}}, ApiError::internal("mls: bad epoch")},
        {{g::OtherBranch{}}, ApiError::internal("the commit is from another branch of this epoch")},
        {{g::KeyGone{}},
         ApiError::internal("the key for this message is spent or outside the receive window")},
        {{g::KeyAhead{}},
         ApiError::internal("the key for this message lies ahead of the receive window")},
        {{g::Log{group::lerr::OutOfRetention{}}},
         ApiError::internal("epoch is outside retained history")},
        {{g::Log{group::lerr::Fork{}}}, ApiError::internal("conflicting commit at the same epoch")},
        {{g::Log{group::lerr::OutOfOrder{}}}, ApiError::internal("log append is out of order")},
        {{g::Log{group::lerr::OverBudget{}}}, ApiError::internal("log exceeds its byte budget")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api_error_from_group(c.error), c.want)
            << static_cast<int>(c.error.kind()) << " " << group::group_error_text(c.error);
    }
    EXPECT_EQ(json::write_text(api_error_from_group({g::NotReady{group::NotReadyReason::Paused}})),
              R"({"kind":"groupNotReady","message":"paused"})");
}

TEST(ApiErrorFromDm, EveryKind) {
    using K = dm::DmErrorKind;
    struct Case {
        dm::DmError error;
        ApiError want;
    };
    const std::vector<Case> cases = {
        {K::AvatarTooLarge, ApiError::invalid_input("avatar exceeds 65536 bytes")},
        {K::TooLarge, ApiError::invalid_input("DM frame or payload exceeds its limit")},
        {K::Malformed, ApiError::invalid_input("malformed DM payload")},
        {K::TooManyLinks,
         ApiError::invalid_input("You can keep 32 contact links at once. Revoke one first")},
        {K::NotAllowed, ApiError::unauthorized("not allowed by their DM setting")},
        {K::Blocked, ApiError::unauthorized("blocked")},
        {K::NoSession, ApiError::not_found("no session")},
        {K::Handshake, ApiError::internal("handshake failed")},
        {K::IdentityBinding,
         ApiError::internal("Hello does not bind the authenticated Noise identity")},
        {K::SequenceExhausted, ApiError::internal("DM delivery sequence exhausted")},
        {dm::RatchetError::Duplicate, ApiError::internal("duplicate")},
        {group::SignalRefusal::WrongAuthor, ApiError::unauthorized("only the author can do that")},
        {group::SignalRefusal::InvalidVote,
         ApiError::invalid_input("That vote is not allowed on this poll.")},
        // No role sentence through the direct-message engine.
        {group::SignalRefusal::MissingPermission,
         ApiError::internal("content refused: MissingPermission")},
        {group::SignalRefusal::BadBlob, ApiError::internal("content refused: BadBlob")},
        // A wrapped vault error maps exactly as the vault's own.
        {vault::VaultError{v::Locked{}}, ApiError::vault_locked()},
        {vault::VaultError{v::UnlockDelayed{5, 30}}, ApiError::unlock_denied({5, 0, 30})},
        {vault::VaultError{v::Corrupt{}}, ApiError::internal("vault corrupted")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api_error_from_dm(c.error), c.want) << dm::to_text(c.error);
    }
}

// A bare content code: a missing target is gone, any other code is the engine's content error.
TEST(ApiErrorFromContentRefusal, BareCodes) {
    EXPECT_EQ(api_error_from_content_refusal(group::SignalRefusal::TargetMissing),
              ApiError::not_found("That message is gone"));
    EXPECT_EQ(api_error_from_content_refusal(group::SignalRefusal::WrongAuthor),
              ApiError::unauthorized("only the author can do that"));
    EXPECT_EQ(api_error_from_content_refusal(group::SignalRefusal::TooMany),
              ApiError::internal("content refused: TooMany"));
}

}  // namespace
}  // namespace velmora::api
