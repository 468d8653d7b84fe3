#include "core/blob/fetch_plan.h"

#include <algorithm>

#include "base/fatal.h"
#include "core/blob/blob.h"
#include "core/blob/rows.h"

namespace velmora::blob {
namespace {

bool in_lease(const std::vector<Lease>& leases, uint32_t k) {
    return std::any_of(leases.begin(), leases.end(),
                       [&](const Lease& l) { return k >= l.first && k < l.end; });
}

bool settled(const Lease& l, ByteView received) {
    for (uint32_t k = l.first; k < l.end; ++k) {
        if (!segment_bit(received, k)) return false;
    }
    return true;  // also the empty range
}

}  // namespace

std::vector<FetchAction> plan_blob_requests(TransferPlanState& t, const Id32& blob, Instant now,
                                            const LinkView& links) {
    std::vector<FetchAction> plan;
    if (t.held) return plan;
    std::erase_if(t.leased, [&](const Lease& l) { return settled(l, t.received); });

    const uint32_t n = segment_count(t.size);
    const uint32_t d =
        static_cast<uint32_t>(std::clamp<std::size_t>(t.sources.size(), 1, kMaxParallelHolders));
    const auto deadline = checked_add(now, kLeaseDelay);
    if (!deadline) fatal("overflow when adding durations");
    const bool whole = d >= n;

    for (uint64_t i = 0; i < t.sources.size(); ++i) {
        if (!whole && t.leased.size() >= kMaxParallelHolders) break;
        if (t.rejected.contains(i)) continue;
        if (std::any_of(t.leased.begin(), t.leased.end(),
                        [&](const Lease& l) { return l.source == i; })) {
            continue;
        }
        const FetchSource& src = t.sources[i];
        if (src.kind == 0) {
            const bool narrow = links.narrow_links.contains(src.ghost);
            if (narrow &&
                (t.size > kNarrowLinkMaxBytes || links.paused_links.contains(src.ghost))) {
                continue;
            }
            if (!narrow && !links.full_links.contains(src.ghost)) {
                plan.emplace_back(ReachRequest{src});
                continue;
            }
        }
        const uint32_t start = std::min(t.cursor.value_or(0), n);
        std::optional<uint32_t> j;
        auto qualifies = [&](uint32_t k) {
            return !segment_bit(t.received, k) && (whole || !in_lease(t.leased, k));
        };
        for (uint32_t k = start; k < n && !j; ++k) {
            if (qualifies(k)) j = k;
        }
        for (uint32_t k = 0; k < start && !j; ++k) {
            if (qualifies(k)) j = k;
        }
        if (!j) break;
        uint32_t e = n;
        if (!whole) {
            const uint32_t per = n / d + (n % d != 0 ? 1 : 0);
            const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(n, uint64_t{*j} + per));
            e = limit;
            for (uint32_t k = *j + 1; k < limit; ++k) {
                if (segment_bit(t.received, k) || in_lease(t.leased, k)) {
                    e = k;
                    break;
                }
            }
        }
        plan.emplace_back(SegmentRequest{src, blob, *j, e - *j, !t.index_known});
        t.leased.push_back(Lease{*deadline, i, *j, e});
        if (*deadline > t.expiry) t.expiry = *deadline;
    }
    return plan;
}

bool holder_reachable(const TransferPlanState& t, uint64_t source, const LinkView& links) {
    const FetchSource& src = t.sources.at(source);
    if (src.kind != 0) return false;
    if (links.full_links.contains(src.ghost)) return true;
    return links.narrow_links.contains(src.ghost) && t.size <= kNarrowLinkMaxBytes &&
           !links.paused_links.contains(src.ghost);
}

bool park_after_absent(const TransferPlanState& t, uint64_t source, const wire::BulkFrame& answer,
                       const LinkView& links) {
    if (!std::holds_alternative<wire::BlobNone>(answer.v)) return false;
    if (t.size > kNarrowLinkMaxBytes) return !t.readmitted.contains(source);
    const FetchSource& src = t.sources.at(source);
    return src.kind == 0 && links.paused_links.contains(src.ghost) &&
           !t.readmitted.contains(source);
}

}  // namespace velmora::blob
