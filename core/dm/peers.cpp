#include "core/dm/peers.h"

#include "base/log.h"
#include "core/content/text_rules.h"
#include "core/dm/receive.h"
#include "core/dm/tables.h"

namespace velmora::dm {

namespace {

// Runs the writer when `changed`; its failure becomes the step's.
DmResult<void> write_if(bool changed,
                        vault::VaultResult<void> (*writer)(vault::VaultTxn&, const DmEngine&),
                        vault::VaultTxn& txn, const DmEngine& e) {
    if (!changed) return {};
    if (auto w = writer(txn, e); !w) return dm_fail(w.error());
    return {};
}

// The hello's name by the short-text rule; none when absent or blank.
std::optional<std::string> cleaned_name(const Hello& hello) {
    if (!hello.name) return std::nullopt;
    return content::clean_short_text(*hello.name);
}

std::optional<SlotEpoch> vouched_by(const Hello& hello) {
    if (!hello.slot_cert) return std::nullopt;
    return SlotEpoch{hello.slot_cert->epoch, hello.slot_cert->static_key};
}

DmResult<void> check_slot(const DmEngine& e, const Hello& hello) {
    if (!hello.slot_cert) return {};
    auto epoch = check_hello_slot(EngineHelloView(e), hello);
    if (!epoch) return std::unexpected(epoch.error());
    return {};
}

}  // namespace

DmResult<void> update_peer_record(DmEngine& e, vault::VaultTxn& txn, const Hello& hello,
                                  DmAdmission admission, std::optional<Secret<32>> pair_secret) {
    if (auto r = check_slot(e, hello); !r) return r;
    auto stored = e.peers.find(hello.ghost);
    const DmPeer* old = stored == e.peers.end() ? nullptr : &stored->second;
    DmPeer rec;
    rec.name = cleaned_name(hello);
    if (!rec.name && old) rec.name = old->name;
    rec.ghost = hello.ghost;
    rec.static_binding = hello.static_binding;
    rec.admission = admission;
    rec.seq = admission == DmAdmission::Declined ? e.step_seq : (old ? old->seq : 0);
    rec.pair_secret = std::move(pair_secret);
    rec.flags = old ? old->flags : 0;
    if (auto w = save_peer_row(txn, rec); !w) return dm_fail(w.error());
    e.peers.insert_or_assign(hello.ghost, std::move(rec));  // the old secret is wiped with it
    return note_slot_cert(e, txn, hello.ghost, vouched_by(hello));
}

DmResult<void> refresh_peer_from_hello(DmEngine& e, vault::VaultTxn& txn, const Hello& hello) {
    auto stored = e.peers.find(hello.ghost);
    if (stored == e.peers.end()) return dm_fail(DmErrorKind::NoSession);
    if (auto r = check_slot(e, hello); !r) return r;
    DmPeer& rec = stored->second;
    bool changed = false;
    if (auto name = cleaned_name(hello); name && name != rec.name) {
        rec.name = std::move(name);
        changed = true;
    }
    if (!(hello.static_binding == rec.static_binding)) {
        rec.static_binding = hello.static_binding;
        changed = true;
    }
    if (changed) {
        if (auto w = save_peer_row(txn, rec); !w) return dm_fail(w.error());
    }
    if (!hello.slot_cert) return {};
    return note_slot_cert(e, txn, hello.ghost, vouched_by(hello));
}

DmResult<void> forget_peer_state(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost) {
    if (auto r = write_if(e.slot_epochs.erase(ghost) > 0, save_slot_epochs, txn, e); !r) return r;
    if (auto r = write_if(e.slot_sent.erase(ghost) > 0, save_slot_sent, txn, e); !r) return r;
    e.upgrade_due.erase(ghost);
    e.upgrade_dials.erase(ghost);
    if (auto r = write_if(e.reset_queue.erase(ghost) > 0, save_held_row, txn, e); !r) return r;
    e.upgrade_deferred.erase(ghost);
    if (auto r = write_if(e.pq_seen.erase(ghost) > 0, save_pq_seen, txn, e); !r) return r;
    return write_if(e.pq_asked.erase(ghost) > 0, save_pq_asked, txn, e);
}

DmResult<void> forget_request(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                              DmOutputs& out) {
    auto rec = e.peers.find(ghost);
    bool pending_mine = rec != e.peers.end() && rec->second.admission == DmAdmission::PendingMine;
    close_peer_sessions(e, ghost, out);
    e.request_offers.erase(ghost);
    e.consent_marks.erase(ghost);
    if (auto r = write_if(e.pending_requests.erase(ghost) > 0, save_pending_requests, txn, e); !r)
        return r;
    if (auto r = write_if(e.accepted_requests.erase(ghost) > 0, save_accepted_requests, txn, e); !r)
        return r;
    if (!pending_mine) return {};
    if (auto d = delete_peer_row(txn, ghost); !d) return dm_fail(d.error());
    e.peers.erase(ghost);
    if (auto r = forget_peer_state(e, txn, ghost); !r) return r;
    out.sessions.push_back(DmSessionEvent{ghost, std::nullopt, DmAdmission::Requested, 0, true});
    return {};
}

DmResult<void> note_slot_cert(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                              const std::optional<SlotEpoch>& vouched) {
    if (!vouched) return write_if(e.slot_epochs.erase(ghost) > 0, save_slot_epochs, txn, e);
    auto it = e.slot_epochs.find(ghost);
    if (it != e.slot_epochs.end() && it->second == *vouched) return {};
    logger("dm")->debug("dm: a slot cert vouched for a contact's static epoch={}", vouched->epoch);
    e.slot_epochs.insert_or_assign(ghost, *vouched);
    return write_if(true, save_slot_epochs, txn, e);
}

DmResult<void> store_peer_picture(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                                  const std::optional<wire::BlobRef>& picture) {
    if (!picture) return write_if(e.peer_avatars.erase(ghost) > 0, save_peer_avatars, txn, e);
    auto it = e.peer_avatars.find(ghost);
    if (it != e.peer_avatars.end() && it->second == *picture) return {};
    e.peer_avatars.insert_or_assign(ghost, *picture);
    return write_if(true, save_peer_avatars, txn, e);
}

DmSessionEvent peer_session_event(const DmEngine& e, const Id32& ghost, DmAdmission admission) {
    DmSessionEvent ev{ghost, std::nullopt, admission, 0, false};
    if (auto rec = e.peers.find(ghost); rec != e.peers.end()) ev.name = rec->second.name;
    if (auto pair = e.pairs.find(ghost); pair != e.pairs.end())
        ev.outbox = static_cast<uint32_t>(pair->second.outbox.size());
    return ev;
}

}  // namespace velmora::dm
