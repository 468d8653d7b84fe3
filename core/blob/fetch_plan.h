// Planning a blob fetch across its holders: which holder to ask next and for which run of
// segments, each request kept as a lease with a deadline; and the two holder tests around it.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/time.h"
#include "wire/bulk_frames.h"

namespace velmora::blob {

inline constexpr std::size_t kMaxParallelHolders = 4;
inline constexpr Duration kLeaseDelay{21, 387'000'000};
// The largest blob a narrow link carries: one segment.
inline constexpr uint64_t kNarrowLinkMaxBytes = 262144;

// A holder of the blob. Kind 0 is a Ghost reached over a link (its key in `ghost`); other kinds
// name ways of reaching the blob that need no link. `rest` is carried along unchanged.
struct FetchSource {
    uint8_t kind = 0;
    Id32 ghost;
    Bytes rest;
    friend bool operator==(const FetchSource&, const FetchSource&) = default;
};

struct Lease {
    Instant deadline;
    uint64_t source = 0;
    uint32_t first = 0;
    uint32_t end = 0;  // exclusive
    friend bool operator==(const Lease&, const Lease&) = default;
};

using SourceSet = std::unordered_set<uint64_t>;

// The planner's slice of the node's transfer record of one blob.
struct TransferPlanState {
    Bytes received;  // bit i: segment i is here
    std::vector<FetchSource> sources;
    std::vector<Lease> leased;
    SourceSet rejected;
    SourceSet parked;
    SourceSet readmitted;
    std::optional<uint32_t> cursor;
    Instant expiry;
    uint64_t size = 0;
    bool index_known = false;
    bool held = false;
};

struct LinkView {
    std::unordered_set<Id32> full_links;
    std::unordered_set<Id32> narrow_links;
    std::unordered_set<Id32> paused_links;
};

struct SegmentRequest {
    FetchSource source;
    Id32 blob;
    uint32_t first = 0;
    uint32_t count = 0;
    bool want_index = false;
    friend bool operator==(const SegmentRequest&, const SegmentRequest&) = default;
};
// A kind-0 holder without a usable link, for the link table to reach.
struct ReachRequest {
    FetchSource source;
    friend bool operator==(const ReachRequest&, const ReachRequest&) = default;
};
using FetchAction = std::variant<SegmentRequest, ReachRequest>;

// The next requests; records each as a lease and moves `expiry` out to its deadline.
std::vector<FetchAction> plan_blob_requests(TransferPlanState& t, const Id32& blob, Instant now,
                                            const LinkView& links);
bool holder_reachable(const TransferPlanState& t, uint64_t source, const LinkView& links);
// Whether a holder that answered `answer` is parked for one more try (only after an absent frame).
bool park_after_absent(const TransferPlanState& t, uint64_t source, const wire::BulkFrame& answer,
                       const LinkView& links);

}  // namespace velmora::blob
