// The vault's blob rows: one `Blobs` row per known blob (size, index, which segments this device
// holds, who claims it, its origin), the collection queue of unclaimed blobs, the claims list and
// the time a blob was last served. Every operation runs in the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/codec.h"
#include "core/blob/blob.h"
#include "core/blob/segment_file.h"
#include "core/vault/vault.h"

namespace velmora::blob {

// Who holds a claim: a whole group, a direct conversation (the two Ghost keys), or one channel.
struct HolderSingle {
    Id32 id;
    VELMORA_RECORD(HolderSingle, id);
};
struct HolderPair {
    Id32 a;
    Id32 b;
    VELMORA_RECORD(HolderPair, a, b);
};
struct HolderNumbered {
    Id32 id;
    uint32_t number = 0;
    VELMORA_RECORD(HolderNumbered, id, number);
};
using ClaimHolder = std::variant<HolderSingle, HolderPair, HolderNumbered>;

struct ClaimEntry {
    ClaimHolder holder;
    uint32_t count = 0;
    VELMORA_RECORD(ClaimEntry, holder, count);
};

struct BlobRow {
    uint64_t size = 0;
    Bytes index;
    Bytes present;
    std::vector<ClaimEntry> claims;
    uint64_t claim_count = 0;
    std::optional<BlobOrigin> origin;
    VELMORA_RECORD(BlobRow, size, index, present, claims, claim_count, origin);
};

// The value of a `BlobGc` row: variant 0 is what releasing the last claim writes.
struct GcQueued {
    Id32 id;
    VELMORA_RECORD(GcQueued, id);
};
struct GcOther {
    Id32 id;
    VELMORA_RECORD(GcOther, id);
};
using BlobGcEntry = std::variant<GcQueued, GcOther>;

// What a claim in a `BlobClaims` row is about: variants 0 and 1 name a 32-byte id, variant 2
// nothing.
struct ClaimTargetFirst {
    Id32 id;
    VELMORA_RECORD(ClaimTargetFirst, id);
};
struct ClaimTargetSecond {
    Id32 id;
    VELMORA_RECORD(ClaimTargetSecond, id);
};
using BlobClaimTarget = std::variant<ClaimTargetFirst, ClaimTargetSecond, std::monostate>;

// The value of a `BlobClaims` row: the distinct holders that ever claimed the blob, at most 128.
inline constexpr std::size_t kMaxClaimList = 128;
struct BlobClaimList {
    std::vector<ClaimHolder> holders;
    VELMORA_RECORD(BlobClaimList, holders);
};

struct BlobStatus {
    Bytes present;
    uint64_t bytes_present = 0;
    bool verified = false;
    bool complete = false;
};

// Marks segment i present, growing the bitmap with zero bytes as needed.
void set_segment_bit(Bytes& present, uint32_t i);
void clear_segment_bit(Bytes& present, uint32_t i);
// Bits past the end of the bitmap read as not set.
bool segment_bit(ByteView present, uint32_t i) noexcept;
// The sealed bytes the present segments of a blob of `size` occupy (plaintext + 16 each).
uint64_t held_sealed_bytes(uint64_t size, ByteView present) noexcept;

vault::VaultResult<std::optional<BlobRow>> read_blob_row(vault::VaultTxn& txn, const Id32& blob);
vault::VaultResult<void> write_blob_row(vault::VaultTxn& txn, const Id32& blob, const BlobRow& row);

// Records a blob whose every segment this device holds; Corrupt when the index does not verify.
vault::VaultResult<void> store_blob_row(vault::VaultTxn& txn, const BlobRef& ref, ByteView index);

// ---- Receiving a blob segment by segment ----

// Records a fetched blob's verified index (Corrupt when it does not verify), creating the row
// with no segment present, or replacing the index of the row there is.
vault::VaultResult<void> record_blob_index(vault::VaultTxn& txn, const BlobRef& ref,
                                           ByteView index);
// Files a received segment into its slot and sets its presence bit. The segment must match its
// index entry and length (Corrupt otherwise; nothing written). Commit with `commit_blob_txn`.
vault::VaultResult<void> record_received_segment(vault::VaultTxn& txn, BlobStore& store,
                                                 const Id32& blob, uint32_t i, ByteView sealed);
// Makes every segment filed since the last commit durable, then commits: presence bits never
// outlive their segments across a power loss.
vault::VaultResult<void> commit_blob_txn(BlobStore& store, vault::VaultTxn txn);
// A held segment that failed its check is not held: clearing its bit lets the fetch ask again.
vault::VaultResult<void> clear_segment_presence(vault::VaultTxn& txn, const Id32& blob, uint32_t i);

// Adds one claim of `holder` on the blob: creates the row when missing, raises the holder's entry
// and the claim count, keeps the claims list in step (while it has room) and takes the blob off
// the collection queue. Corrupt when the reference cannot name the stored blob.
vault::VaultResult<void> claim_blob_reference(vault::VaultTxn& txn, const BlobRef& ref,
                                              const ClaimHolder& holder);
// Drops one claim of `holder`; when none is left the blob is queued for collection and its clip
// and transcript rows go. A holder without a claim, or a blob without a row, changes nothing.
vault::VaultResult<void> release_blob_claim(vault::VaultTxn& txn, const Id32& blob,
                                            const ClaimHolder& holder);

vault::VaultResult<BlobStatus> blob_status(vault::VaultTxn& txn, const BlobRef& ref);
// Whether the row's index verifies against its own id and every segment is present.
bool check_blob_ref(const BlobRow& row);
// What collecting the queued, still unclaimed blobs would free.
vault::VaultResult<uint64_t> reclaimable_blob_bytes(vault::VaultTxn& txn);

vault::VaultResult<void> save_served_time(vault::VaultTxn& txn, const Id32& blob, uint64_t seconds);
// None when missing or unreadable.
vault::VaultResult<std::optional<uint64_t>> read_served_time(vault::VaultTxn& txn,
                                                             const Id32& blob);

// Plaintext bytes [start, start + count) of a stored blob, clipped to its size, each segment read
// from its slot, checked against the index and opened.
vault::VaultResult<Bytes> read_blob_range(const BlobStore& store, const BlobRef& ref,
                                          ByteView index, uint64_t start, uint64_t count);

// ---- Held sizes, for the storage report and the main-role handoff ----

struct HeldBlob {
    Id32 blob;
    uint64_t held = 0;
    uint64_t passed = 0;
};
using BlobIdSet = std::unordered_set<Id32>;
// None means "skip": left out, no row, nothing held, or the claim count is not the expected one.
vault::VaultResult<std::optional<HeldBlob>> held_blob_size(vault::VaultTxn& txn,
                                                           const BlobIdSet* leave_out,
                                                           const Id32& blob, uint64_t expected,
                                                           uint64_t passed);
vault::VaultResult<std::vector<HeldBlob>> held_blob_sizes(
    vault::VaultTxn& txn, const BlobIdSet* leave_out,
    const std::unordered_map<Id32, std::pair<uint64_t, uint64_t>>& table);

}  // namespace velmora::blob
