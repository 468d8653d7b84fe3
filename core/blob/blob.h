// Blobs: a file cut into 256 KiB segments, each sealed on its own with XChaCha20-Poly1305 under
// the blob's own key, with an index of one BLAKE3 hash per sealed segment. The index lets a
// holder check a segment without opening it; the id commits to the size and the index (and to
// the group channel for a blob that belongs to one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/blob/error.h"
#include "wire/intent.h"

namespace velmora::blob {

using wire::BlobOrigin;
using wire::BlobRef;

inline constexpr std::size_t kSegmentPlainBytes = 262144;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSegmentSealedBytes = kSegmentPlainBytes + kTagBytes;
inline constexpr uint64_t kMaxBlobBytes = uint64_t{1} << 31;
inline constexpr uint32_t kMaxSegments = 8192;

// ceil(size / 256 KiB), at least 1, clamped to 32 bits.
uint32_t segment_count(uint64_t size) noexcept;
std::size_t segment_plain_len(uint64_t size, uint32_t i) noexcept;

ByteArray<24> segment_nonce(uint32_t i, bool last) noexcept;
ByteArray<13> segment_aad(uint64_t size, uint32_t i, bool last) noexcept;

// The content id: commits to the size and every sealed segment, not to the key.
Id32 blob_id(uint64_t size, ByteView index);
// The origin id of a blob that belongs to a group channel.
Id32 blob_ref_id(const Id32& group, uint32_t channel, uint64_t size,
                 const ByteArray<32>& content_hash);

// Seals a blob of `size` bytes segment by segment, in order. Feeding it a segment out of order
// or of the wrong length, or finishing it early, is a bug of the caller and stops the process.
class BlobSealer {
  public:
    // Fails with TooLarge above 2^31 bytes.
    static std::expected<BlobSealer, BlobError> start(const Secret<32>& key, uint64_t size);
    // Seals the next segment into `out` (its plaintext length + 16 bytes, replacing its content)
    // and adds its index entry. The plaintext must be exactly the segment's length.
    void seal_segment(ByteView plain, Bytes& out);
    // The same into a caller's buffer of exactly plain.size() + 16 bytes.
    void seal_segment_into(ByteView plain, MutByteView out);
    uint32_t sealed_count() const noexcept { return done_; }
    // Once every segment is sealed: the reference (no origin, id = content id) and the index.
    std::pair<BlobRef, Bytes> finish() &&;

  private:
    BlobSealer(const Secret<32>& key, uint64_t size);
    Secret<32> key_;
    uint64_t size_ = 0;
    uint32_t count_ = 0;
    uint32_t done_ = 0;
    Bytes index_;
};

// Opens sealed segment i of the blob the reference names (its size and key). Does not look at
// the index: check a segment's hash against it first.
std::expected<SecretBytes, BlobError> open_blob_segment(const BlobRef& ref, uint32_t i,
                                                        ByteView sealed);
// The same into a caller's buffer of exactly segment i's plaintext length (zeroed when it
// fails).
std::expected<void, BlobError> open_blob_segment_into(const BlobRef& ref, uint32_t i,
                                                      ByteView sealed, MutByteView out);

// Whether the index is the well-formed index of a blob of that size whose id is `expected`,
// judged under the reference's origin when it has one.
bool verify_blob_index(const Id32& expected, uint64_t size, ByteView index, const BlobRef& ref);

// Whether a reference agrees with itself: one with an origin must carry the origin's id and size.
// A reference without origin names its content, which only the index can check.
bool blob_ref_consistent(const BlobRef& ref);
bool blob_ref_consistent(const std::optional<BlobRef>& ref);

// Whether a segment's sealed bytes hash to entry i of the index.
bool segment_matches_index(ByteView index, uint32_t i, ByteView sealed);

// The first 8 characters of the id's Base58 text, for logs.
std::string blob_id_text(const Id32& id);

// n as a 1-, 2- or 4-byte QUIC variable-length integer: the length prefix a padded frame of n
// body bytes carries, for sizing a serve budget. n must be below 2^30.
Bytes length_prefix_bytes(uint32_t n);

}  // namespace velmora::blob
