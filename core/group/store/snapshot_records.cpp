#include "core/group/store/snapshot_records.h"

#include <limits>

#include "platform/crypto/blake3.h"

namespace velmora::group::store {

namespace {

uint64_t varint_size(uint64_t n) {
    uint64_t size = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++size;
    }
    return size;
}

uint64_t add_sat(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

uint64_t bytes_size(const Bytes& b) {
    return add_sat(varint_size(b.size()), b.size());
}

uint64_t entry_size(const SnapshotEntry& e) {
    uint64_t size = varint_size(e.number) + 1;
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, EntryShort>)
                size += 8;
            else if constexpr (std::is_same_v<V, EntryKeyNumber>)
                size += 32 + varint_size(v.n);
            else
                size += 32;
        },
        e.value);
    return size;
}

}  // namespace

uint64_t branch_proof_size(const BranchProof& p) {
    uint64_t size = 32 + varint_size(p.number) + varint_size(p.body.number);
    size = add_sat(size, bytes_size(p.body.first));
    size = add_sat(size, bytes_size(p.body.second));
    size = add_sat(size, varint_size(p.body.entries.size()));
    for (const auto& e : p.body.entries) size = add_sat(size, entry_size(e));
    if (const auto* blocks = std::get_if<TailBlocks>(&p.body.tail)) {
        size = add_sat(size, 1);
        for (const Bytes* b : {&blocks->a, &blocks->b, &blocks->c})
            size = add_sat(size, bytes_size(*b));
    } else {
        size = add_sat(size, 17);
    }
    size = add_sat(size, varint_size(p.second) + 32 + member_ref_size(p.member));
    size = add_sat(size, varint_size(p.parts.items.size()));
    for (const Bytes& part : p.parts.items) size = add_sat(size, bytes_size(part));
    return size;
}

bool branch_proof_within_limits(const BranchProof& p) {
    if (p.parts.items.size() > kMaxProofParts) return false;
    uint64_t blocks = add_sat(p.body.first.size(), p.body.second.size());
    if (const auto* t = std::get_if<TailBlocks>(&p.body.tail))
        for (const Bytes* b : {&t->a, &t->b, &t->c}) blocks = add_sat(blocks, b->size());
    for (const Bytes& part : p.parts.items) blocks = add_sat(blocks, part.size());
    return blocks <= kMaxProofBytes && branch_proof_size(p) <= kMaxProofBytes;
}

std::optional<ByteArray<32>> branch_proof_digest(const BranchProof& p) {
    if (!branch_proof_within_limits(p)) return std::nullopt;
    Bytes input = to_bytes(as_bytes(kBranchProofLabel));
    append(input, encode(p));
    return crypto::blake3(input);
}

}  // namespace velmora::group::store
