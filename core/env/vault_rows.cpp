#include "core/env/vault_rows.h"

#include "base/codec.h"
#include "platform/crypto/blake3.h"

namespace velmora::env {

Bytes named_row_key(VaultRows& vault, uint8_t kind, std::string_view name) {
    auto hash = vault.row_key_hash(kind, as_bytes(name));
    Bytes key{kind};
    key.insert(key.end(), hash.begin(), hash.end());
    return key;
}

namespace {
struct MemoryTxn final : VaultTxn {
    std::map<Bytes, std::pair<uint8_t, Bytes>> staged;
};
}  // namespace

ByteArray<16> MemoryVaultRows::row_key_hash(uint8_t kind, ByteView identity) {
    static constexpr ByteArray<32> kIndexKey{7, 7, 7};
    Bytes input{kind};
    append(input, identity);
    auto full = crypto::blake3_keyed(kIndexKey, input);
    ByteArray<16> out{};
    std::copy_n(full.begin(), 16, out.begin());
    return out;
}

VaultResult<std::optional<uint64_t>> MemoryVaultRows::read_status_row(uint8_t, ByteView key) {
    if (fail_read) return std::unexpected(VaultRowsError{"vault read failed"});
    auto it = rows.find(Bytes(key.begin(), key.end()));
    if (it == rows.end()) return std::optional<uint64_t>{};
    auto v = decode_exact<std::optional<uint64_t>>(it->second.second);
    if (!v) return std::unexpected(VaultRowsError{"corrupt status row"});
    return *v;
}

VaultResult<void> MemoryVaultRows::put_typed_row_n(uint8_t kind, ByteView key, uint64_t value) {
    if (fail_put) return std::unexpected(VaultRowsError{"vault write failed"});
    ++single_writes;
    rows[Bytes(key.begin(), key.end())] = {kind, encode(std::optional<uint64_t>(value))};
    return {};
}

VaultResult<std::unique_ptr<VaultTxn>> MemoryVaultRows::vault_begin() {
    if (fail_begin)
        return std::unexpected(
            VaultRowsError{"vault database closed by a failed compaction; compact again"});
    return std::unique_ptr<VaultTxn>(std::make_unique<MemoryTxn>());
}

VaultResult<void> MemoryVaultRows::put_typed_row(VaultTxn& txn, uint8_t kind, ByteView key,
                                                 Bytes record) {
    if (fail_put) return std::unexpected(VaultRowsError{"vault write failed"});
    static_cast<MemoryTxn&>(txn).staged[Bytes(key.begin(), key.end())] = {kind, std::move(record)};
    return {};
}

VaultResult<void> MemoryVaultRows::vault_commit(std::unique_ptr<VaultTxn> txn) {
    if (fail_commit) return std::unexpected(VaultRowsError{"vault commit failed"});
    for (auto& [k, v] : static_cast<MemoryTxn&>(*txn).staged) rows[k] = v;
    ++commits;
    return {};
}

}  // namespace velmora::env
