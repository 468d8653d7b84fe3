// The two checks on the road into a group: taking in a Welcome (bounded in size, the group
// record's identifiers checked, the Welcome's bytes wiped whatever happens) and whether a roster
// names the party a join is aimed at. The MLS work is reached through JoinServices.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/group/error/error.h"

namespace velmora::group::store {

inline constexpr std::size_t kMaxWelcomeBytes = 524'288;
inline constexpr std::size_t kMaxJoinRoster = 1000;

// The identifiers of the group record a Welcome joins; each must be 32 bytes.
struct JoinRecordIds {
    Bytes first;
    Bytes second;
};

class JoinServices {
  public:
    virtual ~JoinServices() = default;
    // Joins or rebuilds the group's MLS state from the first identifier and the inputs.
    virtual std::expected<void, Refused> join_mls(ByteView first_id) = 0;
    // Processes the Welcome against the joined state.
    virtual std::expected<Bytes, Refused> process_welcome(ByteView welcome,
                                                          const ByteArray<32>& value) = 0;
    virtual std::expected<ByteArray<32>, Refused> commit_id() = 0;
};

struct JoinedGroup {
    Bytes second_id;
    Bytes processed;  // what processing the Welcome gave
    ByteArray<32> commit_id{};
    bool flag = false;
};

// On every path the Welcome's whole capacity is wiped and the buffer left empty.
std::expected<JoinedGroup, Refused> join_from_welcome(const JoinRecordIds& record,
                                                      JoinServices& mls, const ByteArray<32>& value,
                                                      SecretBytes& welcome);

struct JoinRosterEntry {
    ByteArray<32> key{};
    ByteArray<4> extra{};
    bool counts = false;  // only flagged entries can match
};
struct JoinTarget {
    std::vector<ByteArray<32>> keys;
    ByteArray<32> first{};
    ByteArray<32> second{};
};

// With `any_key` a flagged entry must be in the target's key list, else equal one of its two
// keys. An empty roster, or one of more than 1,000 entries, never matches.
std::expected<void, Refused> join_target_matches(const JoinTarget& target,
                                                 const std::vector<JoinRosterEntry>& roster,
                                                 bool any_key);

}  // namespace velmora::group::store
