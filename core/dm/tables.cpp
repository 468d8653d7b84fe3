#include "core/dm/tables.h"

#include <cstdint>
#include <limits>

#include "base/log.h"
#include "base/try.h"
#include "core/dm/scope.h"
#include "core/vault/keys.h"
#include "core/vault/typed.h"
#include "core/vault/walk.h"

namespace velmora {

// The permission is an enumeration of three variants; the settings type declares no codec of
// its own, so the stored configuration spells it out.
template <>
struct Codec<dm::DmConfig> {
    template <class W>
    static void write(W& w, const dm::DmConfig& c) {
        w.write(static_cast<uint32_t>(c.permission));
        w.write(c.blocked);
    }
    static bool read(Reader& r, dm::DmConfig& c) {
        uint32_t index = 0;
        if (!Codec<uint32_t>::read(r, index)) return false;
        if (index > static_cast<uint32_t>(dm::DmPermission::Open))
            return r.fail(CodecError::UnknownVariant);
        c.permission = static_cast<dm::DmPermission>(index);
        return Codec<std::set<Id32>>::read(r, c.blocked);
    }
};

}  // namespace velmora

namespace velmora::dm {

using vault::RowKind;
using vault::VaultResult;
using vault::VaultTxn;

namespace {

constexpr RowKind kNamedKind = RowKind::Settings;
constexpr RowKind kPeerKind = RowKind::Contacts;
constexpr RowKind kPairKind = RowKind::DmSessions;
constexpr RowKind kOutboxKind = RowKind::Outbox;
constexpr RowKind kLinkKind = RowKind::ContactLinks;

// An own contact link's row: the secret and the first messages already answered through it.
struct OwnLinkRow {
    ByteArray<16> contact_secret{};
    std::map<ByteArray<32>, uint64_t> spent;
    VELMORA_RECORD(OwnLinkRow, contact_secret, spent);
};

using SlotEpochTable = std::map<Id32, SlotEpoch>;
using SlotEpochV1Table = std::map<Id32, uint64_t>;
using PendingTable = std::map<Id32, PendingRequest>;
using PendingV1Table = std::map<Id32, PendingRequestV1>;

auto log() {
    return logger("dm");
}

template <class T>
WriteResult put_table(VaultTxn& txn, std::string_view name, const T& value) {
    return vault::vault_put_record(txn, kNamedKind, named_row_key(txn.vault(), name), value);
}

template <class T>
VaultResult<std::optional<T>> get_table(VaultTxn& txn, std::string_view name) {
    return vault::vault_get_record<T>(txn, kNamedKind, named_row_key(txn.vault(), name));
}

template <class T>
VaultResult<void> load_table(VaultTxn& txn, std::string_view name, T& into) {
    VELMORA_TRY(row, get_table<T>(txn, name));
    if (*row) into = std::move(**row);
    return {};
}

vault::RowKey id_row_key(const vault::VaultHandle& v, RowKind kind, const Id32& id) {
    return vault::row_key(*v.index_keys, kind, id.view());
}

vault::RowKey outbox_row_key(const vault::VaultHandle& v, const Id32& own, const Id32& peer,
                             uint32_t seq) {
    return vault::row_key_be64(*v.index_keys, kOutboxKind, wire::ConvDm{peer}, own, seq);
}

// Every row of a kind under a prefix, each read alone so that one that does not open or decode
// is passed over (and logged) instead of failing the rest.
template <class T>
VaultResult<std::vector<T>> read_rows_forgiving(VaultTxn& txn, RowKind kind,
                                                const vault::RowPrefix& prefix) {
    VELMORA_TRY(
        keys, vault::list_row_keys(txn, kind, prefix, false, std::numeric_limits<uint64_t>::max()));
    std::vector<T> out;
    for (const Bytes& key : *keys) {
        auto plain = vault::vault_get_row(txn, kind, vault::row_key_from_stored_bytes(kind, key));
        if (plain && !*plain) continue;
        auto row = plain ? vault::decode_row<T>(view(**plain)) : std::unexpected(plain.error());
        if (!row) {
            if (row.error().kind() != vault::VaultErrorKind::Corrupt)
                return std::unexpected(row.error());
            log()->warn("dm: a stored row of kind {} does not decode and is passed over",
                        static_cast<int>(kind));
            continue;
        }
        out.push_back(std::move(*row));
    }
    return out;
}

void drop_unknown(auto& table, const std::map<Id32, DmPeer>& peers) {
    std::erase_if(table, [&](const auto& entry) {
        if constexpr (requires { entry.first; })
            return !peers.contains(entry.first);
        else
            return !peers.contains(entry);
    });
}

}  // namespace

vault::RowKey named_row_key(const vault::VaultHandle& v, std::string_view name) {
    return vault::row_key(*v.index_keys, kNamedKind, as_bytes(name));
}

VaultResult<bool> set_message_state(VaultTxn& txn, DmMessageStates& messages, const Id32& own,
                                    const Id32& peer, const ByteArray<32>& message_id,
                                    DeliveryState state) {
    return messages.set_state(txn, peer, own, message_id, state);
}

WriteResult save_dm_config(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableConfig, e.config);
}
WriteResult save_pending_requests(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePendingRequests, e.pending_requests);
}
WriteResult save_requested_links(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableRequestedLinks, e.requested_links);
}
WriteResult save_accepted_requests(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableAcceptedRequests, e.accepted_requests);
}
WriteResult save_withdrawals(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableWithdrawals, e.withdrawals);
}
WriteResult save_sent_hellos(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableSentHellos, e.sent_hellos);
}
WriteResult save_slot_epochs(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableSlotEpochs, e.slot_epochs);
}
WriteResult save_slot_sent(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableSlotSent, e.slot_sent);
}
WriteResult save_pq_pairs(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePq, e.pq_pairs);
}
WriteResult save_pq_asked(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePqAsked, e.pq_asked);
}
WriteResult save_pq_seen(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePqSeen, e.pq_seen);
}
WriteResult save_timers(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTableTimers, e.timers);
}
WriteResult save_peer_bios(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePeerBios, e.peer_bios);
}
WriteResult save_peer_colors(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePeerColors, e.peer_colors);
}
WriteResult save_peer_cards(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePeerCards, e.peer_cards);
}
WriteResult save_peer_avatars(VaultTxn& txn, const DmEngine& e) {
    return put_table(txn, kTablePeerAvatars, e.peer_avatars);
}

WriteResult save_held_row(VaultTxn& txn, const DmEngine& e) {
    std::map<Id32, std::vector<ByteArray<32>>> held;
    for (const auto& [ghost, entries] : e.reset_queue) {
        if (entries.empty()) continue;
        auto& ids = held[ghost];
        for (const auto& entry : entries) ids.push_back(entry.message_id);
    }
    if (held.empty())
        return vault::vault_delete_row(txn, kNamedKind, named_row_key(txn.vault(), kTableHeld));
    return put_table(txn, kTableHeld, held);
}

WriteResult save_peer_row(VaultTxn& txn, const DmPeer& peer) {
    return vault::vault_put_record(txn, kPeerKind, id_row_key(txn.vault(), kPeerKind, peer.ghost),
                                   peer);
}
WriteResult delete_peer_row(VaultTxn& txn, const Id32& ghost) {
    return vault::vault_delete_row(txn, kPeerKind, id_row_key(txn.vault(), kPeerKind, ghost));
}
WriteResult save_pair_row(VaultTxn& txn, const PairState& pair) {
    return vault::vault_put_record(txn, kPairKind, id_row_key(txn.vault(), kPairKind, pair.peer),
                                   pair);
}
WriteResult delete_pair_row(VaultTxn& txn, const Id32& ghost) {
    return vault::vault_delete_row(txn, kPairKind, id_row_key(txn.vault(), kPairKind, ghost));
}
WriteResult save_outbox_item(VaultTxn& txn, const Id32& own, const Id32& peer,
                             const DmOutboxItem& item) {
    return vault::vault_put_record(txn, kOutboxKind,
                                   outbox_row_key(txn.vault(), own, peer, item.seq), item);
}
WriteResult delete_outbox_item(VaultTxn& txn, const Id32& own, const Id32& peer, uint32_t seq) {
    return vault::vault_delete_row(txn, kOutboxKind, outbox_row_key(txn.vault(), own, peer, seq));
}

DmResult<std::optional<PendingRequest>> take_pending_request(VaultTxn& txn, DmEngine& e,
                                                             const Id32& ghost) {
    auto it = e.pending_requests.find(ghost);
    if (it == e.pending_requests.end()) return std::optional<PendingRequest>{};
    PendingRequest taken = it->second;
    e.pending_requests.erase(it);
    e.consent_marks.erase(ghost);  // a mark lives only as long as its request
    if (auto w = save_pending_requests(txn, e); !w) return dm_fail(w.error());
    return std::optional<PendingRequest>(taken);
}

VaultResult<std::vector<DmPeer>> list_peer_records(VaultTxn& txn) {
    return read_rows_forgiving<DmPeer>(txn, kPeerKind, vault::whole_kind_prefix(kPeerKind));
}

DmResult<DmEngine> load_dm_tables(VaultTxn& txn, const Id32& own_ghost,
                                  std::shared_ptr<RandomSource> rng, DmMessageStates& messages) {
    auto run = [&]() -> VaultResult<DmEngine> {
        DmEngine e;
        e.own_ghost = own_ghost;
        e.rng = std::move(rng);

        // 1. Messages held while a session was set up were never sealed: they are undelivered.
        using Held = std::map<Id32, std::vector<ByteArray<32>>>;
        VELMORA_TRY(held, get_table<Held>(txn, kTableHeld));
        if (*held) {
            for (const auto& [ghost, ids] : **held)
                for (const auto& id : ids) {
                    VELMORA_TRY(found, set_message_state(txn, messages, own_ghost, ghost, id,
                                                         DeliveryState::Undelivered));
                    (void)found;  // a message no longer stored is passed over
                }
            VELMORA_TRY_VOID(
                vault::vault_delete_row(txn, kNamedKind, named_row_key(txn.vault(), kTableHeld)));
        }

        // 2, 3. Configuration and peer records.
        VELMORA_TRY_VOID(load_table(txn, kTableConfig, e.config));
        VELMORA_TRY(peers, list_peer_records(txn));
        for (auto& p : *peers) {
            e.step_seq = std::max(e.step_seq, p.seq);
            Id32 key = p.ghost;
            e.peers.insert_or_assign(key, std::move(p));
        }

        // 4. Own contact links (meet codes are never stored).
        VELMORA_TRY(links, read_rows_forgiving<OwnLinkRow>(txn, kLinkKind,
                                                           vault::whole_kind_prefix(kLinkKind)));
        for (auto& link : *links) {
            MeetEntry m;
            m.contact_secret = link.contact_secret;
            m.spent_hashes = std::move(link.spent);
            e.meets.insert_or_assign(derive_link_id(link.contact_secret), std::move(m));
        }

        // 5, 6, 7. Pairs of admitted peers with their outboxes; the hybrid set keeps only them.
        std::set<Id32> pq;
        VELMORA_TRY_VOID(load_table(txn, kTablePq, pq));
        VELMORA_TRY(pair_rows, read_rows_forgiving<PairState>(txn, kPairKind,
                                                              vault::whole_kind_prefix(kPairKind)));
        for (auto& state : *pair_rows) {
            auto peer = e.peers.find(state.peer);
            if (peer == e.peers.end() || !peer->second.pair_secret ||
                (peer->second.admission != DmAdmission::Accepted &&
                 peer->second.admission != DmAdmission::Accepting))
                continue;
            if (!ratchet_state_sound(state.ratchet)) {
                log()->warn("dm: a stored pair breaks the ratchet rules and is passed over");
                continue;
            }
            Id32 ghost = state.peer;
            DmPair pair;
            pair.state = std::move(state);
            prune_receive_digests(pair.state.window);
            pair.classic = !pq.contains(ghost);
            VELMORA_TRY(items, read_rows_forgiving<DmOutboxItem>(
                                   txn, kOutboxKind,
                                   vault::conv_prefix(*txn.vault().index_keys, kOutboxKind,
                                                      wire::ConvDm{ghost}, own_ghost)));
            for (auto& item : *items)
                if (item.flag == 0) pair.outbox.insert_or_assign(item.seq, std::move(item));
            e.pairs.emplace(ghost, std::move(pair));
        }
        for (const auto& ghost : pq)
            if (e.pairs.contains(ghost)) e.pq_pairs.insert(ghost);

        // 8. Slot epochs, converting the older table when the newer one was never written.
        VELMORA_TRY(epochs, get_table<SlotEpochTable>(txn, kTableSlotEpochs));
        if (*epochs) {
            e.slot_epochs = std::move(**epochs);
        } else {
            VELMORA_TRY(old, get_table<SlotEpochV1Table>(txn, kTableSlotEpochsV1));
            if (*old)
                for (const auto& [ghost, epoch] : **old) {
                    auto peer = e.peers.find(ghost);
                    if (peer != e.peers.end())
                        e.slot_epochs.emplace(
                            ghost, SlotEpoch{epoch, peer->second.static_binding.static_key});
                }
        }

        // 9 to 11.
        VELMORA_TRY_VOID(load_table(txn, kTableSlotSent, e.slot_sent));
        VELMORA_TRY_VOID(load_table(txn, kTableWithdrawals, e.withdrawals));
        VELMORA_TRY_VOID(load_table(txn, kTableSentHellos, e.sent_hellos));
        VELMORA_TRY_VOID(load_table(txn, kTablePqAsked, e.pq_asked));
        VELMORA_TRY_VOID(load_table(txn, kTablePqSeen, e.pq_seen));
        VELMORA_TRY(pending, get_table<PendingTable>(txn, kTablePendingRequests));
        if (*pending) {
            e.pending_requests = std::move(**pending);
        } else {
            VELMORA_TRY(old, get_table<PendingV1Table>(txn, kTablePendingRequestsV1));
            if (*old)
                for (const auto& [ghost, r] : **old)
                    e.pending_requests.emplace(
                        ghost, PendingRequest{r.via_handshake, r.received_at, std::nullopt});
        }
        VELMORA_TRY_VOID(load_table(txn, kTableRequestedLinks, e.requested_links));
        VELMORA_TRY_VOID(load_table(txn, kTableAcceptedRequests, e.accepted_requests));
        VELMORA_TRY_VOID(load_table(txn, kTablePeerAvatars, e.peer_avatars));
        VELMORA_TRY_VOID(load_table(txn, kTableTimers, e.timers));
        VELMORA_TRY_VOID(load_table(txn, kTablePeerBios, e.peer_bios));
        VELMORA_TRY_VOID(load_table(txn, kTablePeerColors, e.peer_colors));
        VELMORA_TRY_VOID(load_table(txn, kTablePeerCards, e.peer_cards));

        // 12. Entries of Ghosts the engine has no record of.
        drop_unknown(e.slot_epochs, e.peers);
        drop_unknown(e.slot_sent, e.peers);
        drop_unknown(e.withdrawals, e.peers);
        drop_unknown(e.sent_hellos, e.peers);
        drop_unknown(e.pq_asked, e.peers);
        drop_unknown(e.pq_seen, e.peers);
        return e;
    };
    auto e = run();
    if (!e) return dm_fail(e.error());
    return std::move(*e);
}

}  // namespace velmora::dm
