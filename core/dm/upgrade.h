// The hybrid upgrade of classic pairs: the maintenance tick dials the noted candidates on their
// pair scope, a pair is asked at most once a minute, and an ask that came back classic is not
// repeated for the re-ask interval.
#pragma once

#include <cstdint>

#include "core/dm/engine.h"
#include "core/dm/send.h"
#include "core/vault/vault.h"

namespace velmora::dm {

// The shortest gap between two dials that ask the same pair to upgrade.
inline constexpr uint64_t kUpgradeAskCooldownS = 60;

bool ask_cooldown_passed(const DmEngine& e, const Id32& ghost);

// A hybrid answer clears the Ghost's ask; a classic one records when it was asked.
DmResult<void> record_upgrade_answer(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                                     bool hybrid);

// Raises the engine's clock, and while upgrade dialing is on, dials every candidate that may be
// asked now (a watch-scope action on its pair scope), keeping those that wait for their outbox.
DmOutputs dm_tick(DmEngine& e, uint64_t now, bool upgrade_dialing);

}  // namespace velmora::dm
