// Destroying a vault: the records that unlock it, its store files, the blob store, the log and
// the voice clips. Store files are overwritten with zeros and flushed before they are unlinked,
// so that the salt, the wrapped key and the sealed rows do not stay behind in freed blocks (as
// far as the file system overwrites in place).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/vault/error.h"
#include "core/vault/vault.h"

namespace velmora::vault {

inline constexpr std::string_view kNotThisVaultsFolder = "not this vault's directory";
inline constexpr std::string_view kWipeTraceLeft = "a trace of the wiped vault was left";
inline constexpr std::string_view kLogsFolder = "logs";
inline constexpr std::string_view kLogFileName = "velmora.log";
inline constexpr std::string_view kClipsFolder = "clips";
inline constexpr std::string_view kBlobsFolder = "blobs";

inline constexpr std::string_view kWipingSuffix = ".wiping";

// Test seam: called with each store file after it was moved aside and again (`zeroed`) after its
// zero-fill and flush, just before its unlink.
using BeforeUnlink = std::function<void(const std::filesystem::path&, bool zeroed)>;

// Moves a regular file aside (name + ".wiping", the folder flushed), so that from then on no
// vault is seen under its name, overwrites it with zeros over its length, flushes it and unlinks
// it; a symbolic link is only unlinked. A missing file is no error.
VaultResult<void> scrub_and_unlink(const std::filesystem::path& file,
                                   const BeforeUnlink& seam = nullptr);

// In this order: anything an interrupted wipe left moved aside, the database file with its
// journal and index, the compaction copy, the unbind
// copy (each scrubbed), then "blobs" with everything in it (only unlinked: its keys lived in
// the rows). A missing item is skipped; the first other failure stops the removal (`Io`). The
// folder is flushed at the end.
VaultResult<void> remove_vault_files(const std::filesystem::path& folder,
                                     const BeforeUnlink& seam = nullptr);

// Empties "logs/velmora.log" (never creating it), deletes its ".old" and "clips". Each failure
// other than a missing item is logged as a warning; nothing is reported to the caller.
void wipe_vault(const std::filesystem::path& folder);

// Consumes the handle: whatever the outcome its keys are wiped, its store closed and its lock
// released before this returns. The key records are removed in one commit (and the journal
// folded into the file) before any file is touched; a store failure there removes nothing.
VaultResult<void> wipe_open_vault(VaultHandlePtr v, const std::filesystem::path& folder,
                                  const BeforeUnlink& seam = nullptr);
// For a folder no handle of this process has open: a missing folder is wiped already, a held
// one is "vault in use" and nothing is removed.
VaultResult<void> wipe_vault_folder(const std::filesystem::path& folder,
                                    const BeforeUnlink& seam = nullptr);

}  // namespace velmora::vault
