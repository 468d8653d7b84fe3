// The vault side of the environment's rows (the clock high-water mark and the wake rows): the
// environment names which of its rows it means, and this maps them to the vault's kinds, key
// hashing and transactions.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/env/vault_rows.h"
#include "core/vault/vault.h"

namespace velmora::vault {

// Setting rows are kept under Settings (kind 1), wake rows under Wake (kind 47).
constexpr RowKind env_row_kind(env::EnvRowKind kind) noexcept {
    return kind == env::EnvRowKind::Wake ? RowKind::Wake : RowKind::Settings;
}

class EnvRowsAdapter final : public env::VaultRows {
  public:
    // The handle outlives the adapter.
    explicit EnvRowsAdapter(VaultHandle& v) : v_(v) {}

    Bytes named_row_key(env::EnvRowKind kind, std::string_view name) override;
    env::RowsResult<std::optional<uint64_t>> read_status_row(env::EnvRowKind kind,
                                                             ByteView key) override;
    env::RowsResult<void> put_typed_row_n(env::EnvRowKind kind, ByteView key,
                                          uint64_t value) override;
    env::RowsResult<std::unique_ptr<env::RowsTxn>> vault_begin() override;
    env::RowsResult<void> put_typed_row(env::RowsTxn& txn, env::EnvRowKind kind, ByteView key,
                                        Bytes record) override;
    env::RowsResult<void> vault_commit(std::unique_ptr<env::RowsTxn> txn) override;

  private:
    VaultHandle& v_;
};

}  // namespace velmora::vault
