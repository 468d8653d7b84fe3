// Forgetting what the engine keeps about a peer: the per-peer clean-up of every table that names
// the Ghost, and the forgetting of an open request.
#pragma once

#include "core/dm/engine.h"
#include "core/dm/send.h"
#include "core/vault/vault.h"

namespace velmora::dm {

// Drops the Ghost's slot epoch, slot-sent entry, upgrade bookkeeping, held list and hybrid
// entries, writing each table whose content changed.
DmResult<void> forget_peer_state(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost);

// Closes the Ghost's handshakes and drops its request; a PendingMine record goes with its state.
// The pending-request table is written here whenever an entry went, so a forgotten request
// stays forgotten after a restart.
DmResult<void> forget_request(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost, DmOutputs& out);

// Rebuilds the Ghost's record from a verified hello: the cleaned name (else the stored one), the
// hello's static, the given admission and pair secret, the stored flags; the row is written and
// the hello's slot certificate (or its absence) noted. A slot certificate that does not vouch
// for the static above the held epoch is refused with IdentityBinding, and nothing changes.
DmResult<void> update_peer_record(DmEngine& e, vault::VaultTxn& txn, const Hello& hello,
                                  DmAdmission admission, std::optional<Secret<32>> pair_secret);

// A known contact's hello: a new name or static replaces the stored one (NoSession without a
// record); the row is written only when something changed.
DmResult<void> refresh_peer_from_hello(DmEngine& e, vault::VaultTxn& txn, const Hello& hello);

// The contact's slot certificate: none removes the Ghost's entry, another epoch or static
// replaces it; the table is written only when it changed.
DmResult<void> note_slot_cert(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                              const std::optional<SlotEpoch>& vouched);

// The picture part of the peer's profile; none removes it.
DmResult<void> store_peer_picture(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                                  const std::optional<wire::BlobRef>& picture);

// The session event of a peer: its name (none without a record), admission and outbox count.
DmSessionEvent peer_session_event(const DmEngine& e, const Id32& ghost, DmAdmission admission);

}  // namespace velmora::dm
