// The stored forms of messages: the message payload that travels sealed, the stored message
// record of a conversation's history rows, its delivery state, and the read steps of the message
// rows, the message-state rows and the acknowledgement rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/secret.h"
#include "core/content/content.h"
#include "core/conv/reactions.h"
#include "core/msgstate/state.h"
#include "core/vault/error.h"
#include "wire/conv_ref.h"

namespace velmora::vault {

using conv::ReactionEntry;
using msgstate::AckEntry;
using msgstate::ChangeStamp;
using msgstate::MessageState;
using msgstate::VoteEntry;

enum class Delivery : uint8_t {
    Queued,
    Sent,
    Delivered,
    Read,
    ReDelivered,
    Undelivered,
    NeedsRepublish
};
VELMORA_ENUM(Delivery, NeedsRepublish);

// "Queued" ... "NeedsRepublish", the JSON form.
std::string_view delivery_name(Delivery d) noexcept;
std::optional<Delivery> delivery_from_name(std::string_view name) noexcept;

struct MessageEdit {
    ChangeStamp stamp;
    std::string text;
    VELMORA_RECORD(MessageEdit, stamp, text);
};
struct PinMark {
    bool pinned = false;
    Id32 by;
    ChangeStamp stamp;
    VELMORA_RECORD(PinMark, pinned, by, stamp);
};
struct HighlightMark {
    Id32 by;
    uint64_t until = 0;  // milliseconds
    ChangeStamp stamp;
    VELMORA_RECORD(HighlightMark, by, until, stamp);
};

struct StoredMessage {
    Id32 id;
    wire::ConvRef conv;
    Id32 author;
    uint64_t sent_at = 0;                            // milliseconds, as the message carries it
    uint64_t received_at = 0;                        // seconds, when this device stored it
    std::optional<content::MessageContent> content;  // absent when the body is not kept
    std::optional<uint64_t> first_optional_time;
    Delivery delivery = Delivery::Queued;
    std::optional<uint64_t> order;
    std::optional<MessageEdit> edit;
    std::vector<ReactionEntry> reactions;
    std::vector<VoteEntry> votes;
    std::optional<PinMark> pin;
    std::optional<HighlightMark> highlight;
    VELMORA_RECORD(StoredMessage, id, conv, author, sent_at, received_at, content,
                   first_optional_time, delivery, order, edit, reactions, votes, pin, highlight);
};

// The plaintext of one message as sealed for a channel, a group item or a direct message.
struct MessagePayload {
    ByteArray<16> nonce{};
    uint64_t sent_at = 0;
    std::optional<uint32_t> channel;
    std::optional<uint32_t> ephemeral_s;
    uint16_t code = 0;
    uint16_t flags = 0;
    Bytes body;
    VELMORA_RECORD(MessagePayload, nonce, sent_at, channel, ephemeral_s, code, flags, body);
};

inline constexpr std::size_t kMaxPayloadBytes = 61440;

enum class PayloadError : uint8_t { Decode, Padding, TooLarge };

// A padded plaintext: one payload, then zero bytes only, and at most 61,440 bytes of payload.
// The plaintext is wiped whatever the answer.
std::expected<MessagePayload, PayloadError> open_padded_payload(SecretBytes plaintext);

// Which state row a stored message starts: polls, events, checklists and forum posts (also a
// forum post kept under its kind number by a build that did not know it) have one.
msgstate::StateTarget state_target_of(const content::MessageContent& c) noexcept;

// Read steps of opened row values. Each takes the buffer, wipes it before answering, and
// answers Corrupt when the value does not decode. A stored content of a kind unknown when it
// was stored is read again through decode_content; when this build refuses it, the body is
// dropped (content absent) so that it can never be re-sent unchecked.
VaultResult<StoredMessage> read_stored_message_row(SecretBytes row);
VaultResult<MessageState> decode_message_state_row(SecretBytes row);
VaultResult<std::vector<AckEntry>> decode_acks_row(SecretBytes row);

}  // namespace velmora::vault
