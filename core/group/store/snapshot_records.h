// Records stored whole and also handed between members: the public snapshot of a group at an
// epoch, the branch proof naming the winning branch after a fork, and the intent marks. A branch
// proof's size is known before it is built, so an oversize proof is refused without encoding it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/store/gate_rows.h"

namespace velmora::group::store {

inline constexpr std::string_view kBranchProofLabel = "velmora/branch-proof/v1";
inline constexpr std::size_t kMaxProofParts = 256;
// Both the byte strings of a proof together and its whole encoding.
inline constexpr uint64_t kMaxProofBytes = 8 * 1024 * 1024;

struct EntryShort {  // 0
    ByteArray<8> value{};
    VELMORA_RECORD(EntryShort, value);
};
struct EntryKeyA {  // 1
    ByteArray<32> key{};
    VELMORA_RECORD(EntryKeyA, key);
};
struct EntryKeyB {  // 2
    ByteArray<32> key{};
    VELMORA_RECORD(EntryKeyB, key);
};
struct EntryKeyNumber {  // 3
    ByteArray<32> key{};
    uint64_t n = 0;
    VELMORA_RECORD(EntryKeyNumber, key, n);
};
using SnapshotEntryValue = std::variant<EntryShort, EntryKeyA, EntryKeyB, EntryKeyNumber>;

struct SnapshotEntry {
    uint64_t number = 0;
    SnapshotEntryValue value;
    VELMORA_RECORD(SnapshotEntry, number, value);
};

struct TailId {  // 0
    ByteArray<16> id{};
    VELMORA_RECORD(TailId, id);
};
struct TailBlocks {  // 1
    Bytes a;
    Bytes b;
    Bytes c;
    VELMORA_RECORD(TailBlocks, a, b, c);
};
using SnapshotTail = std::variant<TailId, TailBlocks>;

struct SnapshotBody {
    uint64_t number = 0;
    Bytes first;
    Bytes second;
    std::vector<SnapshotEntry> entries;
    SnapshotTail tail;
    VELMORA_RECORD(SnapshotBody, number, first, second, entries, tail);
};

struct PublicSnapshot {
    uint64_t number = 0;
    SnapshotBody body;
    VELMORA_RECORD(PublicSnapshot, number, body);
};

// At most 256 byte strings; a longer list fails the decode.
struct ProofParts {
    std::vector<Bytes> items;
    friend bool operator==(const ProofParts&, const ProofParts&) = default;
};

struct BranchProof {
    Id32 id;
    uint64_t number = 0;
    SnapshotBody body;
    uint64_t second = 0;
    ByteArray<32> key{};
    MemberRef member;
    ProofParts parts;
    VELMORA_RECORD(BranchProof, id, number, body, second, key, member, parts);
};

// The encoded length, counted field by field.
uint64_t branch_proof_size(const BranchProof& proof);
// At most 256 parts, at most 8 MiB of byte strings (summed saturating), at most 8 MiB encoded.
bool branch_proof_within_limits(const BranchProof& proof);
// BLAKE3 of the label and the encoded proof; none for a proof outside the limits.
std::optional<ByteArray<32>> branch_proof_digest(const BranchProof& proof);

struct MarkPlain0 {
    VELMORA_RECORD(MarkPlain0);
};
struct MarkNumbered {  // 1
    std::optional<uint32_t> a;
    uint32_t b = 0;
    VELMORA_RECORD(MarkNumbered, a, b);
};
struct MarkPlain2 {
    VELMORA_RECORD(MarkPlain2);
};
struct MarkPlain3 {
    VELMORA_RECORD(MarkPlain3);
};
struct MarkPlain4 {
    VELMORA_RECORD(MarkPlain4);
};
using MarkKind = std::variant<MarkPlain0, MarkNumbered, MarkPlain2, MarkPlain3, MarkPlain4>;

struct IntentMark {
    Id32 intent;
    MarkKind mark;
    uint64_t number = 0;
    ByteArray<32> key{};
    uint64_t second = 0;
    VELMORA_RECORD(IntentMark, intent, mark, number, key, second);
};

}  // namespace velmora::group::store

template <>
struct velmora::Codec<velmora::group::store::ProofParts> {
    template <class W>
    static void write(W& w, const velmora::group::store::ProofParts& p) {
        w.write(p.items);
    }
    static bool read(Reader& r, velmora::group::store::ProofParts& out) {
        uint64_t n = 0;
        if (!r.varint<64>(n)) return false;
        if (n > velmora::group::store::kMaxProofParts) return r.fail(CodecError::UnknownVariant);
        return read_items(r, n, out.items);
    }
};
