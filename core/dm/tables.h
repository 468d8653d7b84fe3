// What the direct-message engine keeps across a restart: named tables (one settings row each,
// rewritten whole after every change), one row per peer, per pair and per queued outgoing frame,
// and the loader that builds the engine from them at unlock.
//
// The loader runs inside the caller's write transaction (the node opens a vault in one write
// transaction that loads every subsystem). A damaged named table stops the open; a damaged peer,
// pair or outbox row is passed over and left in place, so one bad row costs one conversation a
// new handshake instead of the whole vault.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/random.h"
#include "core/dm/engine.h"
#include "core/vault/stored/message_record.h"
#include "core/vault/vault.h"

namespace velmora::dm {

inline constexpr std::string_view kTableConfig = "dm/config/v1";
inline constexpr std::string_view kTablePendingRequests = "dm/pending-requests/v2";
inline constexpr std::string_view kTablePendingRequestsV1 = "dm/pending-requests/v1";
inline constexpr std::string_view kTableRequestedLinks = "dm/requested-links/v1";
inline constexpr std::string_view kTableAcceptedRequests = "dm/accepted-requests/v1";
inline constexpr std::string_view kTableWithdrawals = "dm/withdrawals/v1";
inline constexpr std::string_view kTableSentHellos = "dm/sent-hellos/v1";
inline constexpr std::string_view kTableSlotEpochs = "dm/slot-epochs/v2";
inline constexpr std::string_view kTableSlotEpochsV1 = "dm/slot-epochs/v1";
inline constexpr std::string_view kTableSlotSent = "dm/slot-sent/v1";
inline constexpr std::string_view kTablePq = "dm/pq/v1";
inline constexpr std::string_view kTablePqAsked = "dm/pq-asked/v1";
inline constexpr std::string_view kTablePqSeen = "dm/pq-seen/v1";
inline constexpr std::string_view kTableTimers = "dm/timers/v1";
inline constexpr std::string_view kTablePeerBios = "dm/peer-bios/v1";
inline constexpr std::string_view kTablePeerColors = "dm/peer-colors/v1";
inline constexpr std::string_view kTablePeerCards = "dm/peer-cards/v1";
inline constexpr std::string_view kTablePeerAvatars = "dm/peer-avatars/v1";
inline constexpr std::string_view kTableHeld = "dm/held/v1";

// A stored message's delivery state byte.
using DeliveryState = vault::Delivery;

// The engine's narrow view of the message store: the delivery state of a message of a direct
// conversation, and this Ghost's own messages of one.
class DmMessageStates {
  public:
    virtual ~DmMessageStates() = default;
    // Whether a stored message was found (and changed).
    virtual vault::VaultResult<bool> set_state(vault::VaultTxn& txn, const Id32& peer,
                                               const Id32& author, const ByteArray<32>& message_id,
                                               DeliveryState state) = 0;
    virtual vault::VaultResult<std::vector<ByteArray<32>>> own_messages(vault::VaultTxn& txn,
                                                                        const Id32& own,
                                                                        const Id32& peer) = 0;
};

// Sets the state of one of this Ghost's messages to `peer`; whether it was found.
vault::VaultResult<bool> set_message_state(vault::VaultTxn& txn, DmMessageStates& messages,
                                           const Id32& own, const Id32& peer,
                                           const ByteArray<32>& message_id, DeliveryState state);

DmResult<DmEngine> load_dm_tables(vault::VaultTxn& txn, const Id32& own_ghost,
                                  std::shared_ptr<RandomSource> rng, DmMessageStates& messages);

// ---- Named-table writers: each puts the whole table, also when it is empty ----
using WriteResult = vault::VaultResult<void>;
WriteResult save_dm_config(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_pending_requests(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_requested_links(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_accepted_requests(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_withdrawals(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_sent_hellos(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_slot_epochs(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_slot_sent(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_pq_pairs(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_pq_asked(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_pq_seen(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_timers(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_peer_bios(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_peer_colors(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_peer_cards(vault::VaultTxn& txn, const DmEngine& e);
WriteResult save_peer_avatars(vault::VaultTxn& txn, const DmEngine& e);
// The message ids of the reset queue; the row is deleted when no Ghost has any.
WriteResult save_held_row(vault::VaultTxn& txn, const DmEngine& e);

// ---- Record rows ----
WriteResult save_peer_row(vault::VaultTxn& txn, const DmPeer& peer);
WriteResult delete_peer_row(vault::VaultTxn& txn, const Id32& ghost);
WriteResult save_pair_row(vault::VaultTxn& txn, const PairState& pair);
WriteResult delete_pair_row(vault::VaultTxn& txn, const Id32& ghost);
WriteResult save_outbox_item(vault::VaultTxn& txn, const Id32& own, const Id32& peer,
                             const DmOutboxItem& item);
WriteResult delete_outbox_item(vault::VaultTxn& txn, const Id32& own, const Id32& peer,
                               uint32_t seq);

// Removes the peer's pending request, rewriting the table when there was one.
DmResult<std::optional<PendingRequest>> take_pending_request(vault::VaultTxn& txn, DmEngine& e,
                                                             const Id32& ghost);
// Every stored peer record (rows that do not decode are passed over).
vault::VaultResult<std::vector<DmPeer>> list_peer_records(vault::VaultTxn& txn);

// The row key of a named table.
vault::RowKey named_row_key(const vault::VaultHandle& v, std::string_view name);

}  // namespace velmora::dm
