#include "core/blob/rows.h"

#include <algorithm>
#include <string_view>

#include "base/try.h"
#include "core/vault/keys.h"
#include "core/vault/typed.h"
#include "core/vault/walk.h"

namespace velmora::blob {
namespace {

using vault::RowKind;
using vault::VaultResult;
using vault::VaultTxn;

constexpr std::string_view kServedLabel = "storage/served/v1";

vault::RowKey id_key(VaultTxn& txn, RowKind kind, const Id32& blob) {
    return vault::row_key(*txn.vault().index_keys, kind, blob.view());
}

vault::RowKey served_key(VaultTxn& txn, const Id32& blob) {
    Bytes id = to_bytes(kServedLabel);
    append(id, blob.view());
    return vault::row_key(*txn.vault().index_keys, RowKind::Settings, id);
}

// The id a row names itself by: its origin's id when it has one, else its content id.
Id32 own_id(const BlobRow& row) {
    if (row.origin) {
        const auto& o = *row.origin;
        return blob_ref_id(o.group, o.channel, o.size, o.content_hash);
    }
    return blob_id(row.size, row.index);
}

BlobRef ref_of_row(const BlobRow& row) {
    BlobRef r;
    r.id = own_id(row);
    r.size = row.size;
    r.origin = row.origin;
    return r;
}

VaultResult<std::optional<BlobClaimList>> read_claim_list(VaultTxn& txn, const Id32& blob) {
    VELMORA_TRY(list, vault::vault_get_record<BlobClaimList>(
                          txn, RowKind::BlobClaims, id_key(txn, RowKind::BlobClaims, blob)));
    if (*list && (*list)->holders.size() > kMaxClaimList) return vault::corrupt();
    return std::move(*list);
}

}  // namespace

void set_segment_bit(Bytes& present, uint32_t i) {
    const std::size_t at = i / 8;
    if (present.size() <= at) present.resize(at + 1, 0);
    present[at] = static_cast<uint8_t>(present[at] | (1u << (i % 8)));
}

void clear_segment_bit(Bytes& present, uint32_t i) {
    const std::size_t at = i / 8;
    if (at < present.size()) present[at] = static_cast<uint8_t>(present[at] & ~(1u << (i % 8)));
}

bool segment_bit(ByteView present, uint32_t i) noexcept {
    const std::size_t at = i / 8;
    return at < present.size() && (present[at] >> (i % 8) & 1) != 0;
}

uint64_t held_sealed_bytes(uint64_t size, ByteView present) noexcept {
    const uint32_t n = segment_count(size);
    const uint32_t covered =
        static_cast<uint32_t>(std::min<uint64_t>(n, static_cast<uint64_t>(present.size()) * 8));
    uint64_t held = 0;
    for (uint32_t i = 0; i < covered; ++i) {
        if (segment_bit(present, i)) held += segment_plain_len(size, i) + kTagBytes;
    }
    return held;
}

VaultResult<std::optional<BlobRow>> read_blob_row(VaultTxn& txn, const Id32& blob) {
    return vault::vault_get_record<BlobRow>(txn, RowKind::Blobs, id_key(txn, RowKind::Blobs, blob));
}

VaultResult<void> write_blob_row(VaultTxn& txn, const Id32& blob, const BlobRow& row) {
    return vault::vault_put_record(txn, RowKind::Blobs, id_key(txn, RowKind::Blobs, blob), row);
}

VaultResult<void> store_blob_row(VaultTxn& txn, const BlobRef& ref, ByteView index) {
    if (!verify_blob_index(ref.id, ref.size, index, ref)) return vault::corrupt();
    VELMORA_TRY(stored, read_blob_row(txn, ref.id));
    BlobRow row;
    if (*stored) {
        row = std::move(**stored);
    } else {
        row.size = ref.size;
        row.origin = ref.origin;
    }
    row.index = to_bytes(index);
    const uint32_t n = segment_count(ref.size);
    for (uint32_t i = 0; i < n; ++i) set_segment_bit(row.present, i);
    return write_blob_row(txn, ref.id, row);
}

VaultResult<void> record_blob_index(VaultTxn& txn, const BlobRef& ref, ByteView index) {
    if (!verify_blob_index(ref.id, ref.size, index, ref)) return vault::corrupt();
    VELMORA_TRY(stored, read_blob_row(txn, ref.id));
    BlobRow row;
    if (*stored) {
        row = std::move(**stored);
        if (row.size != ref.size) return vault::corrupt();
    } else {
        row.size = ref.size;
        row.origin = ref.origin;
    }
    row.index = to_bytes(index);
    return write_blob_row(txn, ref.id, row);
}

VaultResult<void> record_received_segment(VaultTxn& txn, BlobStore& store, const Id32& blob,
                                          uint32_t i, ByteView sealed) {
    VELMORA_TRY(stored, read_blob_row(txn, blob));
    if (!*stored) return vault::corrupt();
    BlobRow row = std::move(**stored);
    if (i >= segment_count(row.size) ||
        sealed.size() != segment_plain_len(row.size, i) + kTagBytes ||
        !segment_matches_index(row.index, i, sealed)) {
        return vault::corrupt();
    }
    VELMORA_TRY_VOID(store.file_blob_segment(blob, i, sealed));
    set_segment_bit(row.present, i);
    return write_blob_row(txn, blob, row);
}

VaultResult<void> commit_blob_txn(BlobStore& store, VaultTxn txn) {
    VELMORA_TRY_VOID(store.sync_written_files());
    return vault::vault_commit(std::move(txn));
}

VaultResult<void> clear_segment_presence(VaultTxn& txn, const Id32& blob, uint32_t i) {
    VELMORA_TRY(stored, read_blob_row(txn, blob));
    if (!*stored || !segment_bit((*stored)->present, i)) return {};
    clear_segment_bit((*stored)->present, i);
    return write_blob_row(txn, blob, **stored);
}

VaultResult<void> claim_blob_reference(VaultTxn& txn, const BlobRef& ref,
                                       const ClaimHolder& holder) {
    // A reference that cannot name the stored blob claims nothing.
    if (ref.size > kMaxBlobBytes || !blob_ref_consistent(ref)) return vault::corrupt();
    VELMORA_TRY(stored, read_blob_row(txn, ref.id));
    BlobRow row;
    if (*stored) {
        row = std::move(**stored);
        if (row.size != ref.size) return vault::corrupt();
    } else {
        row.size = ref.size;
        row.origin = ref.origin;
    }

    VELMORA_TRY(list, read_claim_list(txn, ref.id));
    BlobClaimList claims;
    if (*list) {
        claims = std::move(**list);
    } else {
        for (const auto& e : row.claims) {
            if (claims.holders.size() < kMaxClaimList) claims.holders.push_back(e.holder);
        }
    }
    if (std::find(claims.holders.begin(), claims.holders.end(), holder) == claims.holders.end() &&
        claims.holders.size() < kMaxClaimList) {
        claims.holders.push_back(holder);
    }
    VELMORA_TRY_VOID(vault::vault_put_record(txn, RowKind::BlobClaims,
                                             id_key(txn, RowKind::BlobClaims, ref.id), claims));

    auto entry = std::find_if(row.claims.begin(), row.claims.end(),
                              [&](const ClaimEntry& e) { return e.holder == holder; });
    if (entry != row.claims.end()) {
        if (entry->count == UINT32_MAX) return vault::unwritable();
        ++entry->count;
    } else {
        row.claims.push_back(ClaimEntry{holder, 1});
    }
    ++row.claim_count;
    VELMORA_TRY_VOID(write_blob_row(txn, ref.id, row));
    return vault::vault_delete_row(txn, RowKind::BlobGc, id_key(txn, RowKind::BlobGc, ref.id));
}

VaultResult<void> release_blob_claim(VaultTxn& txn, const Id32& blob, const ClaimHolder& holder) {
    VELMORA_TRY(stored, read_blob_row(txn, blob));
    if (!*stored) return {};
    BlobRow row = std::move(**stored);
    auto entry = std::find_if(row.claims.begin(), row.claims.end(),
                              [&](const ClaimEntry& e) { return e.holder == holder; });
    if (entry == row.claims.end()) return {};
    if (entry->count > 0) --entry->count;
    if (entry->count == 0) {
        row.claims.erase(entry);
        VELMORA_TRY(list, read_claim_list(txn, blob));
        if (*list) {
            auto& holders = (*list)->holders;
            holders.erase(std::remove(holders.begin(), holders.end(), holder), holders.end());
            const auto key = id_key(txn, RowKind::BlobClaims, blob);
            if (!row.claims.empty()) {
                VELMORA_TRY_VOID(vault::vault_put_record(txn, RowKind::BlobClaims, key, **list));
            } else {
                VELMORA_TRY_VOID(vault::vault_delete_row(txn, RowKind::BlobClaims, key));
            }
        }
    }
    const uint64_t before = row.claim_count;
    if (row.claim_count > 0) --row.claim_count;
    VELMORA_TRY_VOID(write_blob_row(txn, blob, row));
    if (before >= 2) return {};

    VELMORA_TRY_VOID(vault::vault_put_record(
        txn, RowKind::BlobGc, id_key(txn, RowKind::BlobGc, blob), BlobGcEntry{GcQueued{blob}}));
    VELMORA_TRY_VOID(
        vault::vault_delete_row(txn, RowKind::Clips, id_key(txn, RowKind::Clips, blob)));
    return vault::vault_delete_row(txn, RowKind::Transcripts,
                                   id_key(txn, RowKind::Transcripts, blob));
}

bool check_blob_ref(const BlobRow& row) {
    const BlobRef ref = ref_of_row(row);
    if (!verify_blob_index(ref.id, row.size, row.index, ref)) return false;
    const uint32_t n = segment_count(row.size);
    for (uint32_t i = 0; i < n; ++i) {
        if (!segment_bit(row.present, i)) return false;
    }
    return true;
}

VaultResult<BlobStatus> blob_status(VaultTxn& txn, const BlobRef& ref) {
    VELMORA_TRY(stored, read_blob_row(txn, ref.id));
    BlobStatus st;
    if (!*stored) return st;
    const BlobRow& row = **stored;
    st.present = row.present;
    const uint32_t n = segment_count(row.size);
    for (uint32_t i = 0; i < n && uint64_t{i} < uint64_t{row.present.size()} * 8; ++i) {
        if (segment_bit(row.present, i)) st.bytes_present += segment_plain_len(row.size, i);
    }
    if (row.size != ref.size) return st;
    st.verified = verify_blob_index(ref.id, ref.size, row.index, ref);
    st.complete = st.verified && check_blob_ref(row);
    return st;
}

VaultResult<uint64_t> reclaimable_blob_bytes(VaultTxn& txn) {
    VELMORA_TRY(queued, vault::scan_rows_in_txn<BlobGcEntry>(
                            txn, RowKind::BlobGc, vault::whole_kind_prefix(RowKind::BlobGc), false,
                            UINT64_MAX));
    uint64_t sum = 0;
    for (const auto& [key, entry] : *queued) {
        const auto* q = std::get_if<GcQueued>(&entry);
        if (q == nullptr) continue;
        VELMORA_TRY(row, read_blob_row(txn, q->id));
        if (!*row || (*row)->claim_count != 0) continue;
        sum += held_sealed_bytes((*row)->size, (*row)->present);
    }
    return sum;
}

VaultResult<void> save_served_time(VaultTxn& txn, const Id32& blob, uint64_t seconds) {
    return vault::vault_put_record(txn, RowKind::Settings, served_key(txn, blob), seconds);
}

VaultResult<std::optional<uint64_t>> read_served_time(VaultTxn& txn, const Id32& blob) {
    auto t = vault::vault_get_record<uint64_t>(txn, RowKind::Settings, served_key(txn, blob));
    if (!t) {
        if (t.error().kind() == vault::VaultErrorKind::Corrupt) return std::optional<uint64_t>{};
        return std::unexpected(t.error());
    }
    return std::move(*t);
}

VaultResult<Bytes> read_blob_range(const BlobStore& store, const BlobRef& ref, ByteView index,
                                   uint64_t start, uint64_t count) {
    if (count == 0 || start >= ref.size) return Bytes{};
    const uint64_t end = count > ref.size - start ? ref.size : start + count;
    Bytes out;
    out.reserve(static_cast<std::size_t>(end - start));
    const auto first = static_cast<uint32_t>(start / kSegmentPlainBytes);
    const auto last = static_cast<uint32_t>((end - 1) / kSegmentPlainBytes);
    for (uint32_t i = first; i <= last; ++i) {
        const std::size_t plain_len = segment_plain_len(ref.size, i);
        VELMORA_TRY(sealed, store.read_stored_segment(ref.id, i, plain_len + kTagBytes));
        VELMORA_TRY(plain, open_verified_segment(ref, index, i, std::move(*sealed)));
        const uint64_t seg_start = uint64_t{i} * kSegmentPlainBytes;
        const uint64_t from = std::max(start, seg_start) - seg_start;
        const uint64_t to = std::min(end, seg_start + plain_len) - seg_start;
        out.insert(out.end(), plain->begin() + static_cast<std::ptrdiff_t>(from),
                   plain->begin() + static_cast<std::ptrdiff_t>(to));
    }
    return out;
}

VaultResult<std::optional<HeldBlob>> held_blob_size(VaultTxn& txn, const BlobIdSet* leave_out,
                                                    const Id32& blob, uint64_t expected,
                                                    uint64_t passed) {
    if (leave_out != nullptr && leave_out->contains(blob)) return std::optional<HeldBlob>{};
    VELMORA_TRY(row, read_blob_row(txn, blob));
    if (!*row) return std::optional<HeldBlob>{};
    const uint64_t held = held_sealed_bytes((*row)->size, (*row)->present);
    if (held == 0 || (*row)->claim_count != expected) return std::optional<HeldBlob>{};
    return std::optional<HeldBlob>(HeldBlob{blob, held, passed});
}

VaultResult<std::vector<HeldBlob>> held_blob_sizes(
    VaultTxn& txn, const BlobIdSet* leave_out,
    const std::unordered_map<Id32, std::pair<uint64_t, uint64_t>>& table) {
    std::vector<HeldBlob> out;
    for (const auto& [id, values] : table) {
        VELMORA_TRY(item, held_blob_size(txn, leave_out, id, values.first, values.second));
        if (*item) out.push_back(**item);
    }
    return out;
}

}  // namespace velmora::blob
