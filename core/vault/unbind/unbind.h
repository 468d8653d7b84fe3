// The unbind copy: a small store file beside the vault file holding the vault's header in its
// secret-only form, the way in when the device key is unavailable.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/bytes.h"
#include "core/vault/error.h"
#include "core/vault/store.h"

namespace velmora::vault {

inline constexpr std::string_view kUnbindTempSuffix = ".unbind.new";

std::filesystem::path unbind_copy_path(const std::filesystem::path& folder);

// Deletes the copy; a missing one is no error, any other failure is `Io`.
VaultResult<void> remove_unbind_copy(const std::filesystem::path& folder);

// Replaces the copy by one holding `header` (encoded header bytes) under "meta"/"header". It is
// written under a temporary name (mode 0600), flushed and renamed over the copy, so the folder
// holds the old copy or the new one, never a part of one; a failure removes the temporary file.
// Store failures are `Db`, file failures `Io`. `faults`: reliability tests only.
VaultResult<void> make_unbind_copy(const std::filesystem::path& folder, ByteView header,
                                   FaultSeamPtr faults = nullptr);

}  // namespace velmora::vault
