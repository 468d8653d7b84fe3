// "vault.lock": the one guard that keeps a second opener (another process, or another handle in
// this one) out of a vault folder. The lock is per open file, so it holds inside one process too.
#pragma once

#include <filesystem>
#include <memory>

#include "core/vault/error.h"

namespace velmora::vault {

inline constexpr std::string_view kLockFileName = "vault.lock";
inline constexpr std::string_view kVaultInUse = "vault in use";

// The open, locked "vault.lock" of `folder`; released when the last owner drops it. A lock
// held elsewhere is `Io` "vault in use" (kind WouldBlock); any other failure is `Io` with the
// system's error. The file is created when missing and never written.
VaultResult<std::shared_ptr<void>> lock_vault_file(const std::filesystem::path& folder);

// The database file test: present when, following links, it is a regular file.
bool vault_db_present(const std::filesystem::path& db_path);
// The same test that also refuses a symbolic link in place of the file.
bool vault_db_present_no_link(const std::filesystem::path& db_path);

}  // namespace velmora::vault
