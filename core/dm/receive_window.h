// The receive order of a pair: which of the peer's sealed frames have arrived, numbered across
// the peer's sending chains. Each chain's messages continue the numbers where the chain before
// it ended, so a frame's sequence number is its chain's base plus its message number. A number
// is accepted once, and only within 128 of the lowest one not yet arrived; the digests of recent
// frames are kept to recognise repeats, and chain bases that fall wholly behind are forgotten,
// so that a conversation of many short turns never runs into the 64-base bound.
//
// Also the stored state of a pair (its row), of which the window is the tail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/dm/error.h"
#include "core/dm/ratchet.h"

namespace velmora::dm {

inline constexpr uint32_t kWindowAhead = 128;  // accepted: received <= s <= received + 128
inline constexpr uint32_t kDigestsKept = 128;  // digests of the last 128 numbers are kept
inline constexpr std::size_t kMaxChainBases = 64;

struct ChainBase {
    ByteArray<32> ratchet_key{};
    uint32_t base = 0;  // the sequence number of the chain's first message
    VELMORA_RECORD(ChainBase, ratchet_key, base);
};

struct ReceiveWindow {
    uint32_t received = 0;  // every sequence number below it has arrived
    std::vector<ChainBase> chain_bases;
    std::set<uint32_t> early;                     // arrived above `received`
    std::map<ByteArray<32>, uint32_t> seen;       // frame digest -> sequence number
    std::map<ByteArray<32>, uint32_t> delivered;  // digests of delivered messages
    VELMORA_RECORD(ReceiveWindow, received, chain_bases, early, seen, delivered);
};

// The pair row: the peer, its ratchet, the next number this side seals, and the window.
struct PairState {
    Id32 peer;
    RatchetState ratchet;
    uint32_t next_seq = 0;  // 4,294,967,295: exhausted
    ReceiveWindow window;
    VELMORA_RECORD(PairState, peer, ratchet, next_seq, window);
};

// A new pair's state. The initiator passes the responder's first ratchet key: the responder may
// seal before it has received anything, and its first chain's numbers start at 0.
PairState new_pair_session(RatchetState ratchet, const Id32& peer,
                           const std::optional<ByteArray<32>>& first_key);

// Places a sealed frame: its sequence number, or NotAllowed (outside the window, already
// arrived, more than 64 chain bases) or SequenceExhausted (32-bit overflow). A refusal leaves
// the window exactly as it was.
DmResult<uint32_t> receive_window_update(ReceiveWindow& w, const RatchetHeader& h,
                                         const ByteArray<32>& digest);

// Forgets digests of numbers 128 or more below `received` and chain bases whose whole range lies
// below it (the last one is always kept). Run after every acceptance and after loading.
void prune_receive_digests(ReceiveWindow& w);

}  // namespace velmora::dm
