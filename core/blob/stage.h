// Sealing an outgoing file into the staged blob store: the store hands out a fresh path, the
// file is sealed there, and the sealed result is recorded in the store's table.
#pragma once

#include <expected>
#include <filesystem>

#include "core/blob/seal_file.h"

namespace velmora::blob {

// A freshly sealed staged blob: where its file is, its reference and its segment index.
struct StagedBlob {
    std::filesystem::path path;
    BlobRef ref;
    Bytes index;
};

// The part of the staged blob store that sealing uses.
class StagedBlobStore {
  public:
    virtual ~StagedBlobStore() = default;
    // A fresh path where no file exists yet.
    virtual std::expected<std::filesystem::path, env::IoError> put_staged_blob() = 0;
    // Records a sealed blob in the staged blob table ("staged blob table poisoned" when the
    // table's lock was poisoned).
    virtual std::expected<StagedBlob, env::IoError> record_staged_blob(
        const std::filesystem::path& path, const BlobRef& ref, Bytes index) = 0;
};

// Seals `size` bytes of the source under the key (32 fresh random bytes drawn by the caller just
// before) into a fresh staged file and records it. On any failure no file of this call is left
// behind: a failed seal removes its file, and a sealed file the table refused is removed too.
std::expected<StagedBlob, env::IoError> stage_sealed_blob(StagedBlobStore& store,
                                                          const BlobSource& source, uint64_t size,
                                                          const Secret<32>& key);

}  // namespace velmora::blob
