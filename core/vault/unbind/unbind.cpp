#include "core/vault/unbind/unbind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/vault/header.h"
#include "core/vault/store.h"
#include "core/vault/unlock.h"
#include "core/vault/vault.h"

namespace velmora::vault {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix) {
    auto out = p;
    out += std::string(suffix);
    return out;
}

// The file and the journal and index the store may leave beside it; missing ones are skipped.
VaultResult<void> remove_store_file(const std::filesystem::path& p) {
    for (std::string_view extra : {"", "-wal", "-shm", "-journal"}) {
        const auto f = with_suffix(p, extra);
        if (::unlink(f.c_str()) != 0 && errno != ENOENT) return io_fail(env::IoError::os(errno));
    }
    return {};
}

VaultResult<void> sync_path(const std::filesystem::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return io_fail(env::IoError::os(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return io_fail(env::IoError::os(err));
    return {};
}

VaultResult<void> write_copy(const std::filesystem::path& folder, const std::filesystem::path& tmp,
                             ByteView header, const FaultSeamPtr& faults) {
    // Made here first, so the store opens a file only its owner can read.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return io_fail(env::IoError::os(errno));
    ::close(fd);
    {
        auto store = open_sqlite_store(tmp, true, faults);
        if (!store) return db_fail(std::move(store.error()));
        auto txn = (*store)->begin_write(true);
        if (!txn) return db_fail(std::move(txn.error()));
        if (auto p = (*txn)->put(Table::Meta, meta_key(kMetaHeader), header); !p) {
            return db_fail(std::move(p.error()));
        }
        if (auto c = (*txn)->commit(); !c) return db_fail(std::move(c.error()));
    }  // closing folds the journal into the file
    if (auto s = sync_path(tmp, O_RDONLY | O_NOFOLLOW); !s) return s;
    const auto copy = unbind_copy_path(folder);
    // A journal left beside the old copy must not be read with the new one.
    for (std::string_view extra : {"-wal", "-shm"}) {
        const auto f = with_suffix(copy, extra);
        if (::unlink(f.c_str()) != 0 && errno != ENOENT) return io_fail(env::IoError::os(errno));
    }
    if (::rename(tmp.c_str(), copy.c_str()) != 0) return io_fail(env::IoError::os(errno));
    return sync_path(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace

std::filesystem::path unbind_copy_path(const std::filesystem::path& folder) {
    return with_suffix(folder / kVaultDbName, kUnbindSuffix);
}

VaultResult<void> remove_unbind_copy(const std::filesystem::path& folder) {
    const auto copy = unbind_copy_path(folder);
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return io_fail(env::IoError::os(errno));
    return {};
}

VaultResult<void> make_unbind_copy(const std::filesystem::path& folder, ByteView header,
                                   FaultSeamPtr faults) {
    const auto tmp = with_suffix(folder / kVaultDbName, kUnbindTempSuffix);
    // What an interrupted earlier make left behind.
    if (auto r = remove_store_file(tmp); !r) return r;
    auto made = write_copy(folder, tmp, header, faults);
    if (!made) (void)remove_store_file(tmp);
    return made;
}

}  // namespace velmora::vault
