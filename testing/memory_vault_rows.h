// An in-memory stand-in for the vault's slice that the environment's rows use, with switchable
// faults, so the clock mark and wake rows can be tested without a vault.
#pragma once

#include <map>
#include <utility>

#include "core/env/vault_rows.h"

namespace velmora::testing {

class MemoryVaultRows final : public env::VaultRows {
  public:
    Bytes named_row_key(env::EnvRowKind kind, std::string_view name) override;
    env::RowsResult<std::optional<uint64_t>> read_status_row(env::EnvRowKind kind,
                                                             ByteView key) override;
    env::RowsResult<void> put_typed_row_n(env::EnvRowKind kind, ByteView key,
                                          uint64_t value) override;
    env::RowsResult<std::unique_ptr<env::RowsTxn>> vault_begin() override;
    env::RowsResult<void> put_typed_row(env::RowsTxn& txn, env::EnvRowKind kind, ByteView key,
                                        Bytes record) override;
    env::RowsResult<void> vault_commit(std::unique_ptr<env::RowsTxn> txn) override;

    // Committed rows: key -> (kind, content).
    std::map<Bytes, std::pair<env::EnvRowKind, Bytes>> rows;
    int commits = 0;
    int single_writes = 0;
    bool fail_read = false, fail_begin = false, fail_put = false, fail_commit = false;
};

}  // namespace velmora::testing
