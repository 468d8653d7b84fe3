#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/secret.h"

namespace velmora {

std::expected<TempFile, std::error_code> TempFile::create(std::filesystem::path path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return TempFile(std::move(path), fd);
}

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), kept_(o.kept_) {
    o.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        o.path_.clear();
        fd_ = std::exchange(o.fd_, -1);
        kept_ = o.kept_;
    }
    return *this;
}

TempFile::~TempFile() {
    release();
}

void TempFile::release() noexcept {
    if (fd_ < 0) return;
    if (!kept_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ::close(std::exchange(fd_, -1));
}

}  // namespace velmora
