// Replacing a pair's ratchet: the messages still waiting in its outbox were sealed for the old
// ratchet, so they are taken out in the order they were queued and sealed again once the new
// session is installed.
#pragma once

#include <vector>

#include "core/dm/engine.h"
#include "core/dm/send.h"
#include "core/dm/tables.h"

namespace velmora::dm {

struct RequeueItem {
    ByteArray<32> message_id{};
    uint32_t seq = 0;
    DmPayload payload;
};

// Removes the pair (rows and memory); with `keep` its queued messages come back in ascending
// sequence order, otherwise they are released. A queued message whose payload is gone is marked
// undelivered.
DmResult<std::vector<RequeueItem>> replace_pair_ratchet(DmEngine& e, vault::VaultTxn& txn,
                                                        DmMessageStates& messages,
                                                        const Id32& ghost, bool keep,
                                                        DmOutputs& out);

// Seals the entries again under the pair's current ratchet, in list order, one after another.
DmResult<void> reseal_queued(DmEngine& e, vault::VaultTxn& txn, DmMessageStates& messages,
                             const Id32& ghost, std::vector<RequeueEntry> entries, DmOutputs& out);

}  // namespace velmora::dm
