// The one error type of every vault operation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/env/io_error.h"

namespace velmora::vault {

// A failure of the embedded store, kept whole: the store's result code and its own text.
struct StoreError {
    int code = 0;
    std::string text;
};

namespace verr {
struct BadKey {};
struct Locked {};
struct WrongPin {
    uint8_t attempts_left = 0;
    uint32_t failures = 0;
    uint64_t retry_after_s = 0;
};
struct UnlockDelayed {
    uint32_t failures = 0;
    uint64_t retry_after_s = 0;
};
struct WeakPin {};
struct Duress {};
struct DuressUnavailable {
    std::string text;
};
struct DuressTooClose {};
struct DeviceKey {
    std::string advice;  // what the user can do about it, when known (shown after the text)
};
struct Corrupt {};
struct BadRecovery {};
struct WeakPassphrase {};
struct RecoveryConflict {
    std::vector<Id32> groups;
};
struct Db {
    std::shared_ptr<const StoreError> error;  // boxed, so every VaultError stays small
};
struct Io {
    env::IoError error;
};
struct DeviceKeyLost {};
struct DeviceKeyUnavailable {};
// The caller's value was refused before anything was written: its encoding refused it, or it
// is larger than a row may be. The store is not damaged.
struct Unwritable {};
}  // namespace verr

enum class VaultErrorKind : uint8_t {
    BadKey,
    Locked,
    WrongPin,
    UnlockDelayed,
    WeakPin,
    Duress,
    DuressUnavailable,
    DuressTooClose,
    DeviceKey,
    Corrupt,
    BadRecovery,
    WeakPassphrase,
    RecoveryConflict,
    Db,
    Io,
    DeviceKeyLost,
    DeviceKeyUnavailable,
    Unwritable,
};

struct VaultError {
    using Value =
        std::variant<verr::BadKey, verr::Locked, verr::WrongPin, verr::UnlockDelayed, verr::WeakPin,
                     verr::Duress, verr::DuressUnavailable, verr::DuressTooClose, verr::DeviceKey,
                     verr::Corrupt, verr::BadRecovery, verr::WeakPassphrase, verr::RecoveryConflict,
                     verr::Db, verr::Io, verr::DeviceKeyLost, verr::DeviceKeyUnavailable,
                     verr::Unwritable>;
    Value value;

    VaultErrorKind kind() const noexcept { return static_cast<VaultErrorKind>(value.index()); }
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

inline constexpr std::string_view kClosedByCompaction =
    "vault database closed by a failed compaction; compact again";

// Display text (what a user or the API sees).
std::string vault_error_text(const VaultError& e);
// Debug form for diagnostics: the variant name with its fields.
std::string fmt_vault_error(const VaultError& e);
VaultError box_vault_error(StoreError e);

inline std::unexpected<VaultError> vault_fail(VaultError::Value v) {
    return std::unexpected(VaultError{std::move(v)});
}
inline std::unexpected<VaultError> bad_key() {
    return vault_fail(verr::BadKey{});
}
inline std::unexpected<VaultError> corrupt() {
    return vault_fail(verr::Corrupt{});
}
inline std::unexpected<VaultError> unwritable() {
    return vault_fail(verr::Unwritable{});
}
inline std::unexpected<VaultError> db_fail(StoreError e) {
    return std::unexpected(box_vault_error(std::move(e)));
}
inline std::unexpected<VaultError> io_fail(env::IoError e) {
    return vault_fail(verr::Io{std::move(e)});
}
// The error of every access while a failed compaction has left the handle without a database.
VaultError closed_database_error();

}  // namespace velmora::vault
