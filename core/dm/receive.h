// The receive path of direct messages on a pair's stream: sealed messages opened in order with
// their acknowledgement, acknowledgements that clear the outbox, the accepted tag that completes
// an acceptance, and the link events that bind a pair to its stream.
//
// A receive changes the pair in memory only when the step's transaction commits, so a commit
// that fails leaves the frame unreceived and the peer's retry is opened again rather than taken
// for a duplicate. A frame that opens but can never be delivered (a payload this build does not
// read, non-zero padding, a message over its limit) and a frame whose skipped key is gone are
// consumed: acknowledged and dropped, so that one such frame never blocks the pair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/dm/engine.h"
#include "core/dm/send.h"
#include "core/dm/tables.h"

namespace velmora::dm {

inline constexpr std::string_view kAcceptedTagLabel = "velmora/dm/accepted/v1";
inline constexpr std::size_t kMaxSeenHashes = 32;

bool same_stream(const StreamContext& a, const StreamContext& b);
ByteArray<32> accepted_tag(const Secret<32>& pair_secret, const StreamContext& ctx);
DmResult<void> check_accepted_tag(const Secret<32>& pair_secret, const StreamContext& ctx,
                                  ByteView presented);

// The payload carried by a padded plaintext: the payload, then zero bytes only.
DmResult<DmPayload> decode_payload(ByteView plaintext);

void push_ack(DmOutputs& out, uint64_t stream_id, uint32_t count);
void with_optional_close(DmOutputs& out, std::optional<uint64_t> stream_id);
void remember_recent(std::map<ByteArray<32>, uint64_t>& seen, const ByteArray<32>& hash,
                     uint64_t now);

// The peer's admission Accepting becomes Accepted (its row written, a session event added).
DmResult<void> complete_acceptance(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                                   DmOutputs& out);

DmResult<DmOutputs> receive_dm_frame(DmEngine& e, vault::VaultTxn& txn, DmPorts ports,
                                     const Id32& identity, const StreamContext& ctx,
                                     const wire::DmFrame& frame, uint64_t now);

// Removes every handshake of the peer, closing their streams in ascending stream order.
void close_peer_sessions(DmEngine& e, const Id32& ghost, DmOutputs& out);

DmOutputs dm_on_link_event(DmEngine& e, const Id32& ghost);
void on_stream_closed(DmEngine& e, uint64_t stream_id);
bool set_cooled_off(DmEngine& e, const Id32& ghost, bool member);

}  // namespace velmora::dm
