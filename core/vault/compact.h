// Compaction: the store writes a compacted copy of the live file beside it, the copy is flushed,
// the live store closed and the copy renamed over it. The vault file is only ever replaced by a
// complete, flushed copy; a copy left behind by a stop is removed at the next open. A failure
// after the live store closed leaves the handle without a database until a later call reopens
// it.
#pragma once

#include "core/vault/vault.h"

namespace velmora::vault {

// Holds the handle's store guard alone for the whole call. Refused on a thread that holds a
// transaction or read of this vault (it would wait for itself).
VaultResult<void> compact_vault(VaultHandle& v);

}  // namespace velmora::vault
