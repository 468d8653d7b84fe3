#include "core/dm/requeue.h"

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "core/vault/keys.h"
#include "core/vault/typed.h"
#include "core/vault/walk.h"

// g++ 12 takes the move of a frame variant holding a byte list for a read of uninitialised
// storage (the false alarm the frame decoder silences too).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {

namespace {

auto log() {
    return logger("dm");
}

DmResult<void> mark_undelivered(DmEngine& e, vault::VaultTxn& txn, DmMessageStates& messages,
                                const Id32& ghost, const ByteArray<32>& id, DmOutputs& out) {
    auto found =
        set_message_state(txn, messages, e.own_ghost, ghost, id, DeliveryState::Undelivered);
    if (!found) return dm_fail(found.error());
    if (*found)
        out.deliveries.push_back(MessageDeliveryEvent{ghost, id, DeliveryState::Undelivered});
    return {};
}

}  // namespace

DmResult<std::vector<RequeueItem>> replace_pair_ratchet(DmEngine& e, vault::VaultTxn& txn,
                                                        DmMessageStates& messages,
                                                        const Id32& ghost, bool keep,
                                                        DmOutputs& out) {
    log()->debug("dm: a pair's ratchet is replaced");
    std::map<uint32_t, DmPayload> kept;
    auto pair = e.pairs.find(ghost);
    if (pair != e.pairs.end() && keep) kept = std::move(pair->second.kept);
    if (pair != e.pairs.end()) pair->second.kept.clear();
    if (auto d = delete_pair_row(txn, ghost); !d) return dm_fail(d.error());

    const auto& keys = *txn.vault().index_keys;
    auto prefix =
        vault::conv_prefix(keys, vault::RowKind::Outbox, wire::ConvDm{ghost}, e.own_ghost);
    auto row_keys = vault::list_row_keys(txn, vault::RowKind::Outbox, prefix, false,
                                         std::numeric_limits<uint64_t>::max());
    if (!row_keys) return dm_fail(row_keys.error());
    std::vector<RequeueItem> items;
    for (const Bytes& k : *row_keys) {
        vault::RowKey key = vault::row_key_from_stored_bytes(vault::RowKind::Outbox, k);
        auto item = vault::vault_get_record<DmOutboxItem>(txn, vault::RowKind::Outbox, key);
        if (auto d = vault::vault_delete_row(txn, vault::RowKind::Outbox, key); !d)
            return dm_fail(d.error());
        if (!item || !*item || !(*item)->message_id) continue;  // an undecodable row only goes
        const DmOutboxItem& it = **item;
        auto payload = kept.find(it.seq);
        if (payload != kept.end()) {
            items.push_back(RequeueItem{*it.message_id, it.seq, std::move(payload->second)});
            kept.erase(payload);
        } else if (auto m = mark_undelivered(e, txn, messages, ghost, *it.message_id, out); !m) {
            return std::unexpected(m.error());
        }
    }
    if (pair != e.pairs.end()) {
        if (pair->second.transport)
            out.actions.emplace_back(CloseStreamAction{pair->second.transport->stream_id});
        e.pairs.erase(pair);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const RequeueItem& a, const RequeueItem& b) { return a.seq < b.seq; });
    return items;
}

DmResult<void> reseal_queued(DmEngine& e, vault::VaultTxn& txn, DmMessageStates& messages,
                             const Id32& ghost, std::vector<RequeueEntry> entries, DmOutputs& out) {
    if (entries.empty()) return {};
    log()->debug("dm: messages queued during a reset are sealed again queued={}", entries.size());
    auto pair = e.pairs.find(ghost);
    // Each entry seals on the state the one before it left: the pair in memory follows only
    // when the transaction commits, so the working state is carried here.
    std::optional<PairState> working;
    std::vector<DmOutboxItem> filed;
    for (auto& entry : entries) {
        std::optional<PairState> saved;
        if (working && pair != e.pairs.end()) {
            saved = std::move(pair->second.state);
            pair->second.state = std::move(*working);
        }
        auto sealed = seal_dm_message(e, ghost, entry.payload, *e.rng);
        if (saved) {
            working = std::move(pair->second.state);
            pair->second.state = std::move(*saved);
        }
        if (!sealed) {
            if (auto m = mark_undelivered(e, txn, messages, ghost, entry.message_id, out); !m)
                return m;
            continue;
        }
        working = PairState{sealed->state.peer, sealed->state.ratchet.clone(),
                            sealed->state.next_seq, sealed->state.window};
        DmOutboxItem preview{sealed->seq, entry.message_id, sealed->frame, 0};
        filed.push_back(std::move(preview));
        if (auto s = dm_send_step(e, txn, ghost, std::move(*sealed), entry.message_id,
                                  std::move(entry.payload));
            !s)
            return s;
    }
    // The frames of a live link go out in sequence order.
    if (pair != e.pairs.end() && pair->second.transport) {
        const DmPair& p = pair->second;
        for (const auto& item : filed) {
            if (!item.frame || wire::dm_min_revision(*item.frame) > p.transport->revision) continue;
            out.actions.emplace_back(SendFrameAction{*item.frame, p.transport->stream_id});
        }
        txn.on_commit([&e, ghost, filed] {
            auto it = e.pairs.find(ghost);
            if (it == e.pairs.end()) return;
            for (const auto& item : filed) it->second.sent_on_stream.insert(item.seq);
        });
    }
    return {};
}

}  // namespace velmora::dm
