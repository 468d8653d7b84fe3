// The narrow slice of the vault that the environment's stored rows need (the clock high-water
// mark and the wake rows): named row keys, typed status reads and writes, and write
// transactions. The environment names which of its rows it means; the vault-side adapter that
// implements this maps that to the vault's row kinds and key hashing, so the numbers live in one
// place. Tests use testing::MemoryVaultRows.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace velmora::env {

// The vault's error as these rows see it: its display text.
struct VaultRowsError {
    std::string text;
};

template <class T>
using RowsResult = std::expected<T, VaultRowsError>;

// The environment's rows: its setting rows (the clock high-water mark) and its wake rows.
enum class EnvRowKind : uint8_t { Setting, Wake };

class RowsTxn {
  public:
    virtual ~RowsTxn() = default;
};

class VaultRows {
  public:
    virtual ~VaultRows() = default;
    // The vault's row key of the named row of this kind.
    virtual Bytes named_row_key(EnvRowKind kind, std::string_view name) = 0;
    // One row holding an optional u64, inside its own read; nullopt when the row is missing.
    virtual RowsResult<std::optional<uint64_t>> read_status_row(EnvRowKind kind, ByteView key) = 0;
    // Writes the value as the row's sealed content in one vault write.
    virtual RowsResult<void> put_typed_row_n(EnvRowKind kind, ByteView key, uint64_t value) = 0;
    virtual RowsResult<std::unique_ptr<RowsTxn>> vault_begin() = 0;
    // Puts the encoded record sealed under the key; neither commits nor aborts.
    virtual RowsResult<void> put_typed_row(RowsTxn& txn, EnvRowKind kind, ByteView key,
                                           Bytes record) = 0;
    virtual RowsResult<void> vault_commit(std::unique_ptr<RowsTxn> txn) = 0;
};

}  // namespace velmora::env
