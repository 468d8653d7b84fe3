// The narrow slice of the vault that the environment's stored rows need (the clock high-water
// mark and the wake rows): typed status reads and writes, write transactions, and the keyed row
// key hash. The vault implements it; MemoryVaultRows stands in for it in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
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
using VaultResult = std::expected<T, VaultRowsError>;

inline constexpr uint8_t kRowKindStatus = 1;
inline constexpr uint8_t kRowKindWake = 47;

class VaultTxn {
  public:
    virtual ~VaultTxn() = default;
};

class VaultRows {
  public:
    virtual ~VaultRows() = default;
    // The 16-byte keyed hash that, after the kind byte, forms the row key of `identity`.
    virtual ByteArray<16> row_key_hash(uint8_t kind, ByteView identity) = 0;
    // One row holding an optional u64, inside its own read; nullopt when the row is missing.
    virtual VaultResult<std::optional<uint64_t>> read_status_row(uint8_t kind, ByteView key) = 0;
    // Writes the value as the row's sealed content in one vault write.
    virtual VaultResult<void> put_typed_row_n(uint8_t kind, ByteView key, uint64_t value) = 0;
    virtual VaultResult<std::unique_ptr<VaultTxn>> vault_begin() = 0;
    // Puts the encoded record sealed under the key; neither commits nor aborts.
    virtual VaultResult<void> put_typed_row(VaultTxn& txn, uint8_t kind, ByteView key,
                                            Bytes record) = 0;
    virtual VaultResult<void> vault_commit(std::unique_ptr<VaultTxn> txn) = 0;
};

// The row key of a named row: the kind byte, then the keyed hash of the name.
Bytes named_row_key(VaultRows& vault, uint8_t kind, std::string_view name);

// An in-memory vault for tests, with switchable faults.
class MemoryVaultRows final : public VaultRows {
  public:
    ByteArray<16> row_key_hash(uint8_t kind, ByteView identity) override;
    VaultResult<std::optional<uint64_t>> read_status_row(uint8_t kind, ByteView key) override;
    VaultResult<void> put_typed_row_n(uint8_t kind, ByteView key, uint64_t value) override;
    VaultResult<std::unique_ptr<VaultTxn>> vault_begin() override;
    VaultResult<void> put_typed_row(VaultTxn& txn, uint8_t kind, ByteView key,
                                    Bytes record) override;
    VaultResult<void> vault_commit(std::unique_ptr<VaultTxn> txn) override;

    // Committed rows: key -> (kind, content).
    std::map<Bytes, std::pair<uint8_t, Bytes>> rows;
    int commits = 0;
    int single_writes = 0;
    bool fail_read = false, fail_begin = false, fail_put = false, fail_commit = false;
};

}  // namespace velmora::env
