// The message-side rows that arrive from outside this node: the held and scheduled message
// records, and the row checks of every message-side kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/codec.h"
#include "core/content/content.h"
#include "core/vault/row_check.h"
#include "wire/conv_ref.h"

namespace velmora::vault {

// A message held back until its author releases it.
struct HoldRow {
    Id16 id;
    Id32 target;
    uint64_t at = 0;
    content::MessageContent content;
    std::optional<uint32_t> channel;
    std::optional<std::string> note;
    VELMORA_RECORD(HoldRow, id, target, at, content, channel, note);
};

struct SchedulePending {
    VELMORA_RECORD(SchedulePending);
};
struct ScheduleSent {
    VELMORA_RECORD(ScheduleSent);
};
struct ScheduleFailed {
    std::string reason;
    VELMORA_RECORD(ScheduleFailed, reason);
};
using ScheduleState = std::variant<SchedulePending, ScheduleSent, ScheduleFailed>;

// A message to be sent at a later time.
struct ScheduleRow {
    Id16 id;
    wire::ConvRef conv;
    uint64_t send_at = 0;
    uint64_t created_at = 0;
    content::MessageContent content;
    std::optional<uint32_t> channel;
    std::optional<uint32_t> ephemeral_s;
    ScheduleState state;
    VELMORA_RECORD(ScheduleRow, id, conv, send_at, created_at, content, channel, ephemeral_s,
                   state);
};

// Registers the checks of Messages, MsgIndex, MsgState, ThreadReplies, ThreadSummary, Activity,
// Acks, Holds and Schedules. Idempotent.
void register_message_row_checks();

}  // namespace velmora::vault
