#include "wire/bulk_frames.h"

#include <algorithm>
#include <string_view>

#include "platform/crypto/blake3.h"

namespace velmora::wire {

SegmentRange segment_range(const wire::FileRequest& req) noexcept {
    if (req.count == 0 || req.first >= kMaxSegments) return {req.first, req.first};
    const uint64_t end = uint64_t{req.first} + uint64_t{req.count};  // last + 1, no wrap
    return {req.first, static_cast<uint32_t>(std::min<uint64_t>(end, kMaxSegments))};
}

ByteArray<32> branch_proof_digest(ByteView proof) {
    crypto::Blake3 h;
    h.update(as_bytes(kBranchProofLabel));
    h.update(proof);
    return h.finalize();
}

BranchProofAssembler::Outcome BranchProofAssembler::take(const BranchProof& p, Instant now) {
    std::erase_if(open_, [&](const Assembly& a) {
        return saturating_sub(now, a.started) >= Duration::from_secs(kBranchProofMaxAgeSecs);
    });
    const Outcome refused{ProofStep::Refused, {}};
    const uint64_t end = uint64_t{p.offset} + p.piece.size();
    if (p.total == 0 || p.total > kBranchProofMaxTotal || p.piece.empty() ||
        p.piece.size() > kBranchProofMaxPiece || end > p.total)
        return refused;

    auto it = std::ranges::find_if(open_, [&](const Assembly& a) { return a.digest == p.digest; });
    if (p.offset == 0) {
        if (it != open_.end()) open_.erase(it);  // a restart replaces the old attempt
        if (open_.size() >= kBranchProofAssemblies) return refused;
        open_.push_back(Assembly{p.digest, p.total, now, {}});
        it = open_.end() - 1;
    } else if (it == open_.end() || it->total != p.total || it->bytes.size() != p.offset) {
        if (it != open_.end()) open_.erase(it);
        return refused;
    }
    it->bytes.insert(it->bytes.end(), p.piece.begin(), p.piece.end());
    if (it->bytes.size() < it->total) return {ProofStep::Partial, {}};

    Assembly done = std::move(*it);
    open_.erase(it);
    if (branch_proof_digest(done.bytes) != done.digest) return refused;
    return {ProofStep::Complete, std::move(done.bytes)};
}

}  // namespace velmora::wire
