#include "core/dm/engine.h"

#include "core/dm/scope.h"

namespace velmora::dm {

namespace {

bool accepted_with_secret(const DmPeer& p) {
    return p.admission == DmAdmission::Accepted && p.pair_secret.has_value();
}

std::optional<ByteArray<16>> pair_scope16(const DmEngine& e, const Id32& ghost) {
    auto it = e.peers.find(ghost);
    if (it == e.peers.end() || !accepted_with_secret(it->second)) return std::nullopt;
    return scope16(scope_pair_id(*it->second.pair_secret));
}

}  // namespace

std::optional<PeerFacts> EngineHelloView::peer(const Id32& ghost) const {
    auto it = e_.peers.find(ghost);
    if (it == e_.peers.end()) return std::nullopt;
    return PeerFacts{it->second.admission, it->second.seq, it->second.static_binding};
}

std::optional<SlotEpochEntry> EngineHelloView::slot_epoch(const Id32& ghost) const {
    auto it = e_.slot_epochs.find(ghost);
    if (it == e_.slot_epochs.end()) return std::nullopt;
    return SlotEpochEntry{it->second.epoch, it->second.static_key};
}

DmResult<void> check_dm_target(const DmEngine& e, const Id32& ghost) {
    return check_dm_target(EngineHelloView(e), ghost);
}

std::optional<PeerAdmissionView> peer_admission(const DmEngine& e, const Id32& ghost) {
    auto it = e.peers.find(ghost);
    if (it == e.peers.end()) return std::nullopt;
    return PeerAdmissionView{it->second.admission, it->second.name};
}

std::optional<uint32_t> conversation_timer(const DmEngine& e, const Id32& ghost) {
    auto it = e.timers.find(ghost);
    if (it == e.timers.end()) return std::nullopt;
    return it->second.seconds;
}

std::optional<ByteArray<16>> pair_scope_for_port(const DmEngine& e, const Id32& ghost) {
    return pair_scope16(e, ghost);
}

bool pair_scope_matches(const DmEngine& e, const Id32& ghost, const ByteArray<16>& scope) {
    auto own = pair_scope16(e, ghost);
    return own && *own == scope;
}

bool has_session_for_scope(const DmEngine& e, const ByteArray<16>& contact_secret) {
    ByteArray<16> link = derive_link_id(contact_secret);
    for (const auto& [id, s] : e.sessions)
        if (s.link_id && *s.link_id == link) return true;
    return false;
}

ByteArray<32> scope_key_for(const std::map<Id32, DmPeer>& peers, const Id32& ghost,
                            const DmStatic& binding) {
    auto it = peers.find(ghost);
    if (it != peers.end() && it->second.pair_secret &&
        it->second.admission != DmAdmission::Accepting) {
        return scope_pair_id(*it->second.pair_secret);
    }
    return derive_ik_scope(binding.static_key);
}

bool outbox_has_message(const DmPair& pair, const ByteArray<32>& message_id) {
    for (const auto& [seq, item] : pair.outbox)
        if (item.message_id && *item.message_id == message_id) return true;
    return false;
}

std::optional<Id32> pair_to_retry_on_link(DmEngine& e, uint64_t stream_id) {
    for (auto& [ghost, pair] : e.pairs) {
        if (!pair.transport || pair.transport->stream_id != stream_id) continue;
        if (pair.retry_count >= kMaxLinkRetries) return std::nullopt;
        bool has_frame = false;
        for (const auto& [seq, item] : pair.outbox) has_frame = has_frame || item.frame.has_value();
        if (!has_frame) return std::nullopt;
        ++pair.retry_count;
        return ghost;
    }
    return std::nullopt;
}

bool may_ask_upgrade(const DmEngine& e, const Id32& ghost, uint16_t revision) {
    if (!e.upgrade_dialing || !e.hybrid_enabled || revision < kMinHybridRevision) return false;
    if (e.pq_pairs.contains(ghost) || !e.pq_seen.contains(ghost)) return false;
    auto peer = e.peers.find(ghost);
    if (peer == e.peers.end() || !accepted_with_secret(peer->second)) return false;
    auto pair = e.pairs.find(ghost);
    if (pair == e.pairs.end() || !pair->second.outbox.empty()) return false;
    auto asked = e.pq_asked.find(ghost);
    if (asked == e.pq_asked.end()) return true;
    uint64_t since = asked->second > e.now_s ? 0 : e.now_s - asked->second;
    return since >= e.reask_interval_s;
}

void mark_upgrade_due(DmEngine& e, const Id32& ghost) {
    if (!e.hybrid_enabled || e.pq_pairs.contains(ghost) || !e.pq_seen.contains(ghost)) return;
    auto pair = e.pairs.find(ghost);
    if (pair == e.pairs.end() || !pair->second.transport) return;
    e.upgrade_due[ghost] = pair->second.transport->stream_id;
}

bool wants_slot_cert(const DmEngine& e, const Id32& ghost, uint16_t revision) {
    if (!e.slot || revision < kMinSlotCertRevision) return false;
    auto sent = e.slot_sent.find(ghost);
    if (sent != e.slot_sent.end() && sent->second == e.slot->epoch) return false;
    if (e.slot->kind == 2) return true;
    if (sent != e.slot_sent.end()) return true;
    auto pair = e.pairs.find(ghost);
    return pair == e.pairs.end() || pair->second.outbox.empty();
}

bool slot_cert_due(const DmEngine& e, const Id32& ghost) {
    if (!e.slot) return false;
    auto sent = e.slot_sent.find(ghost);
    if (sent != e.slot_sent.end() && sent->second == e.slot->epoch) return false;
    auto rec = e.peers.find(ghost);
    return rec != e.peers.end() && accepted_with_secret(rec->second);
}

std::vector<Id32> set_dm_slot(DmEngine& e, std::optional<SlotIdentity> slot) {
    std::map<Id32, uint64_t> stamps = std::move(e.spare_stamps);
    e.spare_stamps.clear();
    std::vector<Id32> out;
    if (e.slot != slot) {
        if (e.slot) e.slot->static_secret.wipe();
        e.slot = std::move(slot);
        e.link_certs.clear();
        return out;
    }
    if (!e.slot) return out;
    for (const auto& [ghost, stream] : stamps) {
        auto pair = e.pairs.find(ghost);
        if (pair != e.pairs.end() && pair->second.transport &&
            pair->second.transport->stream_id == stream)
            out.push_back(ghost);
    }
    return out;
}

std::optional<FoundContact> find_contact_by_static(const DmEngine& e, ByteView static_key) {
    if (static_key.size() != 32) return std::nullopt;
    auto names = [&](const DmStatic& s) {
        return std::equal(s.static_key.begin(), s.static_key.end(), static_key.begin());
    };
    for (const auto& [ghost, peer] : e.peers)
        if (names(peer.static_binding)) return FoundContact{ghost, peer.static_binding};
    for (const auto& [ghost, offer] : e.request_offers)
        if (names(offer)) return FoundContact{ghost, offer};
    return std::nullopt;
}

bool handshake_names_ghost(const DmEngine& e, const DmSession& s, const Id32& ghost) {
    if (s.ghost && *s.ghost == ghost) return true;
    switch (s.kind) {
        case SessionKind::OwnIk:
        case SessionKind::OwnIkSlot:
            return false;  // their Ghost field is the optional one, compared above
        case SessionKind::OwnXxSent: {
            if (!s.remote_static) return false;
            auto found = find_contact_by_static(e, ByteView(*s.remote_static));
            return found && found->ghost == ghost;
        } break;
        case SessionKind::ConsentXx:
        case SessionKind::ConsentIk:
        case SessionKind::RatchetedIk:
        case SessionKind::ContactIk:
            return s.hello && s.hello->ghost == ghost;
        case SessionKind::OwnXx:
        case SessionKind::ResponderXx:
            return false;
    }
    return false;
}

}  // namespace velmora::dm
