#include "core/dm/receive_window.h"

#include <algorithm>

namespace velmora::dm {

PairState new_pair_session(RatchetState ratchet, const Id32& peer,
                           const std::optional<ByteArray<32>>& first_key) {
    PairState p;
    p.peer = peer;
    p.ratchet = std::move(ratchet);
    if (first_key) p.window.chain_bases.push_back(ChainBase{*first_key, 0});
    return p;
}

DmResult<uint32_t> receive_window_update(ReceiveWindow& window, const RatchetHeader& h,
                                         const ByteArray<32>& digest) {
    ReceiveWindow w = window;  // kept only when the frame is accepted
    auto known = std::find_if(w.chain_bases.begin(), w.chain_bases.end(),
                              [&](const ChainBase& c) { return c.ratchet_key == h.ratchet_key; });
    uint64_t base = 0;
    if (known != w.chain_bases.end()) {
        base = known->base;
    } else {
        if (!w.chain_bases.empty()) base = uint64_t{w.chain_bases.back().base} + h.prev_chain_len;
        if (base > UINT32_MAX) return dm_fail(DmErrorKind::SequenceExhausted);
        w.chain_bases.push_back(ChainBase{h.ratchet_key, static_cast<uint32_t>(base)});
    }
    uint64_t s = base + h.message_number;
    if (s > UINT32_MAX) return dm_fail(DmErrorKind::SequenceExhausted);
    if (s < w.received || s - w.received > kWindowAhead) return dm_fail(DmErrorKind::NotAllowed);
    if (!w.early.insert(static_cast<uint32_t>(s)).second) return dm_fail(DmErrorKind::NotAllowed);
    while (w.early.erase(w.received) != 0) {
        if (w.received == UINT32_MAX) return dm_fail(DmErrorKind::SequenceExhausted);
        ++w.received;
    }
    w.seen[digest] = static_cast<uint32_t>(s);
    prune_receive_digests(w);
    if (w.chain_bases.size() > kMaxChainBases) return dm_fail(DmErrorKind::NotAllowed);
    window = std::move(w);
    return static_cast<uint32_t>(s);
}

void prune_receive_digests(ReceiveWindow& w) {
    if (w.received >= kDigestsKept) {
        const uint32_t limit = w.received - kDigestsKept;
        std::erase_if(w.seen, [&](const auto& e) { return e.second <= limit; });
        std::erase_if(w.delivered, [&](const auto& e) { return e.second <= limit; });
    }
    if (w.chain_bases.size() < 2) return;
    std::vector<ChainBase> kept;
    kept.reserve(w.chain_bases.size());
    for (std::size_t i = 0; i < w.chain_bases.size(); ++i) {
        bool last = i + 1 == w.chain_bases.size();
        if (last || w.chain_bases[i + 1].base > w.received) kept.push_back(w.chain_bases[i]);
    }
    w.chain_bases = std::move(kept);
}

}  // namespace velmora::dm
