#include "core/vault/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::vault {
namespace {

struct LockFd {
    int fd;
    ~LockFd() { ::close(fd); }  // closing the last descriptor releases the lock
};

}  // namespace

VaultResult<std::shared_ptr<void>> lock_vault_file(const std::filesystem::path& folder) {
    const auto path = folder / kLockFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return io_fail(env::IoError::os(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            return io_fail(env::IoError::make(env::IoKind::WouldBlock, std::string(kVaultInUse)));
        }
        return io_fail(env::IoError::os(err));
    }
    return std::shared_ptr<void>(std::make_shared<LockFd>(fd));
}

bool vault_db_present(const std::filesystem::path& db_path) {
    struct stat st {};
    return ::stat(db_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool vault_db_present_no_link(const std::filesystem::path& db_path) {
    struct stat st {};
    return ::lstat(db_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velmora::vault
