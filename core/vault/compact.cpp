#include "core/vault/compact.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace velmora::vault {
namespace {

env::IoError os_error(int code) {
    return env::IoError::os(code ? code : EIO);
}

env::IoError injected(const char* what) {
    return env::IoError::make(env::IoKind::Other, std::string("fault injected at ") + what);
}

std::optional<env::IoError> sync_path(const FaultSeamPtr& faults, const std::filesystem::path& p,
                                      bool folder) {
    if (faults && faults->hit(FaultPoint::Sync)) return injected("sync");
    const int fd = ::open(p.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return os_error(err);
    return std::nullopt;
}

std::optional<env::IoError> remove_if_present(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) return os_error(ec.value());
    return std::nullopt;
}

std::filesystem::path with_suffix(const std::filesystem::path& p, const char* s) {
    return std::filesystem::path(p.string() + s);
}

// Replaces the live file by the copy when the copy exists. The live file's journal must be
// empty first: a journal left beside the new file would be replayed onto it.
std::optional<env::IoError> swap_in_copy(VaultHandle& v) {
    const auto db = v.db_path(), copy = v.compact_path();
    std::error_code ec;
    const bool present = std::filesystem::exists(copy, ec);
    if (ec) return os_error(ec.value());
    if (!present) return std::nullopt;
    const auto wal = with_suffix(db, "-wal");
    if (std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0)
        return env::IoError::make(env::IoKind::Other, "vault journal not empty; copy not swapped");
    if (auto e = remove_if_present(wal)) return e;
    if (auto e = remove_if_present(with_suffix(db, "-shm"))) return e;
    if (v.faults && v.faults->hit(FaultPoint::Rename)) return injected("rename");
    if (::rename(copy.c_str(), db.c_str()) != 0) return os_error(errno);
    return sync_path(v.faults, v.folder, true);
}

}  // namespace

VaultResult<void> compact_vault(VaultHandle& v) {
    if (StoreGuard::held_here(v))
        return db_fail(StoreError{5, "a vault transaction is open on this thread"});
    std::unique_lock exclusive(v.store_guard);
    const auto copy = v.compact_path();
    if (v.database) {
        std::error_code ec;
        remove_compaction_copy(v.folder, ec);
        if (ec) return io_fail(os_error(ec.value()));
        if (auto r = v.database->compact_into(copy); !r) return db_fail(r.error());
        if (auto e = sync_path(v.faults, copy, false)) return io_fail(*e);
        // Closing checkpoints the journal into the live file; from here on the handle is closed.
        v.database.reset();
    }
    std::optional<env::IoError> swap_failed = swap_in_copy(v);
    auto reopened = open_sqlite_store(v.db_path(), false, v.faults);
    if (!reopened) return db_fail(reopened.error());
    v.database = std::move(*reopened);
    if (swap_failed) return io_fail(*swap_failed);
    return {};
}

}  // namespace velmora::vault
