#include "core/vault/wipe/wipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "base/log.h"
#include "core/vault/header.h"
#include "core/vault/lock_file.h"
#include "core/vault/unlock.h"

namespace velmora::vault {
namespace {

std::unexpected<VaultError> os_fail(int err) {
    return io_fail(env::IoError::os(err));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

VaultResult<void> zero_fill(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_fail(errno);
    static const std::array<char, 1 << 16> zeros{};
    off_t at = 0;
    while (at < st.st_size) {
        const auto n =
            static_cast<size_t>(std::min<off_t>(st.st_size - at, static_cast<off_t>(zeros.size())));
        const ssize_t w = ::pwrite(fd, zeros.data(), n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        at += w;
    }
    if (::fdatasync(fd) != 0) return os_fail(errno);
    return {};
}

VaultResult<void> sync_folder(const std::filesystem::path& folder) {
    Fd d{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) return errno == ENOENT ? VaultResult<void>{} : os_fail(errno);
    if (::fsync(d.fd) != 0) return os_fail(errno);
    return {};
}

std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix) {
    auto out = p;
    out += std::string(suffix);
    return out;
}

}  // namespace

VaultResult<void> scrub_and_unlink(const std::filesystem::path& file, const BeforeUnlink& seam) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        return errno == ENOENT ? VaultResult<void>{} : os_fail(errno);
    }
    auto target = file;
    if (S_ISREG(st.st_mode)) {
        if (!file.native().ends_with(kWipingSuffix)) {
            target = with_suffix(file, kWipingSuffix);
            if (::rename(file.c_str(), target.c_str()) != 0) return os_fail(errno);
            if (auto s = sync_folder(file.parent_path()); !s) return s;
            if (seam) seam(target, false);
        }
        // Never through a link: the overwrite would land wherever it points.
        Fd f{::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (f.fd < 0) return os_fail(errno);
        if (auto z = zero_fill(f.fd); !z) return z;
        if (seam) seam(target, true);
    }
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
    return {};
}

VaultResult<void> remove_vault_files(const std::filesystem::path& folder,
                                     const BeforeUnlink& seam) {
    const auto db = folder / kVaultDbName;
    const auto compact = with_suffix(db, kCompactSuffix);
    const auto unbind = with_suffix(db, kUnbindSuffix);
    for (const auto& base : {db, compact, unbind}) {
        // The store's journal and index go with each file; a copy stopped while it was being
        // written may have left a rollback journal.
        for (std::string_view extra : {"", "-wal", "-shm", "-journal"}) {
            const auto f = with_suffix(base, extra);
            if (auto r = scrub_and_unlink(with_suffix(f, kWipingSuffix), seam); !r) return r;
            if (auto r = scrub_and_unlink(f, seam); !r) return r;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder / kBlobsFolder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return os_fail(ec.value());
    return sync_folder(folder);
}

void wipe_vault(const std::filesystem::path& folder) {
    const auto log_file = folder / kLogsFolder / kLogFileName;
    int errors[3] = {0, 0, 0};
    {
        Fd f{::open(log_file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)};
        if (f.fd < 0 && errno != ENOENT) errors[0] = errno;
    }
    const auto old_log = with_suffix(log_file, ".old");
    if (::unlink(old_log.c_str()) != 0 && errno != ENOENT) errors[1] = errno;
    std::error_code ec;
    std::filesystem::remove_all(folder / kClipsFolder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) errors[2] = ec.value();
    for (int e : errors) {
        if (e == 0) continue;
        logger("vault")->warn("{} error={}", kWipeTraceLeft, env::IoError::os(e).display());
    }
}

VaultResult<void> wipe_open_vault(VaultHandlePtr handle, const std::filesystem::path& folder,
                                  const BeforeUnlink& seam) {
    // The lock stays held until the files are gone; the rest of the handle goes before it (on
    // every path: `v` is declared after the lock, so it is released first).
    std::shared_ptr<void> lock;
    VaultHandlePtr v = std::move(handle);
    lock = std::move(v->lock_file);
    std::error_code ec;
    const auto given = std::filesystem::canonical(folder, ec);
    if (ec) return os_fail(ec.value());
    const auto own = std::filesystem::canonical(v->folder, ec);
    if (ec) return os_fail(ec.value());
    if (given != own) {
        return io_fail(
            env::IoError::make(env::IoKind::InvalidInput, std::string(kNotThisVaultsFolder)));
    }
    if (v->database) {
        (void)scrub_and_unlink(with_suffix(v->db_path(), kUnbindSuffix), seam);
        {
            auto txn = v->database->begin_write(true);
            if (!txn) return db_fail(std::move(txn.error()));
            for (std::string_view k : {kMetaHeader, kMetaFailures, kMetaSlot2}) {
                if (auto r = (*txn)->remove(Table::Meta, meta_key(k)); !r) {
                    return db_fail(std::move(r.error()));
                }
            }
            if (auto c = (*txn)->commit(); !c) return db_fail(std::move(c.error()));
        }
        // The vault is gone from here on; the fold only keeps the old records out of the
        // journal should a later removal fail.
        (void)v->database->truncate_journal();
    }
    v.reset();
    auto removed = remove_vault_files(own, seam);
    wipe_vault(own);
    return removed;
}

VaultResult<void> wipe_vault_folder(const std::filesystem::path& folder, const BeforeUnlink& seam) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        if (!ec || ec == std::errc::no_such_file_or_directory) return {};
        return os_fail(ec.value());
    }
    auto lock = lock_vault_file(folder);
    if (!lock) {
        if (auto* io = std::get_if<verr::Io>(&lock.error().value);
            io && io->error.os_code == ENOENT) {
            return {};
        }
        return std::unexpected(std::move(lock.error()));
    }
    (void)scrub_and_unlink(with_suffix(folder / kVaultDbName, kUnbindSuffix), seam);
    auto removed = remove_vault_files(folder, seam);
    wipe_vault(folder);
    return removed;
}

}  // namespace velmora::vault
