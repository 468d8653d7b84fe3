// The frames of Bulk streams: blob segments and the group items that travel in bulk (log pages,
// Welcomes, branch proofs, catch-up markers), with the two guards their receivers need: the
// segment range of a file request and the assembly of branch-proof pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/time.h"
#include "wire/frame.h"
#include "wire/group_envelope.h"
#include "wire/invite_frames.h"

namespace velmora::wire {

struct BulkRefItem {
    uint64_t number = 0;
    ByteArray<32> id{};
    VELMORA_RECORD(BulkRefItem, number, id);
};
struct BulkRefEpoch {
    uint64_t epoch = 0;
    ByteArray<32> next{};
    VELMORA_RECORD(BulkRefEpoch, epoch, next);
};
using BulkRef = std::variant<BulkRefItem, BulkRefEpoch>;

struct LogEntry {  // 0
    TwoWay kind;
    uint64_t epoch = 0;
    Bytes entry;
    VELMORA_RECORD(LogEntry, kind, epoch, entry);
};
struct CaughtUp {  // 1
    uint64_t epoch = 0;
    VELMORA_RECORD(CaughtUp, epoch);
};
struct CommitterWelcome {  // 2
    ByteArray<32> joiner{};
    SealedRecord record;
    VELMORA_RECORD(CommitterWelcome, joiner, record);
};
struct BlobIndex {  // 3
    ByteArray<32> blob{};
    Bytes index;
    VELMORA_RECORD(BlobIndex, blob, index);
};
struct BlobSegment {  // 4
    ByteArray<32> blob{};
    uint32_t segment = 0;
    Bytes data;
    VELMORA_RECORD(BlobSegment, blob, segment, data);
};
struct BlobNone {  // 5
    ByteArray<32> blob{};
    VELMORA_RECORD(BlobNone, blob);
};
struct BranchProof {  // 6
    ByteArray<32> digest{};
    uint32_t offset = 0;
    uint32_t total = 0;
    Bytes piece;
    VELMORA_RECORD(BranchProof, digest, offset, total, piece);
};
struct RefList {  // 7
    std::vector<BulkRef> refs;
    VELMORA_RECORD(RefList, refs);
};
struct LogCaughtUp {  // 8
    uint64_t epoch = 0;
    VELMORA_RECORD(LogCaughtUp, epoch);
};
struct CaughtUpTail {  // 9
    uint64_t epoch = 0;
    std::optional<NumberedKey> tail;
    VELMORA_RECORD(CaughtUpTail, epoch, tail);
};

using BulkFrame = OpenEnum<LogEntry, CaughtUp, CommitterWelcome, BlobIndex, BlobSegment, BlobNone,
                           BranchProof, RefList, LogCaughtUp, CaughtUpTail>;

uint8_t bulk_min_revision(std::size_t index) noexcept;

template <>
struct FrameTraits<BulkFrame> {
    static constexpr StreamKind kind = StreamKind::Bulk;
    static uint8_t min_rev(const BulkFrame& f) noexcept { return bulk_min_revision(f.index()); }
};

inline std::expected<Bytes, CodecError> encode_bulk_frame(const BulkFrame& f) {
    return try_encode(f);
}
inline std::expected<BulkFrame, CodecError> decode_bulk_frame(ByteView body) {
    return decode<BulkFrame>(body);
}

// ---- Segment ranges ----

// Segment numbers are below this.
inline constexpr uint32_t kMaxSegments = 8'192;

// Segments [first, end) that a file request may be served: first + count - 1 is computed without
// wrapping, a count of 0 asks for nothing, and the range stops below kMaxSegments. Empty when
// nothing is to be sent.
struct SegmentRange {
    uint32_t first = 0;
    uint32_t end = 0;
    bool empty() const noexcept { return end <= first; }
    friend bool operator==(const SegmentRange&, const SegmentRange&) = default;
};
SegmentRange segment_range(const wire::FileRequest& req) noexcept;

// ---- Branch-proof assembly ----

inline constexpr uint32_t kBranchProofMaxTotal = 8'388'608;
inline constexpr uint32_t kBranchProofMaxPiece = 262'144;
inline constexpr std::size_t kBranchProofAssemblies = 4;
inline constexpr uint64_t kBranchProofMaxAgeSecs = 20;

enum class ProofStep : uint8_t {
    Partial,   // taken; more pieces to come
    Complete,  // the whole proof arrived and its digest matched
    Refused,   // out of order, out of bounds, no room, or a digest mismatch
};

// Assembles branch proofs from their pieces. Every arrival first drops the assemblies that are
// 20 seconds old, so a sender that stops half-way cannot hold a slot for ever; an assembly grows
// only as its pieces arrive, never to the announced total up front.
class BranchProofAssembler {
  public:
    struct Outcome {
        ProofStep step = ProofStep::Refused;
        Bytes proof;  // the whole proof on Complete
    };
    Outcome take(const BranchProof& piece, Instant now);
    std::size_t open_assemblies() const noexcept { return open_.size(); }

  private:
    struct Assembly {
        ByteArray<32> digest{};
        uint32_t total = 0;
        Instant started{};
        Bytes bytes;
    };
    std::vector<Assembly> open_;
};

inline constexpr std::string_view kBranchProofLabel = "velmora/branch-proof/v1";
// BLAKE3 over the label followed by the proof.
ByteArray<32> branch_proof_digest(ByteView proof);

}  // namespace velmora::wire
