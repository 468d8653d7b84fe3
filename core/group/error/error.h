// The group engine's error and the refusal kinds of group changes. Every layer of the group engine
// that enforces a rule reports the broken rule as a `GroupRefusal`; `GroupError` is the error of
// every group operation and carries a refusal in `Rejected`. The numbering of both enumerations is
// their variant order and is what stored refusal records and comparisons use, so new kinds go at
// the end, never between.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/vault/error.h"
#include "wire/invite_frames.h"

namespace velmora::group {

enum class GroupRefusal : uint32_t {
    Malformed,             // 0
    InvalidBranch,         // 1
    ProofUnavailable,      // 2
    IconTooLarge,          // 3
    MissingPath,           // 4
    RoleGrantDenied,       // 5
    Empty,                 // 6
    TooMany,               // 7
    BadSignature,          // 8
    OutOfWindow,           // 9
    Replayed,              // 10
    NotMember,             // 11
    AlreadyMember,         // 12
    WrongTarget,           // 13
    Missing,               // 14: carries the missing permission bits (Perm) in the detail
    Outranked,             // 15
    Owner,                 // 16
    BadTicket,             // 17
    InviteSpent,           // 18
    Unbound,               // 19
    SlotEpoch,             // 20
    PathLeafSwap,          // 21
    RefreshNotSelf,        // 22
    CreateInviteNotSelf,   // 23
    AnchorNotBound,        // 24
    Unjustified,           // 25
    StateMismatch,         // 26
    ForeignExtension,      // 27
    Full,                  // 28
    RejoinCooldown,        // 29
    InvitesFull,           // 30
    Unsupported,           // 31
    NonCanonicalLifetime,  // 32
    TooLong,               // 33
    Deferred,              // 34
    LastOpenChannel,       // 35
    NotReader,             // 36
    ExcludesAuthor,        // 37
    StaleChannel,          // 38
    UnknownAccess,         // 39
};
inline constexpr uint32_t kGroupRefusalCount = 40;
// The kernel's bound of intents per commit, which the `TooMany` text names.
inline constexpr uint32_t kMaxCommitIntents = 16;

// A refusal with its 32-bit detail: for `Missing` the permission bits it lacks, 16 for every
// refusal of a channel operation, otherwise a value callers do not interpret.
struct Refused {
    GroupRefusal refusal = GroupRefusal::Malformed;
    uint32_t detail = 0;
    friend bool operator==(const Refused&, const Refused&) = default;
};

// Display text; `Missing` shows its detail as Perm(n).
std::string group_refusal_text(const Refused& r);
std::string group_refusal_text(GroupRefusal r, uint32_t perm = 0);
// The variant name, and Missing(Perm(n)) for `Missing` (n in hexadecimal when asked).
std::string group_refusal_debug(const Refused& r, bool hex = false);
std::string_view group_refusal_name(GroupRefusal r);

enum class NotReadyReason : uint8_t { CatchingUp, Rejoining, Paused, Left };
std::string_view not_ready_text(NotReadyReason r);

// Why a saved group could not be opened.
enum class UnreadableCause : uint8_t { Undecodable, Missing, Inconsistent };
std::string_view unreadable_cause_name(UnreadableCause c);

// The refusal of message signals.
enum class SignalRefusal : uint8_t {
    TargetMissing,
    WrongConversation,
    WrongAuthor,
    MissingPermission,
    WrongTargetKind,
    InvalidVote,
    SignalTooLarge,
    TooMany,
    PendingFull,
    BadBlob,
    Malformed,
    BadSignature,
};
std::string_view signal_refusal_name(SignalRefusal r);

// Why no route to a peer was found.
enum class ReachFailure : uint8_t {
    PeerOffline,
    BothSymmetric,
    SymmetricVsRestricted,
    PunchTimeout,
    UdpBlocked,
    NoConsent,
    PunchRefused,
    NoRelay,
    SelfTarget,
    Malformed,
};
std::string_view reach_failure_name(ReachFailure r);

// The joiner's account of why a join ended without membership.
namespace jfail {
struct MissingAnchorLeaf {};
struct BadConfirmation {};
struct AdmissionTimeout {};
struct NoAnswer {};
struct Refused {
    wire::AdmissionRefusal refusal;
};
struct WrongGroup {};
struct Unreachable {
    ReachFailure reason = ReachFailure::PeerOffline;
};
struct WrongCode {};
struct CodeExpired {};
struct Cancelled {};
struct AlreadyMember {};
struct ForkLost {};
struct ForkHistoryUnavailable {};
struct ListingMismatch {};
}  // namespace jfail
using JoinFailure =
    std::variant<jfail::MissingAnchorLeaf, jfail::BadConfirmation, jfail::AdmissionTimeout,
                 jfail::NoAnswer, jfail::Refused, jfail::WrongGroup, jfail::Unreachable,
                 jfail::WrongCode, jfail::CodeExpired, jfail::Cancelled, jfail::AlreadyMember,
                 jfail::ForkLost, jfail::ForkHistoryUnavailable, jfail::ListingMismatch>;
std::string admission_refusal_text(const wire::AdmissionRefusal& r);
std::string join_failure_text(const JoinFailure& f);

// The group log store's error.
namespace lerr {
struct Vault {
    vault::VaultError error;
};
struct OutOfRetention {};
struct Fork {};
struct OutOfOrder {};
struct OverBudget {};
}  // namespace lerr
using LogError =
    std::variant<lerr::Vault, lerr::OutOfRetention, lerr::Fork, lerr::OutOfOrder, lerr::OverBudget>;
std::string log_error_text(const LogError& e);

namespace gerr {
struct Unknown {};
struct Join {
    JoinFailure failure;
};
struct Rejected {
    Refused refused;
};
struct Removed {};
struct Superseded {};
struct NotReady {
    NotReadyReason reason = NotReadyReason::CatchingUp;
};
struct UnknownChannel {
    uint32_t channel = 0;
};
struct NotVoiceChannel {};
struct Gap {};
struct Unreadable {
    UnreadableCause cause = UnreadableCause::Undecodable;
};
struct Mls {
    std::string text;  // the MLS library error's display text
};
struct OtherBranch {};
struct KeyGone {};
struct KeyAhead {};
struct Content {
    SignalRefusal refusal = SignalRefusal::TargetMissing;
};
struct Vault {
    vault::VaultError error;
};
struct Log {
    LogError error;
};
}  // namespace gerr

enum class GroupErrorKind : uint8_t {
    Unknown,
    Join,
    Rejected,
    Removed,
    Superseded,
    NotReady,
    UnknownChannel,
    NotVoiceChannel,
    Gap,
    Unreadable,
    Mls,
    OtherBranch,
    KeyGone,
    KeyAhead,
    Content,
    Vault,
    Log,
};

struct GroupError {
    using Value =
        std::variant<gerr::Unknown, gerr::Join, gerr::Rejected, gerr::Removed, gerr::Superseded,
                     gerr::NotReady, gerr::UnknownChannel, gerr::NotVoiceChannel, gerr::Gap,
                     gerr::Unreadable, gerr::Mls, gerr::OtherBranch, gerr::KeyGone, gerr::KeyAhead,
                     gerr::Content, gerr::Vault, gerr::Log>;
    Value value;

    GroupErrorKind kind() const noexcept { return static_cast<GroupErrorKind>(value.index()); }
};

inline GroupError rejected(GroupRefusal r, uint32_t detail = 0) {
    return GroupError{gerr::Rejected{Refused{r, detail}}};
}

// Display text (what a user or the API sees).
std::string group_error_text(const GroupError& e);

template <class T>
using GroupResult = std::expected<T, GroupError>;

}  // namespace velmora::group
