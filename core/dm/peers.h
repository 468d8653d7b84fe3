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

}  // namespace velmora::dm
