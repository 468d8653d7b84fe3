// Sealing a byte stream into a new blob file: the sealed segments back to back, nothing else.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/blob/blob.h"
#include "core/env/io_error.h"

namespace velmora::blob {

// Fills the whole buffer, or fails with its own end-of-data error.
using ReadExact = std::function<std::expected<void, env::IoError>(MutByteView)>;
// Reads up to the buffer's size; 0 at the end.
using ReadSome = std::function<std::expected<std::size_t, env::IoError>(MutByteView)>;

struct BlobSource {
    ReadExact read_exact;
    ReadSome read_some;
};

// A source over bytes in memory.
BlobSource memory_source(ByteView bytes);

// Creates the file (never replacing one), writes the sealed blob of `size` bytes from the source
// under the key, flushes it and returns the reference (no origin, id = content id) and the index.
// On any failure after the file was created it is removed again.
std::expected<std::pair<BlobRef, Bytes>, env::IoError> seal_blob_file(
    const std::filesystem::path& path, const BlobSource& source, uint64_t size,
    const Secret<32>& key);

}  // namespace velmora::blob
