#include "core/dm/receive.h"

#include <algorithm>
#include <memory>

#include "base/log.h"
#include "core/dm/peers.h"
#include "core/dm/scope.h"
#include "platform/crypto/blake3.h"

// g++ 12 takes the move of a frame variant holding a byte list into an action for a read of
// uninitialised storage (the false alarm the frame decoder silences too).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {

namespace {

auto log() {
    return logger("dm");
}

std::optional<Id32> bound_pair(const DmEngine& e, const StreamContext& ctx) {
    for (const auto& [ghost, pair] : e.pairs)
        if (pair.transport && same_stream(pair.transport->context, ctx)) return ghost;
    return std::nullopt;
}

PairState copy_state(const PairState& s) {
    return PairState{s.peer, s.ratchet.clone(), s.next_seq, s.window};
}

// Files the copy: the row now, memory when the transaction commits.
DmResult<void> stage_pair_state(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                                PairState copy) {
    if (auto w = save_pair_row(txn, copy); !w) return dm_fail(w.error());
    auto staged = std::make_shared<PairState>(std::move(copy));
    txn.on_commit([&e, ghost, staged] {
        auto it = e.pairs.find(ghost);
        if (it != e.pairs.end()) it->second.state = std::move(*staged);
    });
    return {};
}

DmResult<void> receive_sealed(DmEngine& e, vault::VaultTxn& txn, DmPorts ports,
                              const StreamContext& ctx, const Id32& ghost,
                              const wire::DmSealed& sealed, uint64_t now, DmOutputs& out) {
    auto pair_it = e.pairs.find(ghost);
    if (pair_it == e.pairs.end()) return dm_fail(DmErrorKind::NoSession);
    const DmPair& pair = pair_it->second;
    ByteArray<32> digest = crypto::blake3(encode(sealed));
    if (pair.state.window.seen.contains(digest)) {
        push_ack(out, ctx.stream_id, pair.state.window.received);
        return {};
    }
    auto rec = e.peers.find(ghost);
    if (rec == e.peers.end() || !rec->second.pair_secret) return dm_fail(DmErrorKind::Blocked);
    PairState copy = copy_state(pair.state);
    ByteArray<16> ad = scope16(scope_pair_id(*rec->second.pair_secret));
    RatchetHeader header{sealed.ratchet_key, sealed.previous_count, sealed.number};
    auto plain =
        ratchet_decrypt(copy.ratchet, header, ByteView(sealed.ciphertext), ByteView(ad), now);
    // A number inside the window whose skipped key has expired can never open: it is consumed.
    bool unopenable = !plain && plain.error() == RatchetError::Duplicate;
    if (!plain && !unopenable) return dm_fail(plain.error());
    if (auto placed = receive_window_update(copy.window, header, digest); !placed)
        return std::unexpected(placed.error());

    std::optional<DmPayload> payload;
    if (plain) {
        auto decoded = decode_payload(view(*plain));
        if (decoded) payload = std::move(*decoded);
    }
    if (!payload) {
        log()->debug("dm: a message could not be opened and is dropped");
    } else if (const auto* m = std::get_if<vault::MessagePayload>(&*payload)) {
        auto delivered = ports.history.deliver(txn, ghost, ghost, *m, kOriginReceived, now);
        if (!delivered) return dm_fail(DmErrorKind::Malformed);
    }
    uint32_t received = copy.window.received;
    if (auto s = stage_pair_state(e, txn, ghost, std::move(copy)); !s) return s;
    push_ack(out, ctx.stream_id, received);
    return complete_acceptance(e, txn, ghost, out);
}

DmResult<void> receive_ack(DmEngine& e, vault::VaultTxn& txn, DmPorts ports, const Id32& ghost,
                           uint32_t acked, DmOutputs& out) {
    auto pair_it = e.pairs.find(ghost);
    if (pair_it == e.pairs.end()) return dm_fail(DmErrorKind::NoSession);
    DmPair& pair = pair_it->second;
    if (acked >= pair.state.next_seq) return dm_fail(DmErrorKind::Malformed);
    // The items present, not every number of the range: an ack may cover billions of numbers.
    std::vector<uint32_t> cleared;
    for (auto it = pair.outbox.begin(); it != pair.outbox.end() && it->first <= acked; ++it) {
        if (auto d = delete_outbox_item(txn, e.own_ghost, ghost, it->first); !d)
            return dm_fail(d.error());
        if (it->second.message_id) {
            auto set = set_message_state(txn, ports.messages, e.own_ghost, ghost,
                                         *it->second.message_id, DeliveryState::Sent);
            if (!set) return dm_fail(set.error());
            out.deliveries.push_back(
                MessageDeliveryEvent{ghost, *it->second.message_id, DeliveryState::Sent});
        }
        cleared.push_back(it->first);
    }
    txn.on_commit([&e, ghost, cleared = std::move(cleared)] {
        auto it = e.pairs.find(ghost);
        if (it == e.pairs.end()) return;
        it->second.retry_count = 0;
        for (uint32_t q : cleared) {
            it->second.outbox.erase(q);
            it->second.kept.erase(q);
            it->second.sent_on_stream.erase(q);
        }
    });
    return {};
}

}  // namespace

bool same_stream(const StreamContext& a, const StreamContext& b) {
    return a.stream_id == b.stream_id && a.remote_node == b.remote_node &&
           a.scope_id == b.scope_id && a.binding == b.binding;
}

ByteArray<32> accepted_tag(const Secret<32>& pair_secret, const StreamContext& ctx) {
    Bytes input(kAcceptedTagLabel.begin(), kAcceptedTagLabel.end());
    input.insert(input.end(), ctx.scope_id.begin(), ctx.scope_id.end());
    input.insert(input.end(), ctx.binding.begin(), ctx.binding.end());
    return crypto::blake3_keyed(pair_secret.array(), ByteView(input));
}

DmResult<void> check_accepted_tag(const Secret<32>& pair_secret, const StreamContext& ctx,
                                  ByteView presented) {
    ByteArray<32> expected = accepted_tag(pair_secret, ctx);
    if (presented.size() != 32 || !ct_equal(presented, ByteView(expected)))
        return dm_fail(DmErrorKind::Handshake);
    return {};
}

DmResult<DmPayload> decode_payload(ByteView plaintext) {
    Reader r(plaintext);
    DmPayload p;
    if (!r.read(p)) return dm_fail(DmErrorKind::Malformed);
    ByteView rest = r.rest();
    if (std::any_of(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; }))
        return dm_fail(DmErrorKind::Malformed);
    if (const auto* m = std::get_if<vault::MessagePayload>(&p)) {
        if (m->channel) return dm_fail(DmErrorKind::Malformed);
        if (measure_message_record(*m) > kMaxMessageRecord) return dm_fail(DmErrorKind::TooLarge);
    }
    return p;
}

void push_ack(DmOutputs& out, uint64_t stream_id, uint32_t count) {
    if (count == 0) return;
    out.actions.emplace_back(SendFrameAction{wire::DmFrame{wire::DmAck{count - 1}}, stream_id});
}

void with_optional_close(DmOutputs& out, std::optional<uint64_t> stream_id) {
    if (stream_id) out.actions.emplace_back(CloseStreamAction{*stream_id});
}

void remember_recent(std::map<ByteArray<32>, uint64_t>& seen, const ByteArray<32>& hash,
                     uint64_t now) {
    if (seen.size() >= kMaxSeenHashes) {
        auto oldest = std::min_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        });
        seen.erase(oldest);
    }
    seen.insert_or_assign(hash, now);
}

DmResult<void> complete_acceptance(DmEngine& e, vault::VaultTxn& txn, const Id32& ghost,
                                   DmOutputs& out) {
    auto rec = e.peers.find(ghost);
    if (rec == e.peers.end()) return dm_fail(DmErrorKind::NoSession);
    if (rec->second.admission != DmAdmission::Accepting) return {};
    rec->second.admission = DmAdmission::Accepted;
    if (auto w = save_peer_row(txn, rec->second); !w) return dm_fail(w.error());
    out.sessions.push_back(peer_session_event(e, ghost, DmAdmission::Accepted));
    return {};
}

DmResult<DmOutputs> receive_dm_frame(DmEngine& e, vault::VaultTxn& txn, DmPorts ports,
                                     const Id32& identity, const StreamContext& ctx,
                                     const wire::DmFrame& frame, uint64_t now) {
    if (identity != e.own_ghost) return dm_fail(DmErrorKind::IdentityBinding);
    e.now_s = std::max(e.now_s, now);
    auto size = wire::dm_frame_encoded_size(frame);
    if (!size) return dm_fail(DmErrorKind::Malformed);
    if (*size > kMaxDmFrame) return dm_fail(DmErrorKind::TooLarge);
    DmOutputs out;

    if (const auto* hs = std::get_if<wire::DmHandshake>(&frame.v)) {
        for (const auto& [ghost, pair] : e.pairs) {
            if (!pair.transport || !same_stream(pair.transport->context, ctx)) continue;
            auto rec = e.peers.find(ghost);
            if (rec == e.peers.end() || rec->second.admission != DmAdmission::Accepting) continue;
            if (!rec->second.pair_secret) return dm_fail(DmErrorKind::NoSession);
            if (auto t = check_accepted_tag(*rec->second.pair_secret, ctx, ByteView(hs->message));
                !t)
                return std::unexpected(t.error());
            Id32 g = ghost;
            if (auto c = complete_acceptance(e, txn, g, out); !c) return std::unexpected(c.error());
            return out;
        }
        // Inbound handshakes that open a session are not taken on this path yet.
        return dm_fail(DmErrorKind::Handshake);
    }
    if (std::get_if<wire::DmWithdrawal>(&frame.v)) {
        with_optional_close(out, ctx.stream_id);
        return out;
    }

    auto ghost = bound_pair(e, ctx);
    if (!ghost) return dm_fail(DmErrorKind::NoSession);
    if (auto t = check_dm_target(e, *ghost); !t) return std::unexpected(t.error());
    if (ctx.bound_ghost && *ctx.bound_ghost != *ghost) return dm_fail(DmErrorKind::IdentityBinding);
    if (const auto* sealed = std::get_if<wire::DmSealed>(&frame.v)) {
        if (auto r = receive_sealed(e, txn, ports, ctx, *ghost, *sealed, now, out); !r)
            return std::unexpected(r.error());
    } else if (const auto* ack = std::get_if<wire::DmAck>(&frame.v)) {
        if (auto r = receive_ack(e, txn, ports, *ghost, ack->through, out); !r)
            return std::unexpected(r.error());
    } else if (const auto* fr = std::get_if<wire::DmFileRequest>(&frame.v)) {
        out.actions.emplace_back(PassedOnAction{*ghost, *fr});
    }
    return out;
}

void close_peer_sessions(DmEngine& e, const Id32& ghost, DmOutputs& out) {
    for (auto it = e.sessions.begin(); it != e.sessions.end();) {
        if (!handshake_names_ghost(e, it->second, ghost)) {
            ++it;
            continue;
        }
        out.actions.emplace_back(CloseStreamAction{it->first});
        it = e.sessions.erase(it);
    }
}

DmOutputs dm_on_link_event(DmEngine& e, const Id32& ghost) {
    DmOutputs out;
    auto rec = e.peers.find(ghost);
    if (rec == e.peers.end()) return out;
    auto pair = e.pairs.find(ghost);
    DmAdmission a = rec->second.admission;
    if (a == DmAdmission::Accepting && pair != e.pairs.end()) return out;
    if (a != DmAdmission::Accepting && a != DmAdmission::Accepted) return out;
    if (!rec->second.pair_secret) return out;
    if (pair != e.pairs.end() && pair->second.transport) {
        flush_dm_outbox(e.pairs, ghost, out);
        mark_upgrade_due(e, ghost);
        return out;
    }
    out.actions.emplace_back(
        WatchScopeAction{ghost, scope16(scope_pair_id(*rec->second.pair_secret))});
    return out;
}

void on_stream_closed(DmEngine& e, uint64_t stream_id) {
    e.sessions.erase(stream_id);
    for (auto it = e.binding_records.begin(); it != e.binding_records.end();) {
        it->second.streams.erase(stream_id);
        it = it->second.streams.empty() ? e.binding_records.erase(it) : std::next(it);
    }
    for (auto& [ghost, pair] : e.pairs)
        if (pair.transport && pair.transport->stream_id == stream_id) {
            pair.transport.reset();
            pair.sent_on_stream.clear();
        }
}

bool set_cooled_off(DmEngine& e, const Id32& ghost, bool member) {
    if (!member) {
        e.cool_off.erase(ghost);
        return false;
    }
    return !e.cool_off.insert(ghost).second;
}

}  // namespace velmora::dm
