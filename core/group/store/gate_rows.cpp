#include "core/group/store/gate_rows.h"

#include "core/vault/typed.h"

namespace velmora {

bool Codec<group::store::StoredDuration>::read(Reader& r, group::store::StoredDuration& out) {
    uint64_t seconds = 0, nanos = 0;
    if (!r.varint<64>(seconds) || !r.varint<32>(nanos)) return false;
    constexpr uint64_t kNanosPerSecond = 1'000'000'000;
    const uint64_t carry = nanos / kNanosPerSecond;
    if (seconds > UINT64_MAX - carry) return r.fail(CodecError::UnknownVariant);
    out.seconds = seconds + carry;
    out.nanos = static_cast<uint32_t>(nanos % kNanosPerSecond);
    return true;
}

}  // namespace velmora

namespace velmora::group::store {

namespace {
std::size_t varint_size(uint64_t n) {
    std::size_t size = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++size;
    }
    return size;
}
}  // namespace

std::size_t member_ref_size(const MemberRef& ref) {
    return varint_size(ref.tag) + varint_size(ref.index) + ref.key.size();
}

vault::RowKey commit_candidate_key(const vault::VaultHandle& v, const Id32& group, uint64_t epoch,
                                   const Id32& id) {
    return vault::candidate_row_key(*v.index_keys, group, epoch, id);
}

vault::VaultResult<void> put_commit_candidate(vault::VaultTxn& txn, const CommitCandidate& c,
                                              const Id32& group) {
    return vault::vault_put_record(
        txn, vault::RowKind::GateCandidates,
        commit_candidate_key(txn.vault(), group, c.head.epoch, c.head.id), c);
}

}  // namespace velmora::group::store
