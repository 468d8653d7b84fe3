#include "core/api/bridge/group_dm_error.h"

#include <string>

#include "core/api/bridge/vault_error.h"

namespace velmora::api {

namespace {

template <class... T>
struct Overload : T... {
    using T::operator()...;
};
template <class... T>
Overload(T...) -> Overload<T...>;

constexpr std::string_view kRoleDenied = "Your role in this group does not allow that.";
constexpr std::string_view kAuthorOnly = "only the author can do that";
constexpr std::string_view kVoteRefused = "That vote is not allowed on this poll.";
constexpr std::string_view kMessageGone = "That message is gone";
constexpr std::string_view kOtherDeviceMain =
    "Another of your devices is the main one now. Do this there.";

GroupNotReadyReason api_reason(group::NotReadyReason r) {
    switch (r) {
        case group::NotReadyReason::CatchingUp:
            return GroupNotReadyReason::CatchingUp;
        case group::NotReadyReason::Rejoining:
            return GroupNotReadyReason::Rejoining;
        case group::NotReadyReason::Paused:
            return GroupNotReadyReason::Paused;
        case group::NotReadyReason::Left:
            return GroupNotReadyReason::Left;
    }
    return GroupNotReadyReason::CatchingUp;
}

}  // namespace

ApiError api_error_from_group(group::GroupError e) {
    namespace g = group::gerr;
    const std::string text = group::group_error_text(e);
    auto internal = [&](const auto&) { return ApiError::internal(text); };
    return std::visit(
        Overload{
            [&](const g::Unknown&) { return ApiError::not_found(text); },
            [&](const g::UnknownChannel&) { return ApiError::not_found(text); },
            [&](const g::Rejected& r) {
                if (r.refused.refusal == group::GroupRefusal::Missing)
                    return ApiError::unauthorized(kRoleDenied);
                return ApiError::unauthorized(text);
            },
            [&](const g::Removed&) { return ApiError::unauthorized(text); },
            [](const g::Superseded&) { return ApiError::unavailable(kOtherDeviceMain); },
            [](const g::NotReady& n) { return ApiError::group_not_ready(api_reason(n.reason)); },
            [&](const g::NotVoiceChannel&) { return ApiError::invalid_input(text); },
            [&](const g::Content& c) {
                switch (c.refusal) {
                    case group::SignalRefusal::WrongAuthor:
                        return ApiError::unauthorized(kAuthorOnly);
                    case group::SignalRefusal::MissingPermission:
                        return ApiError::unauthorized(kRoleDenied);
                    case group::SignalRefusal::InvalidVote:
                        return ApiError::invalid_input(kVoteRefused);
                    default:
                        return ApiError::internal(text);
                }
            },
            [](g::Vault& v) { return api_error_from_vault(std::move(v.error)); },
            [&](const g::Join& x) { return internal(x); },
            [&](const g::Gap& x) { return internal(x); },
            [&](const g::Unreadable& x) { return internal(x); },
            [&](const g::Mls& x) { return internal(x); },
            [&](const g::OtherBranch& x) { return internal(x); },
            [&](const g::KeyGone& x) { return internal(x); },
            [&](const g::KeyAhead& x) { return internal(x); },
            [&](const g::Log& x) { return internal(x); },
        },
        e.value);
}

ApiError api_error_from_dm(dm::DmError e) {
    using K = dm::DmErrorKind;
    const std::string text = dm::to_text(e);
    switch (e.kind) {
        case K::AvatarTooLarge:
        case K::TooLarge:
        case K::Malformed:
        case K::TooManyLinks:
            return ApiError::invalid_input(text);
        case K::NotAllowed:
        case K::Blocked:
            return ApiError::unauthorized(text);
        case K::NoSession:
            return ApiError::not_found(text);
        case K::Vault:
            // An unset vault error reads as a damaged vault, as its display text does.
            return api_error_from_vault(e.vault_error ? *e.vault_error
                                                      : vault::VaultError{vault::verr::Corrupt{}});
        case K::Content:
            // Only the author and vote rules are the person's to fix; a missing permission
            // cannot arise in a direct conversation and keeps its own text.
            if (e.content_refusal == group::SignalRefusal::WrongAuthor)
                return ApiError::unauthorized(kAuthorOnly);
            if (e.content_refusal == group::SignalRefusal::InvalidVote)
                return ApiError::invalid_input(kVoteRefused);
            return ApiError::internal(text);
        case K::Handshake:
        case K::IdentityBinding:
        case K::SequenceExhausted:
        case K::Ratchet:
            return ApiError::internal(text);
    }
    return ApiError::internal(text);
}

ApiError api_error_from_content_refusal(group::SignalRefusal r) {
    if (r == group::SignalRefusal::TargetMissing) return ApiError::not_found(kMessageGone);
    return api_error_from_dm(dm::DmError{r});
}

}  // namespace velmora::api
