#include "core/blob/fetch_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "base/log.h"
#include "core/blob/rows.h"

namespace velmora::blob {

TransferReport transfer_report(const TransferPlanState& t, const Id32& blob,
                               const std::vector<Id32>& messages, const SourceSet& silent,
                               const LinkView& links) {
    TransferReport r;
    r.blob = blob_id_text(blob);
    for (const auto& m : messages) r.messages.push_back(blob_id_text(m));
    r.sources = t.sources.size();
    for (const auto& s : t.sources) {
        if (s.kind == 0 && !links.full_links.contains(s.ghost) &&
            !links.narrow_links.contains(s.ghost)) {
            ++r.unroutable;
        }
        r.peers.push_back(s.kind == 0 ? fmt::format("ghost:{}", blob_id_text(s.ghost))
                                      : fmt::format("kind{}", s.kind));
    }
    std::set<uint64_t> asked;
    for (const auto& l : t.leased) asked.insert(l.source);
    r.leased = asked.size();
    r.silent = silent.size();
    r.rejected = t.rejected.size();
    r.held = t.held;
    r.size = t.size;
    const uint32_t n = segment_count(t.size);
    for (uint32_t i = 0; i < n && uint64_t{i} < uint64_t{t.received.size()} * 8; ++i) {
        if (segment_bit(t.received, i)) r.done += segment_plain_len(t.size, i);
    }
    return r;
}

std::string transfer_event_text(const TransferReport& r, bool gave_up) {
    if (gave_up) {
        return fmt::format(
            "file transfer gave up blob={} messages=[{}] sources={} silent={} rejected={} "
            "unroutable={} done={} size={}",
            r.blob, fmt::join(r.messages, ","), r.sources, r.silent, r.rejected, r.unroutable,
            r.done, r.size);
    }
    return fmt::format(
        "file transfer asked its sources blob={} messages=[{}] sources={} leased={} silent={} "
        "rejected={} unroutable={} held={} done={} size={} peers=[{}]",
        r.blob, fmt::join(r.messages, ","), r.sources, r.leased, r.silent, r.rejected, r.unroutable,
        r.held, r.done, r.size, fmt::join(r.peers, ","));
}

void log_transfer_state(const TransferPlanState& t, const Id32& blob,
                        const std::vector<Id32>& messages, const SourceSet& silent,
                        const LinkView& links, bool gave_up) {
    static const auto log = logger("blob");
    const auto text =
        transfer_event_text(transfer_report(t, blob, messages, silent, links), gave_up);
    if (gave_up) {
        log->info("{}", text);
    } else {
        log->debug("{}", text);
    }
}

}  // namespace velmora::blob
