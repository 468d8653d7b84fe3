#include "core/blob/segment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace velmora::blob {
namespace {

vault::VaultError os_error(int code) {
    return vault::VaultError{vault::verr::Io{env::IoError::os(code)}};
}

// Writes all of `data` at `offset`, resuming after short writes and interrupts.
int pwrite_all(int fd, ByteView data, uint64_t offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int datasync(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

BlobStore::BlobStore(std::filesystem::path folder, vault::IndexKeys index_keys)
    : folder_(std::move(folder)), keys_(std::move(index_keys)) {}

BlobStore::~BlobStore() {
    (void)close_all();
}

std::string BlobStore::file_name(const Id32& blob) const {
    const auto h = vault::row_key_hash(*keys_, vault::RowKind::Blobs, blob.view());
    return to_hex(ByteView(h.data(), h.size()));
}

std::filesystem::path BlobStore::file_path(const Id32& blob) const {
    return folder_ / file_name(blob);
}

vault::VaultResult<void> BlobStore::close_locked(const Id32& blob) {
    const auto it = open_.find(blob);
    if (it == open_.end()) return {};
    const Entry e = it->second;
    open_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), blob), order_.end());
    const int flush = e.written ? datasync(e.fd) : 0;
    ::close(e.fd);
    if (flush != 0) return std::unexpected(os_error(flush));
    return {};
}

vault::VaultResult<void> BlobStore::file_blob_segment(const Id32& blob, uint32_t i,
                                                      ByteView sealed) {
    if (i >= kMaxSegments || sealed.size() < kMinSealedSegment ||
        sealed.size() > kSegmentSealedBytes) {
        return vault::io_fail(env::IoError::make(env::IoKind::InvalidInput, "not a blob segment"));
    }
    std::lock_guard lock(mu_);
    auto it = open_.find(blob);
    if (it == open_.end()) {
        while (open_.size() >= kMaxOpenBlobFiles) {
            const Id32 oldest = order_.front();
            if (auto r = close_locked(oldest); !r) return r;
        }
        const auto path = file_path(blob);
        int fd = -1;
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return std::unexpected(os_error(errno));
        it = open_.emplace(blob, Entry{fd, false, false}).first;
        order_.push_back(blob);
    }
    if (const int err = pwrite_all(it->second.fd, sealed, uint64_t{i} * kSegmentSlotBytes);
        err != 0) {
        return std::unexpected(os_error(err));
    }
    it->second.written = true;
    it->second.unsynced = true;
    return {};
}

vault::VaultResult<void> BlobStore::close_blob_file(const Id32& blob) {
    std::lock_guard lock(mu_);
    return close_locked(blob);
}

vault::VaultResult<void> BlobStore::close_all() {
    std::lock_guard lock(mu_);
    vault::VaultResult<void> first;
    while (!order_.empty()) {
        const Id32 id = order_.front();
        if (auto r = close_locked(id); !r && first) first = r;
    }
    return first;
}

vault::VaultResult<void> BlobStore::sync_written_files() {
    std::lock_guard lock(mu_);
    for (auto& [id, e] : open_) {
        if (!e.unsynced) continue;
        if (const int err = datasync(e.fd); err != 0) return std::unexpected(os_error(err));
        e.unsynced = false;
    }
    return {};
}

vault::VaultResult<Bytes> BlobStore::read_stored_segment(const Id32& blob, uint32_t i,
                                                         std::size_t len) const {
    if (i >= kMaxSegments || len < kMinSealedSegment || len > kSegmentSealedBytes) {
        return vault::corrupt();
    }
    const auto path = file_path(blob);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return vault::corrupt();
        return std::unexpected(os_error(errno));
    }
    Bytes out(len);
    std::size_t done = 0;
    const uint64_t at = uint64_t{i} * kSegmentSlotBytes;
    while (done < len) {
        const ssize_t n = ::pread(fd, out.data() + done, len - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != len) return vault::corrupt();
    return out;
}

std::size_t BlobStore::open_count() const {
    std::lock_guard lock(mu_);
    return open_.size();
}

bool BlobStore::is_open(const Id32& blob) const {
    std::lock_guard lock(mu_);
    return open_.contains(blob);
}

vault::VaultResult<SecretBytes> open_verified_segment(const BlobRef& ref, ByteView index,
                                                      uint32_t i, Bytes sealed) {
    const Bytes owned = std::move(sealed);  // released on every path
    if (!segment_matches_index(index, i, owned)) return vault::corrupt();
    auto plain = open_blob_segment(ref, i, owned);
    if (!plain) return vault::corrupt();
    return std::move(*plain);
}

}  // namespace velmora::blob
