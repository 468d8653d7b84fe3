// The fetch's report in the log: what it asked and how its sources behaved, so a reader of the
// log learns why a file did not arrive.
#pragma once

#include <string>
#include <vector>

#include "core/blob/fetch_plan.h"

namespace velmora::blob {

struct TransferReport {
    std::string blob;
    std::vector<std::string> messages;
    std::size_t sources = 0;
    std::size_t leased = 0;
    std::size_t silent = 0;
    std::size_t rejected = 0;
    std::size_t unroutable = 0;
    bool held = false;
    uint64_t done = 0;
    uint64_t size = 0;
    std::vector<std::string> peers;
};

TransferReport transfer_report(const TransferPlanState& t, const Id32& blob,
                               const std::vector<Id32>& messages, const SourceSet& silent,
                               const LinkView& links);
// The event's text: "file transfer asked its sources" (debug) or "file transfer gave up" (info)
// with its fields in their fixed order.
std::string transfer_event_text(const TransferReport& r, bool gave_up);
void log_transfer_state(const TransferPlanState& t, const Id32& blob,
                        const std::vector<Id32>& messages, const SourceSet& silent,
                        const LinkView& links, bool gave_up);

}  // namespace velmora::blob
