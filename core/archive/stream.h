// Writing and reading a history archive file record by record.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/archive/format.h"

namespace velmora::archive {

// The stretch of the passphrase for a header's salt (the real one is Argon2id on the blocking
// pool; see stretch_archive_passphrase).
using StretchFn = std::function<vault::VaultResult<Secret<32>>(const ByteArray<16>& salt)>;

class ArchiveWriter {
  public:
    // Creates the file (never replacing one, mode 0600) and writes the header.
    static vault::VaultResult<ArchiveWriter> create(const std::filesystem::path& path,
                                                    const ArchiveHeader& header,
                                                    const Secret<32>& stretched,
                                                    const ByteArray<32>& binding);
    ArchiveWriter(ArchiveWriter&& o) noexcept;
    ArchiveWriter& operator=(ArchiveWriter&& o) noexcept;
    // A writer released unfinished deletes its file.
    ~ArchiveWriter();

    // Any record but End, in the archive's order (Corrupt out of order or over its limits).
    vault::VaultResult<void> write_record(const ArchiveRecord& r);
    // A Rows batch; one the reader would refuse is refused here before anything is written.
    vault::VaultResult<void> write_rows(std::vector<Bytes> rows);
    // Writes End with the row total, syncs the file to disk and keeps it; the caller renames it
    // into place and syncs the folder.
    vault::VaultResult<std::filesystem::path> finish();

  private:
    ArchiveWriter() = default;
    vault::VaultResult<void> seal_and_write(const ArchiveRecord& r, bool last);
    void discard() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
    Secret<32> key_;
    ByteArray<19> prefix_{};
    ByteArray<72> aad_{};
    uint32_t counter_ = 0;
    ArchiveOrder order_;
};

// Where the reader's bytes come from: a length taken once, and positioned reads.
class ArchiveSource {
  public:
    virtual ~ArchiveSource() = default;
    virtual vault::VaultResult<uint64_t> length() = 0;
    // Fills `out` from `offset`; returns how many bytes there were (fewer at the end).
    virtual vault::VaultResult<std::size_t> read_at(uint64_t offset, MutByteView out) = 0;
};
vault::VaultResult<std::unique_ptr<ArchiveSource>> open_archive_file(
    const std::filesystem::path& path);

class ArchiveReader {
  public:
    // Checks the length and header, then derives the key through `stretch`.
    static vault::VaultResult<ArchiveReader> open(std::unique_ptr<ArchiveSource> source,
                                                  const StretchFn& stretch,
                                                  const ByteArray<32>& binding);
    // The next record, checked for framing and authenticity; none at the end of the file.
    vault::VaultResult<std::optional<ArchiveRecord>> next();
    // Back to the first record.
    void rewind() noexcept;

  private:
    ArchiveReader() = default;
    std::unique_ptr<ArchiveSource> source_;
    uint64_t length_ = 0;
    uint64_t pos_ = kHeaderBytes;
    uint32_t counter_ = 0;
    Secret<32> key_;
    ByteArray<19> prefix_{};
    ByteArray<72> aad_{};
};

}  // namespace velmora::archive
