// Small records kept beside messages: saved items, the colour a colour offer carries, clip
// transcripts and the newest-release row; and the two voice-clip steps of message views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.h"
#include "core/vault/vault.h"
#include "wire/conv_ref.h"

namespace velmora::vault {

struct SavedItem {
    wire::ConvRef conv;
    Id32 message;
    uint64_t saved_at = 0;
    std::optional<uint64_t> remind_at;
    VELMORA_RECORD(SavedItem, conv, message, saved_at, remind_at);
};

struct GhostColorBody {
    std::optional<uint16_t> hue;  // degrees; offered as 0 to 359
    uint8_t tone = 0;
    VELMORA_RECORD(GhostColorBody, hue, tone);
};

inline constexpr uint16_t kTranscriptMarker = 1;
struct ClipTranscript {
    uint16_t marker = kTranscriptMarker;
    std::string text;
    VELMORA_RECORD(ClipTranscript, marker, text);
};

struct NewestRelease {
    uint64_t number = 0;
    Bytes record;  // the signed release record as received
    uint32_t trust_number = 0;
    VELMORA_RECORD(NewestRelease, number, record, trust_number);
};
// Also reads the older value without a trust number (taken as 0).
std::optional<NewestRelease> read_newest_release(ByteView value);
inline constexpr std::string_view kNewestReleaseRow = "newest";

// One relay the person operates, a row of kind 38 under its id. The operator key is key
// material: it lives in a wiping buffer and is never shown.
struct OperatorRelayRecord {
    std::string id;     // 12 characters of 0-9 and a-f, from the link's key
    std::string label;  // the name given to it, or its address
    std::string addr;
    SecretString key;
    Id32 pin;
    uint64_t added = 0;  // whole seconds since the Unix epoch
    VELMORA_RECORD(OperatorRelayRecord, id, label, addr, key, pin, added);
};
// The row value holds the key, so it is built in a wiping buffer.
inline SecretBytes encode_operator_relay_row(const OperatorRelayRecord& record) {
    return encode_secure(record);
}

struct ClipOutline {
    Bytes peaks;  // one byte per peak
    uint32_t duration_ms = 0;
};
struct ClipView {
    uint32_t duration_ms = 0;
    std::vector<float> peaks;  // each stored byte / 255
};
ClipView clip_peaks_view(ClipOutline outline);

// The clip's transcript; none when absent, empty, undecodable or unreadable.
std::optional<std::string> transcript_for(VaultTxn& txn, const Id32& transcript_id);
RowKey transcript_row_key(const VaultHandle& v, const Id32& transcript_id);

// The event tally of a message view: responders by answer, in stored order, and the viewer's own.
struct EventTally {
    std::vector<Id32> going, maybe, cant;
    std::optional<uint8_t> mine;
};
struct EventAnswer {
    Id32 by;
    uint8_t answer = 0;
};
EventTally tally_event_answers(const std::vector<EventAnswer>& answers, const Id32& viewer);

}  // namespace velmora::vault
