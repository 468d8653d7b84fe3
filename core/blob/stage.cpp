#include "core/blob/stage.h"

#include <system_error>
#include <utility>

#include "base/try.h"

namespace velmora::blob {

std::expected<StagedBlob, env::IoError> stage_sealed_blob(StagedBlobStore& store,
                                                          const BlobSource& source, uint64_t size,
                                                          const Secret<32>& key) {
    VELMORA_TRY(path, store.put_staged_blob());
    VELMORA_TRY(sealed, seal_blob_file(*path, source, size, key));
    auto entry = store.record_staged_blob(*path, sealed->first, std::move(sealed->second));
    if (!entry) {
        // Nothing names the file any more; leaving it would strand a sealed copy of the user's
        // file in the staging folder until the next vault open.
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
    }
    return entry;
}

}  // namespace velmora::blob
