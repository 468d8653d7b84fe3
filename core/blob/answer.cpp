#include "core/blob/answer.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "core/vault/keys.h"
#include "core/vault/typed.h"

namespace velmora::blob {
namespace {

constexpr std::array<uint64_t, 11> kPaddedSizes{432,   1200,   4272,   8245,   16565,  32822,
                                                65717, 131126, 262198, 524288, 1048576};

uint64_t pad(uint64_t x) {
    for (uint64_t p : kPaddedSizes) {
        if (p >= x) return p;
    }
    return x;
}

uint64_t prefix(uint64_t n) {
    return n < 64 ? 1 : n < 16384 ? 2 : 4;
}

uint64_t leb_len(uint64_t n) {
    uint64_t k = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++k;
    }
    return k;
}

bool in_members(const GroupLink& g, const Id32& key) {
    return std::find(g.members.begin(), g.members.end(), key) != g.members.end();
}

}  // namespace

Duration serve_budget(uint64_t size, uint32_t first, uint32_t count, bool want_index,
                      std::size_t index_len) {
    uint64_t s = 0;
    for (uint64_t f = first; f < uint64_t{first} + count; ++f) {
        const uint64_t start = f * kSegmentPlainBytes;
        const uint64_t rem = start > size ? 0 : size - start;
        const uint64_t v = rem < 112 ? 1 : rem < 16368 ? 2 : 3;
        const uint64_t m = std::min<uint64_t>(rem, kSegmentPlainBytes) + v + 51;
        s += pad(m) + prefix(pad(m));
    }
    uint64_t k = 0;
    if (want_index) {
        const uint64_t i = index_len + 33 + leb_len(index_len);
        k = pad(i) + prefix(pad(i));
    }
    return Instant::from_millis(60000 + (s + k) / 16);
}

bool blob_access_allowed(const RequestLink& link, const ClaimHolder& scope, const Id32& key,
                         const ChannelPolicy& policy) {
    if (const auto* pair = std::get_if<PairLink>(&link.kind)) {
        const auto* p = std::get_if<HolderPair>(&scope);
        if (p == nullptr) return false;
        const bool same =
            (p->a == pair->a && p->b == pair->b) || (p->a == pair->b && p->b == pair->a);
        return same && (key == pair->a || key == pair->b);
    }
    const auto& group = std::get<GroupLink>(link.kind);
    if (std::holds_alternative<HolderSingle>(scope)) return in_members(group, key);
    const auto* numbered = std::get_if<HolderNumbered>(&scope);
    if (numbered == nullptr || !in_members(group, key)) return false;
    if (std::find(group.channels.begin(), group.channels.end(), numbered->number) ==
        group.channels.end()) {
        return false;
    }
    uint16_t role = 0;
    for (const auto& [member, code] : group.roles) {
        if (member == key) {
            role = code;
            break;
        }
    }
    return policy.channel_readable(numbered->number, role, key);
}

std::expected<BlobAnswer, BlobError> answer_blob_request(
    const vault::VaultHandle& v, const RequestLink& link, const ByteArray<16>& request_id,
    const BlobRequest& request, const Requester& requester, const ChannelPolicy& policy,
    const ClaimCheck& claims) {
    if (requester.tag != 0) return blob_fail(berr::Unavailable{});
    auto stored = vault::read_typed_row_alone<BlobRow>(
        v, vault::RowKind::Blobs,
        vault::row_key(*v.index_keys, vault::RowKind::Blobs, request.blob.view()));
    if (!stored) return blob_fail(berr::Vault{stored.error()});

    const bool known = stored->has_value();
    bool allowed = false;
    if (known) {
        const BlobRow& row = **stored;
        std::optional<ClaimHolder> scope;
        if (row.origin) {
            const Id32& group = row.origin->group;
            const auto* single = std::get_if<HolderSingle>(&link.scope);
            const auto* numbered = std::get_if<HolderNumbered>(&link.scope);
            if ((single != nullptr && single->id == group) ||
                (numbered != nullptr && numbered->id == group)) {
                scope = HolderNumbered{group, row.origin->channel};
            }
        } else {
            scope = link.scope;
        }
        if (scope && blob_access_allowed(link, *scope, link.far_key, policy)) {
            auto claim = claims.claim_allows(row, link.scope);
            if (!claim) return blob_fail(berr::Vault{claim.error()});
            allowed = *claim;
        }
        BlobRef ref;
        ref.id = request.blob;
        ref.size = row.size;
        ref.origin = row.origin;
        const uint64_t end = uint64_t{request.first} + request.count;
        const uint64_t n = row.size == 0 ? 1
                                         : row.size / kSegmentPlainBytes +
                                               (row.size % kSegmentPlainBytes != 0 ? 1 : 0);
        const bool in_range = end <= UINT32_MAX && (n > UINT32_MAX || end <= n);
        if (allowed && row.claim_count != 0 &&
            verify_blob_index(request.blob, row.size, row.index, ref) && in_range) {
            BlobServeJob job;
            job.index = row.index;
            job.present = row.present;
            job.budget = serve_budget(row.size, request.first, request.count, request.want_index,
                                      row.index.size());
            job.wanted = std::make_shared<std::atomic<bool>>(true);
            job.peer = requester.ghost;
            job.request_id = request_id;
            job.size = row.size;
            job.blob = request.blob;
            job.first = request.first;
            job.count = request.count;
            job.want_index = request.want_index;
            return BlobAnswer(std::move(job));
        }
    }
    static const auto log = logger("blob");
    log->debug("file request answered with none blob={} peer={} known={} allowed={}",
               blob_id_text(request.blob), blob_id_text(requester.ghost), known, allowed);
    return BlobAnswer(
        AbsentAnswer{requester, request_id, wire::BlobNone{ByteArray<32>(request.blob)}});
}

}  // namespace velmora::blob
