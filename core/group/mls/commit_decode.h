// The strict decoder for commits from peers, and the commit identifier. Only one shape passes: a
// public message carrying a commit from a member, with 32-byte tags and nothing after them. The
// decoder keeps two spans of the message as received: the transcript input (wire format, framed
// content and signature) that the commit identifier and the transcript hash cover, and the signed
// span (version, wire format and framed content).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/group/error/error.h"
#include "platform/mls/structs.h"

namespace velmora::group {

inline constexpr std::size_t kMaxCommitMessageBytes = 98'304;
inline constexpr std::string_view kCommitIdLabel = "velmora/commit-id/v1";

struct DecodedCommit {
    Bytes group_id;
    Bytes authenticated_data;
    ByteArray<32> confirmation_tag{};
    Bytes signature;
    std::vector<mls::ProposalOrRef> proposals;
    ByteView transcript_input;  // views into the caller's buffer
    ByteView signed_span;
    uint64_t epoch = 0;
    uint32_t committer = 0;
};

// Malformed for every refusal but a sender who is not a member (NotMember).
std::expected<DecodedCommit, Refused> decode_public_commit(ByteView message);

// BLAKE3 of the label followed directly by the transcript input: the one commit identifier.
Id32 commit_id(const DecodedCommit& commit);

struct CommitIdOf {
    Id32 id;
    uint64_t epoch = 0;
    uint32_t committer = 0;
};
std::expected<Id32, Refused> derive_commit_id(ByteView message);
std::expected<CommitIdOf, Refused> derive_commit_id_of(ByteView message);

}  // namespace velmora::group
