// The send path of direct messages: sealing a payload with the pair's ratchet into a padded
// Sealed frame, filing it in the pair's outbox and the vault in one step, and putting outbox
// frames on the pair's link as far as the link's wire revision allows.
//
// Pair changes take effect in memory only once the step's transaction commits: the filing
// writes the rows, then hands the new pair state to an after-commit action, so a step whose
// commit fails never leaves a frame in memory that the vault does not hold.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/random.h"
#include "core/dm/engine.h"
#include "core/dm/tables.h"
#include "core/vault/stored/message_record.h"

namespace velmora::dm {

inline constexpr std::size_t kMaxMessageRecord = vault::kMaxPayloadBytes;  // 61,440
inline constexpr std::size_t kMaxDmFrame = 98304;
inline constexpr uint16_t kMinShortRevision = 11;

struct SendFrameAction {
    wire::DmFrame frame;
    uint64_t stream_id = 0;
};
struct CloseStreamAction {
    uint64_t stream_id = 0;
};
struct WatchScopeAction {
    Id32 ghost;
    ByteArray<16> scope{};
};
// A kind-3 frame of a pair, handed on unread.
struct PassedOnAction {
    Id32 ghost;
    wire::DmFileRequest record;
};
using DmAction = std::variant<SendFrameAction, CloseStreamAction, WatchScopeAction, PassedOnAction>;

struct MessageDeliveryEvent {
    Id32 peer;
    ByteArray<32> message_id{};
    DeliveryState state = DeliveryState::Sent;
};

struct DmSessionEvent {
    Id32 ghost;
    std::optional<std::string> name;
    DmAdmission admission = DmAdmission::Accepted;
    uint32_t outbox = 0;
    bool forgotten = false;  // the record is gone: only the Ghost id counts
};

// The effects of an engine step, carried out by the caller after its transaction commits.
struct DmOutputs {
    std::vector<DmAction> actions;
    std::vector<MessageDeliveryEvent> deliveries;
    std::vector<DmSessionEvent> sessions;
};

// Where received and sent messages go into history; the real one is the message store's.
class DmHistory {
  public:
    virtual ~DmHistory() = default;
    // The outcome kind, or the refusal's text.
    virtual std::expected<uint8_t, std::string> deliver(vault::VaultTxn& txn, const Id32& sender,
                                                        const Id32& peer,
                                                        const vault::MessagePayload& message,
                                                        uint8_t origin, uint64_t now) = 0;
};

struct DmPorts {
    DmMessageStates& messages;
    DmHistory& history;
};

// Origin markers of history deliveries.
inline constexpr uint8_t kOriginSent = 0;
inline constexpr uint8_t kOriginReceived = 2;

struct SealedSend {
    PairState state;  // the pair's new stored state
    wire::DmFrame frame;
    uint32_t seq = 0;
};

DmResult<SecretBytes> encode_dm_payload(const DmPayload& p);
std::size_t measure_message_record(const vault::MessagePayload& m);
// The padded length of a plaintext: the first bucket that holds it, or its own length above
// 65,536 bytes.
std::size_t padded_length(std::size_t plain, bool short_buckets);

// Changes nothing in the engine.
DmResult<SealedSend> seal_dm_message(const DmEngine& e, const Id32& peer, const DmPayload& payload,
                                     RandomSource& rng);

// Writes the outbox and pair rows in `txn`; the pair in memory follows when `txn` commits.
// `payload` is kept for sealing again when the item carries a message id.
DmResult<void> dm_send_step(DmEngine& e, vault::VaultTxn& txn, const Id32& peer, SealedSend sent,
                            const std::optional<ByteArray<32>>& message_id,
                            std::optional<DmPayload> payload = std::nullopt);

void flush_dm_outbox(std::map<Id32, DmPair>& pairs, const Id32& peer, DmOutputs& out);

struct SendResult {
    std::optional<ByteArray<32>> message_id;
    DmOutputs outputs;
};
// `speaker` is the Ghost the caller speaks as.
DmResult<SendResult> send_dm_message(DmEngine& e, vault::VaultTxn& txn, DmHistory& history,
                                     const Id32& speaker, const Id32& peer, DmPayload payload,
                                     RandomSource& rng, uint64_t now);

}  // namespace velmora::dm
