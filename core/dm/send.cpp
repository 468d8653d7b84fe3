#include "core/dm/send.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "core/dm/scope.h"

// g++ 12 takes the move of a frame variant holding a byte list into an action for a read of
// uninitialised storage (the false alarm the frame decoder silences too).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {

namespace {

constexpr std::array<std::size_t, 5> kBuckets{256, 1024, 4096, 16384, 65536};
constexpr std::array<std::size_t, 7> kShortBuckets{64, 128, 256, 1024, 4096, 16384, 65536};
constexpr uint32_t kSeqExhausted = 0xFFFFFFFFu;

auto log() {
    return logger("dm");
}

bool short_link(const DmPair& pair) {
    return pair.transport && pair.transport->revision >= kMinShortRevision;
}

ByteArray<32> message_id_of(const DmEngine& e, const Id32& peer, const vault::MessagePayload& m) {
    return derive_message_id(wire::ConvDm{peer}, e.own_ghost, e.own_ghost, m.nonce);
}

// The frames of the pair that may go out now, the new item included; nothing is marked.
std::vector<uint32_t> due_items(const DmPair& pair, const DmOutboxItem* extra, DmOutputs& out) {
    std::vector<uint32_t> sent;
    if (!pair.transport) return sent;
    auto visit = [&](const DmOutboxItem& item) {
        if (!item.frame) return;
        uint16_t rev = pair.transport->revision;
        if (wire::dm_min_revision(*item.frame) > rev) {
            log()->debug("dm: frame sealed for a newer revision waits in the outbox seq={} wire={}",
                         item.seq, rev);
            return;
        }
        if (pair.sent_on_stream.contains(item.seq)) return;
        out.actions.emplace_back(SendFrameAction{*item.frame, pair.transport->stream_id});
        sent.push_back(item.seq);
    };
    for (const auto& [seq, item] : pair.outbox) {
        if (extra && extra->seq <= seq) break;
        visit(item);
    }
    if (extra) {
        visit(*extra);
        for (auto it = pair.outbox.upper_bound(extra->seq); it != pair.outbox.end(); ++it)
            visit(it->second);
    }
    return sent;
}

// A message to a Ghost whose session is being set up waits in the reset queue until the session
// is installed; the held row lists it so that a restart marks it undelivered.
DmResult<SendResult> hold_message(DmEngine& e, vault::VaultTxn& txn, DmHistory& history,
                                  const Id32& peer, DmPayload payload, uint64_t now) {
    auto rec = e.peers.find(peer);
    if (rec == e.peers.end() || rec->second.admission != DmAdmission::Accepted)
        return dm_fail(DmErrorKind::NoSession);
    const auto& m = std::get<vault::MessagePayload>(payload);
    SendResult result;
    ByteArray<32> id = message_id_of(e, peer, m);
    result.message_id = id;
    auto& queue = e.reset_queue[peer];
    if (std::any_of(queue.begin(), queue.end(),
                    [&](const RequeueEntry& q) { return q.message_id == id; }))
        return result;
    if (auto h = history.deliver(txn, e.own_ghost, peer, m, kOriginSent, now); !h)
        return dm_fail(DmErrorKind::Malformed);
    queue.push_back(RequeueEntry{id, std::move(payload)});
    if (auto w = save_held_row(txn, e); !w) return dm_fail(w.error());
    return result;
}

}  // namespace

DmResult<SecretBytes> encode_dm_payload(const DmPayload& p) {
    auto bytes = try_encode_secure(p);
    if (!bytes) return dm_fail(DmErrorKind::Malformed);
    return std::move(*bytes);
}

std::size_t measure_message_record(const vault::MessagePayload& m) {
    return encoded_size(m);
}

std::size_t padded_length(std::size_t plain, bool short_buckets) {
    auto pick = [plain](const auto& buckets) {
        for (std::size_t b : buckets)
            if (b >= plain) return b;
        return plain;
    };
    return short_buckets ? pick(kShortBuckets) : pick(kBuckets);
}

DmResult<SealedSend> seal_dm_message(const DmEngine& e, const Id32& peer, const DmPayload& payload,
                                     RandomSource& rng) {
    auto rec = e.peers.find(peer);
    auto pair = e.pairs.find(peer);
    if (rec == e.peers.end() || rec->second.admission != DmAdmission::Accepted ||
        !rec->second.pair_secret || pair == e.pairs.end())
        return dm_fail(DmErrorKind::NoSession);
    bool is_short = short_link(pair->second);
    if (const auto* m = std::get_if<vault::MessagePayload>(&payload)) {
        if (m->channel) return dm_fail(DmErrorKind::Malformed);
        if (measure_message_record(*m) > kMaxMessageRecord) return dm_fail(DmErrorKind::TooLarge);
    }
    auto plain = encode_dm_payload(payload);
    if (!plain) return std::unexpected(plain.error());
    std::size_t bucket = padded_length(plain->size(), is_short);
    plain->resize(bucket, 0);
    log()->debug("dm: message sealed bucket={} short={}", bucket, is_short);

    uint32_t seq = pair->second.state.next_seq;
    if (seq == kSeqExhausted) return dm_fail(DmErrorKind::SequenceExhausted);
    SealedSend out{PairState{pair->second.state.peer, pair->second.state.ratchet.clone(), seq + 1,
                             pair->second.state.window},
                   wire::DmFrame{}, seq};
    ByteArray<16> ad = scope16(scope_pair_id(*rec->second.pair_secret));
    auto sealed = ratchet_encrypt(out.state.ratchet, view(*plain), ByteView(ad), rng);
    if (!sealed) return dm_fail(DmErrorKind::TooLarge);
    out.frame = wire::DmFrame{to_sealed_frame(std::move(*sealed))};
    auto size = wire::dm_frame_encoded_size(out.frame);
    if (!size) return dm_fail(DmErrorKind::Malformed);
    if (*size > kMaxDmFrame) return dm_fail(DmErrorKind::TooLarge);
    return out;
}

DmResult<void> dm_send_step(DmEngine& e, vault::VaultTxn& txn, const Id32& peer, SealedSend sent,
                            const std::optional<ByteArray<32>>& message_id,
                            std::optional<DmPayload> payload) {
    DmOutboxItem item{sent.seq, message_id, std::move(sent.frame), 0};
    if (auto w = save_outbox_item(txn, e.own_ghost, peer, item); !w) return dm_fail(w.error());
    if (auto w = save_pair_row(txn, sent.state); !w) return dm_fail(w.error());
    if (!e.pairs.contains(peer)) return dm_fail(DmErrorKind::NoSession);
    struct Staged {
        PairState state;
        DmOutboxItem item;
        std::optional<DmPayload> payload;
    };
    if (!message_id) payload.reset();
    auto staged = std::make_shared<Staged>(
        Staged{std::move(sent.state), std::move(item), std::move(payload)});
    txn.on_commit([&e, peer, staged] {
        auto it = e.pairs.find(peer);
        if (it == e.pairs.end()) return;
        uint32_t seq = staged->item.seq;
        it->second.state = std::move(staged->state);
        it->second.outbox.insert_or_assign(seq, std::move(staged->item));
        if (staged->payload) it->second.kept.insert_or_assign(seq, std::move(*staged->payload));
    });
    return {};
}

void flush_dm_outbox(std::map<Id32, DmPair>& pairs, const Id32& peer, DmOutputs& out) {
    auto it = pairs.find(peer);
    if (it == pairs.end()) return;
    for (uint32_t seq : due_items(it->second, nullptr, out)) it->second.sent_on_stream.insert(seq);
}

DmResult<SendResult> send_dm_message(DmEngine& e, vault::VaultTxn& txn, DmHistory& history,
                                     const Id32& speaker, const Id32& peer, DmPayload payload,
                                     RandomSource& rng, uint64_t now) {
    if (speaker != e.own_ghost) return dm_fail(DmErrorKind::IdentityBinding);
    if (auto t = check_dm_target(e, peer); !t) return std::unexpected(t.error());
    e.now_s = std::max(e.now_s, now);
    if (!e.pairs.contains(peer)) {
        bool setting_up = std::any_of(e.sessions.begin(), e.sessions.end(), [&](const auto& s) {
            return s.second.kind == SessionKind::RatchetedIk && s.second.hello &&
                   s.second.hello->ghost == peer;
        });
        if (setting_up) return hold_message(e, txn, history, peer, std::move(payload), now);
    }
    auto sealed = seal_dm_message(e, peer, payload, rng);
    if (!sealed) return std::unexpected(sealed.error());
    SendResult result;
    const auto& m = std::get<vault::MessagePayload>(payload);
    ByteArray<32> id = message_id_of(e, peer, m);
    result.message_id = id;
    DmPair& pair = e.pairs.at(peer);
    if (outbox_has_message(pair, id)) return result;  // the same message again: nothing sent
    if (auto h = history.deliver(txn, e.own_ghost, peer, m, kOriginSent, now); !h)
        return dm_fail(DmErrorKind::Malformed);
    DmOutboxItem preview{sealed->seq, id, sealed->frame, 0};
    std::vector<uint32_t> due = due_items(pair, &preview, result.outputs);
    if (auto s = dm_send_step(e, txn, peer, std::move(*sealed), id, std::move(payload)); !s)
        return std::unexpected(s.error());
    txn.on_commit([&e, peer, due = std::move(due)] {
        auto it = e.pairs.find(peer);
        if (it != e.pairs.end()) it->second.sent_on_stream.insert(due.begin(), due.end());
    });
    return result;
}

}  // namespace velmora::dm
