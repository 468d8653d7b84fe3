#include "testing/memory_vault_rows.h"

#include "base/codec.h"

namespace velmora::testing {

using env::EnvRowKind;
using env::RowsResult;
using env::RowsTxn;
using env::VaultRowsError;

namespace {
struct MemoryTxn final : RowsTxn {
    std::map<Bytes, std::pair<EnvRowKind, Bytes>> staged;
};
}  // namespace

// Keys only need to differ by kind and name here; the vault's keyed hashing is its own concern.
Bytes MemoryVaultRows::named_row_key(EnvRowKind kind, std::string_view name) {
    const auto kind_byte = static_cast<uint8_t>(kind);
    return concat({ByteView(&kind_byte, 1), as_bytes(name)});
}

RowsResult<std::optional<uint64_t>> MemoryVaultRows::read_status_row(EnvRowKind, ByteView key) {
    if (fail_read) return std::unexpected(VaultRowsError{"vault read failed"});
    auto it = rows.find(Bytes(key.begin(), key.end()));
    if (it == rows.end()) return std::optional<uint64_t>{};
    auto v = decode_exact<std::optional<uint64_t>>(it->second.second);
    if (!v) return std::unexpected(VaultRowsError{"corrupt status row"});
    return *v;
}

RowsResult<void> MemoryVaultRows::put_typed_row_n(EnvRowKind kind, ByteView key, uint64_t value) {
    if (fail_put) return std::unexpected(VaultRowsError{"vault write failed"});
    ++single_writes;
    rows[Bytes(key.begin(), key.end())] = {kind, encode(std::optional<uint64_t>(value))};
    return {};
}

RowsResult<std::unique_ptr<RowsTxn>> MemoryVaultRows::vault_begin() {
    if (fail_begin)
        return std::unexpected(
            VaultRowsError{"vault database closed by a failed compaction; compact again"});
    return std::unique_ptr<RowsTxn>(std::make_unique<MemoryTxn>());
}

RowsResult<void> MemoryVaultRows::put_typed_row(RowsTxn& txn, EnvRowKind kind, ByteView key,
                                                Bytes record) {
    if (fail_put) return std::unexpected(VaultRowsError{"vault write failed"});
    static_cast<MemoryTxn&>(txn).staged[Bytes(key.begin(), key.end())] = {kind, std::move(record)};
    return {};
}

RowsResult<void> MemoryVaultRows::vault_commit(std::unique_ptr<RowsTxn> txn) {
    if (fail_commit) return std::unexpected(VaultRowsError{"vault commit failed"});
    for (auto& [k, v] : static_cast<MemoryTxn&>(*txn).staged) rows[k] = v;
    ++commits;
    return {};
}

}  // namespace velmora::testing
