#include "core/dm/upgrade.h"

#include <algorithm>

#include "base/log.h"
#include "core/dm/tables.h"

namespace velmora::dm {

namespace {

uint64_t seconds_since(uint64_t now, uint64_t then) {
    return then > now ? 0 : now - then;
}

// Whether a candidate that may not be asked yet is worth keeping for a later tick.
bool keep_waiting(const DmEngine& e, const Id32& ghost, const DmPair& pair) {
    if (pair.outbox.empty() || !e.hybrid_enabled || !e.pq_seen.contains(ghost)) return false;
    auto asked = e.pq_asked.find(ghost);
    return asked == e.pq_asked.end() || seconds_since(e.now_s, asked->second) >= e.reask_interval_s;
}

bool handshake_underway(const DmEngine& e, const Id32& ghost) {
    return std::any_of(e.sessions.begin(), e.sessions.end(),
                       [&](const auto& s) { return handshake_names_ghost(e, s.second, ghost); });
}

}  // namespace

bool ask_cooldown_passed(const DmEngine& e, const Id32& ghost) {
    auto dialed = e.upgrade_dials.find(ghost);
    return dialed == e.upgrade_dials.end() ||
           seconds_since(e.now_s, dialed->second) >= kUpgradeAskCooldownS;
}

DmResult<void> record_upgrade_answer(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                                     bool hybrid) {
    if (hybrid) {
        if (e.pq_asked.erase(ghost) == 0) return {};
    } else {
        e.pq_asked.insert_or_assign(ghost, e.now_s);
    }
    if (auto w = save_pq_asked(txn, e); !w) return dm_fail(w.error());
    return {};
}

DmOutputs dm_tick(DmEngine& e, uint64_t now, bool upgrade_dialing) {
    e.now_s = std::max(e.now_s, now);
    e.upgrade_dialing = upgrade_dialing;
    DmOutputs out;
    std::map<Id32, uint64_t> due = std::move(e.upgrade_due);
    e.upgrade_due.clear();
    if (!upgrade_dialing) return out;
    for (const auto& [ghost, stream_id] : due) {
        auto pair = e.pairs.find(ghost);
        if (pair == e.pairs.end() || !pair->second.transport ||
            pair->second.transport->stream_id != stream_id || e.pq_pairs.contains(ghost))
            continue;
        auto peer = e.peers.find(ghost);
        auto scope = pair_scope_for_port(e, ghost);
        if (peer != e.peers.end() && peer->second.pair_secret && scope &&
            may_ask_upgrade(e, ghost, pair->second.transport->revision) &&
            ask_cooldown_passed(e, ghost) && !handshake_underway(e, ghost)) {
            out.actions.emplace_back(WatchScopeAction{ghost, *scope});
            logger("dm")->debug("dm: the tick dials a pair to upgrade it");
            continue;
        }
        if (keep_waiting(e, ghost, pair->second)) e.upgrade_due.emplace(ghost, stream_id);
    }
    return out;
}

}  // namespace velmora::dm
