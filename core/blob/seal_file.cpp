#include "core/blob/seal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/try.h"

namespace velmora::blob {
namespace {

std::expected<void, env::IoError> write_all(int fd, ByteView b) {
    while (!b.empty()) {
        const ssize_t n = ::write(fd, b.data(), b.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(env::IoError::os(errno));
        }
        b = b.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::pair<BlobRef, Bytes>, env::IoError> seal_into(int fd, const BlobSource& source,
                                                                 uint64_t size,
                                                                 const Secret<32>& key,
                                                                 SecretBytes& plain) {
    auto sealer = BlobSealer::start(key, size);
    if (!sealer)
        return std::unexpected(env::IoError::make(env::IoKind::InvalidInput, "blob too large"));
    const uint32_t n = segment_count(size);
    Bytes sealed;
    for (uint32_t i = 0; i < n; ++i) {
        const MutByteView part(plain.data(), segment_plain_len(size, i));
        VELMORA_TRY_VOID(source.read_exact(part));
        sealer->seal_segment(part, sealed);
        VELMORA_TRY_VOID(write_all(fd, sealed));
    }
    VELMORA_TRY(extra, source.read_some(MutByteView(plain.data(), 1)));
    if (*extra != 0)
        return std::unexpected(
            env::IoError::make(env::IoKind::InvalidData, "blob longer than its size"));
    if (::fsync(fd) != 0) return std::unexpected(env::IoError::os(errno));
    return std::move(*sealer).finish();
}

}  // namespace

BlobSource memory_source(ByteView bytes) {
    auto pos = std::make_shared<std::size_t>(0);
    BlobSource s;
    s.read_exact = [bytes, pos](MutByteView out) -> std::expected<void, env::IoError> {
        if (bytes.size() - *pos < out.size())
            return std::unexpected(
                env::IoError::make(env::IoKind::UnexpectedEof, "failed to fill whole buffer"));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*pos), out.size(), out.begin());
        *pos += out.size();
        return {};
    };
    s.read_some = [bytes, pos](MutByteView out) -> std::expected<std::size_t, env::IoError> {
        const std::size_t n = std::min(out.size(), bytes.size() - *pos);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*pos), n, out.begin());
        *pos += n;
        return n;
    };
    return s;
}

std::expected<std::pair<BlobRef, Bytes>, env::IoError> seal_blob_file(
    const std::filesystem::path& path, const BlobSource& source, uint64_t size,
    const Secret<32>& key) {
    if (size > kMaxBlobBytes)
        return std::unexpected(env::IoError::make(env::IoKind::InvalidInput, "blob too large"));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(env::IoError::os(errno));
    SecretBytes plain(kSegmentPlainBytes, 0);  // wiped on release
    auto out = seal_into(fd, source, size, key, plain);
    ::close(fd);
    if (!out) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return out;
}

}  // namespace velmora::blob
