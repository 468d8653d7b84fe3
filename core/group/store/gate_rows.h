// The gate rows: each competing commit of a group's next epoch is kept as a candidate until
// replication picks one, and the group's parent records say what each branch started from. Also
// the member reference several group records embed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/kernel/state.h"
#include "core/vault/vault.h"

namespace velmora::group::store {

struct MemberRef {
    uint16_t tag = 0;
    uint32_t index = 0;  // the position number group code looks the member up by
    ByteArray<32> key{};
    VELMORA_RECORD(MemberRef, tag, index, key);
};
// The encoded size, known before encoding.
std::size_t member_ref_size(const MemberRef& ref);

enum class CandidateState : uint8_t { First, Second, Third };
VELMORA_ENUM(CandidateState, Third);

struct CandidateHead {
    uint64_t epoch = 0;  // the epoch the candidate would close
    Id32 id;             // its commit identifier
    uint32_t number = 0;
    MemberRef member;
    CandidateState state = CandidateState::First;
    std::optional<uint64_t> point;
    VELMORA_RECORD(CandidateHead, epoch, id, number, member, state, point);
};

struct CommitCandidate {
    CandidateHead head;
    std::optional<Bytes> extra;
    Bytes body;
    ByteArray<8> stamp{};
    VELMORA_RECORD(CommitCandidate, head, extra, body, stamp);
};

// Seconds and nanoseconds; reading carries whole seconds out of the nanoseconds, and a carry
// past the seconds' range fails.
struct StoredDuration {
    uint64_t seconds = 0;
    uint32_t nanos = 0;
    friend bool operator==(const StoredDuration&, const StoredDuration&) = default;
};

enum class GateMark : uint8_t { First, Second, Third };
VELMORA_ENUM(GateMark, Third);
struct GateMember {
    uint32_t index = 0;
    ByteArray<32> key{};
    GateMark mark = GateMark::First;
    VELMORA_RECORD(GateMember, index, key, mark);
};

struct GateParents {
    uint64_t lead = 0;
    KernelState state;
    std::vector<GateMember> members;
    std::vector<CandidateHead> candidates;
    std::optional<StoredDuration> first_wait;
    std::optional<Id32> chosen;
    std::vector<uint32_t> numbers;
    std::set<uint32_t> number_set;
    std::optional<StoredDuration> second_wait;
    std::optional<StoredDuration> third_wait;
    StoredDuration elapsed;
    uint64_t trail = 0;
    VELMORA_RECORD(GateParents, lead, state, members, candidates, first_wait, chosen, numbers,
                   number_set, second_wait, third_wait, elapsed, trail);
};

vault::RowKey commit_candidate_key(const vault::VaultHandle& v, const Id32& group, uint64_t epoch,
                                   const Id32& id);
// Writes the candidate under (group, its epoch, its id) in the caller's transaction.
vault::VaultResult<void> put_commit_candidate(vault::VaultTxn& txn, const CommitCandidate& c,
                                              const Id32& group);

}  // namespace velmora::group::store

template <>
struct velmora::Codec<velmora::group::store::StoredDuration> {
    template <class W>
    static void write(W& w, const velmora::group::store::StoredDuration& d) {
        w.varint(d.seconds);
        w.varint(d.nanos);
    }
    static bool read(Reader& r, velmora::group::store::StoredDuration& out);
};
