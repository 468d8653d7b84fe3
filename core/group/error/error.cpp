#include "core/group/error/error.h"

#include <array>
#include <cstdio>

namespace velmora::group {

namespace {

struct RefusalRow {
    std::string_view name;
    std::string_view text;
};

// The names and texts, in variant order. `TooMany` and `Missing` are completed by the caller.
constexpr std::array<RefusalRow, kGroupRefusalCount> kRefusals{{
    {"Malformed", "malformed MLS encoding"},
    {"InvalidBranch", "invalid public branch evidence"},
    {"ProofUnavailable", "required local history is unavailable"},
    {"IconTooLarge", "group icon exceeds 65536 bytes"},
    {"MissingPath", "mandatory UpdatePath missing"},
    {"RoleGrantDenied", "invite creator cannot grant this role now"},
    {"Empty", "commit carries no intent"},
    {"TooMany", ""},
    {"BadSignature", "intent signature invalid"},
    {"OutOfWindow", "intent outside its parent window"},
    {"Replayed", "intent, ticket, or refresh already consumed"},
    {"NotMember", "author is not a member"},
    {"AlreadyMember", "author is already a member"},
    {"WrongTarget", "target leaf holds a different Ghost"},
    {"Missing", ""},
    {"Outranked", "cannot act on an equal or higher rank"},
    {"Owner", "Transfer ownership before leaving"},
    {"BadTicket", "ticket invalid"},
    {"InviteSpent", "invite exhausted or revoked"},
    {"Unbound", "leaf is not bound to the intent's Ghost"},
    {"SlotEpoch", "slot cert epoch is below the one the group holds, or too far above it"},
    {"PathLeafSwap", "path leaf changed the committer's Ghost"},
    {"RefreshNotSelf", "refresh must be committed by its author"},
    {"CreateInviteNotSelf", "CreateInvite must be committed by its author"},
    {"AnchorNotBound", "invite anchor has no position-bound leaf"},
    {"Unjustified", "commit change not justified by an intent"},
    {"StateMismatch", "AAD state hash differs from reduced or Welcome state"},
    {"ForeignExtension", "GroupContext extensions changed"},
    {"Full", "bounded list full"},
    {"RejoinCooldown", "this device asked to rejoin a moment ago; try again in a minute"},
    {"InvitesFull", "This group has too many active invites. Revoke one first."},
    {"Unsupported", "unsupported proposal"},
    {"NonCanonicalLifetime", "KeyPackage lifetime is not canonical"},
    {"TooLong", "group policy field exceeds byte limit"},
    {"Deferred", "intent deferred to a later commit"},
    {"LastOpenChannel", "A group keeps at least one open text channel."},
    {"NotReader", "Only members who can read this channel can change it."},
    {"ExcludesAuthor", "A channel can't be closed to the person closing it."},
    {"StaleChannel", "This channel changed since you opened it. Reload and try again."},
    {"UnknownAccess", "The access list names a role or member this group does not have."},
}};

const RefusalRow& row(GroupRefusal r) {
    const auto i = static_cast<uint32_t>(r);
    return kRefusals[i < kGroupRefusalCount ? i : 0];
}

std::string perm_debug(uint32_t bits, bool hex) {
    char buf[16];
    std::snprintf(buf, sizeof buf, hex ? "0x%x" : "%u", static_cast<unsigned>(bits));
    return "Perm(" + std::string(buf) + ")";
}

}  // namespace

std::string_view group_refusal_name(GroupRefusal r) {
    return row(r).name;
}

std::string group_refusal_text(GroupRefusal r, uint32_t perm) {
    if (r == GroupRefusal::TooMany)
        return "commit carries more than " + std::to_string(kMaxCommitIntents) + " intents";
    if (r == GroupRefusal::Missing) return "permission " + perm_debug(perm, false) + " required";
    return std::string(row(r).text);
}

std::string group_refusal_text(const Refused& r) {
    return group_refusal_text(r.refusal, r.detail);
}

std::string group_refusal_debug(const Refused& r, bool hex) {
    if (r.refusal == GroupRefusal::Missing) return "Missing(" + perm_debug(r.detail, hex) + ")";
    return std::string(row(r.refusal).name);
}

std::string_view not_ready_text(NotReadyReason r) {
    switch (r) {
        case NotReadyReason::CatchingUp:
            return "This group is still catching up.";
        case NotReadyReason::Rejoining:
            return "This group is rejoining, so it cannot take that yet.";
        case NotReadyReason::Paused:
            return "This group is paused because it moved on without this device. Join it again "
                   "with a new invite.";
        case NotReadyReason::Left:
            return "You have left this group.";
    }
    return "";
}

std::string_view unreadable_cause_name(UnreadableCause c) {
    constexpr std::array<std::string_view, 3> names{"Undecodable", "Missing", "Inconsistent"};
    return names[static_cast<std::size_t>(c) % names.size()];
}

std::string_view signal_refusal_name(SignalRefusal r) {
    constexpr std::array<std::string_view, 12> names{
        "TargetMissing",   "WrongConversation", "WrongAuthor",    "MissingPermission",
        "WrongTargetKind", "InvalidVote",       "SignalTooLarge", "TooMany",
        "PendingFull",     "BadBlob",           "Malformed",      "BadSignature"};
    return names[static_cast<std::size_t>(r) % names.size()];
}

std::string_view reach_failure_name(ReachFailure r) {
    constexpr std::array<std::string_view, 10> names{
        "PeerOffline", "BothSymmetric", "SymmetricVsRestricted", "PunchTimeout",
        "UdpBlocked",  "NoConsent",     "PunchRefused",          "NoRelay",
        "SelfTarget",  "Malformed"};
    return names[static_cast<std::size_t>(r) % names.size()];
}

std::string admission_refusal_text(const wire::AdmissionRefusal& r) {
    if (std::holds_alternative<wire::refusal::Full>(r)) return "This group is full.";
    if (std::holds_alternative<wire::refusal::RoleGrantDenied>(r))
        return "This invite can no longer grant its role. Ask for a new invite.";
    return "This invite is no longer valid.";
}

std::string join_failure_text(const JoinFailure& f) {
    constexpr std::array<std::string_view, 14> texts{
        "Ask a member for a new invite.",
        "Group confirmation failed.",
        "Your join could not be recovered. Retry or ask a member for a new invite.",
        "Nobody answered this invite. The group may be offline, or the invite may be withdrawn, "
        "expired or used up.",
        "",
        "This link does not match the group that answered.",
        "Could not connect to any member.",
        "Wrong code.",
        "Code expired.",
        "Cancelled.",
        "You are already in this group.",
        "Ask a member for a new invite. If the group still lists you, they must remove your old "
        "membership first.",
        "Group history needed to verify this fork is unavailable. Ask a member for a new invite. "
        "If the group still lists you, they must remove your old membership first.",
        "This listing does not match the group.",
    };
    if (const auto* refused = std::get_if<jfail::Refused>(&f))
        return admission_refusal_text(refused->refusal);
    return std::string(texts[f.index()]);
}

std::string log_error_text(const LogError& e) {
    switch (e.index()) {
        case 0:
            return vault::vault_error_text(std::get<lerr::Vault>(e).error);
        case 1:
            return "epoch is outside retained history";
        case 2:
            return "conflicting commit at the same epoch";
        case 3:
            return "log append is out of order";
        default:
            return "log exceeds its byte budget";
    }
}

std::string group_error_text(const GroupError& e) {
    struct Text {
        std::string operator()(const gerr::Unknown&) const { return "unknown group"; }
        std::string operator()(const gerr::Join& v) const { return join_failure_text(v.failure); }
        std::string operator()(const gerr::Rejected& v) const {
            return "rejected: " + group_refusal_text(v.refused);
        }
        std::string operator()(const gerr::Removed&) const { return "not a member any more"; }
        std::string operator()(const gerr::Superseded&) const {
            return "another device of this Ghost holds the group";
        }
        std::string operator()(const gerr::NotReady& v) const {
            return std::string(not_ready_text(v.reason));
        }
        std::string operator()(const gerr::UnknownChannel& v) const {
            return "this group has no channel " + std::to_string(v.channel);
        }
        std::string operator()(const gerr::NotVoiceChannel&) const {
            return "this channel is not a voice channel";
        }
        std::string operator()(const gerr::Gap&) const { return "history gap; rejoin required"; }
        std::string operator()(const gerr::Unreadable& v) const {
            return "the saved group cannot be opened: " +
                   std::string(unreadable_cause_name(v.cause));
        }
        std::string operator()(const gerr::Mls& v) const { return "mls: " + v.text; }
        std::string operator()(const gerr::OtherBranch&) const {
            return "the commit is from another branch of this epoch";
        }
        std::string operator()(const gerr::KeyGone&) const {
            return "the key for this message is spent or outside the receive window";
        }
        std::string operator()(const gerr::KeyAhead&) const {
            return "the key for this message lies ahead of the receive window";
        }
        std::string operator()(const gerr::Content& v) const {
            return "content refused: " + std::string(signal_refusal_name(v.refusal));
        }
        std::string operator()(const gerr::Vault& v) const {
            return vault::vault_error_text(v.error);
        }
        std::string operator()(const gerr::Log& v) const { return log_error_text(v.error); }
    };
    return std::visit(Text{}, e.value);
}

}  // namespace velmora::group
