// The blob store's files: one file per blob in the blob folder, each sealed segment at its fixed
// slot, so segments can arrive in any order. A small cache keeps the files being received open.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/blob/blob.h"
#include "core/vault/error.h"
#include "core/vault/keys.h"

namespace velmora::blob {

// Slot width: a full sealed segment.
inline constexpr uint64_t kSegmentSlotBytes = kSegmentSealedBytes;
inline constexpr std::size_t kMinSealedSegment = kTagBytes;
inline constexpr std::size_t kMaxOpenBlobFiles = 8;

class BlobStore {
  public:
    BlobStore(std::filesystem::path folder, vault::IndexKeys index_keys);
    BlobStore(const BlobStore&) = delete;
    BlobStore& operator=(const BlobStore&) = delete;
    // Closes (and flushes) every file still open; failures have nobody to reach here.
    ~BlobStore();

    // The file's name: the 32 lowercase hex characters of the blob id's keyed hash, so the
    // folder shows no blob id.
    std::string file_name(const Id32& blob) const;
    std::filesystem::path file_path(const Id32& blob) const;

    // Writes one sealed segment into slot i of the blob's file (Io on any failure).
    vault::VaultResult<void> file_blob_segment(const Id32& blob, uint32_t i, ByteView sealed);
    // Takes the blob's file out of the cache, flushing it first when it was written.
    vault::VaultResult<void> close_blob_file(const Id32& blob);
    // Closes every open file; the first failure is reported after all are closed.
    vault::VaultResult<void> close_all();

    // Makes every segment written since the last call durable. Call it before committing the
    // transaction that records those segments as held, so the rows never claim a segment that a
    // power loss took away: one sync per commit, not per segment.
    vault::VaultResult<void> sync_written_files();

    // Reads segment i's sealed bytes (`len` of them) from its slot; Corrupt when the file is
    // missing or shorter than the slot's bytes.
    vault::VaultResult<Bytes> read_stored_segment(const Id32& blob, uint32_t i,
                                                  std::size_t len) const;

    std::size_t open_count() const;
    bool is_open(const Id32& blob) const;

  private:
    struct Entry {
        int fd = -1;
        bool written = false;
        bool unsynced = false;
    };
    vault::VaultResult<void> close_locked(const Id32& blob);

    std::filesystem::path folder_;
    vault::IndexKeys keys_;
    mutable std::mutex mu_;
    std::map<Id32, Entry> open_;
    std::deque<Id32> order_;
};

// Checks sealed segment i against entry i of the index and only then opens it under the
// reference's key and size. Every failure is Corrupt; the sealed bytes are released either way.
vault::VaultResult<SecretBytes> open_verified_segment(const BlobRef& ref, ByteView index,
                                                      uint32_t i, Bytes sealed);

}  // namespace velmora::blob
