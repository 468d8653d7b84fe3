#include "core/vault/env_rows.h"

#include "core/vault/typed.h"

namespace velmora::vault {
namespace {

// Both kinds keep only the hash of their keys, so a key rebuilt from its bytes lacks nothing
// (a replicated kind would also need the key's plain form for the other devices).
static_assert(!kind_replicated(env_row_kind(env::EnvRowKind::Setting)));
static_assert(!kind_replicated(env_row_kind(env::EnvRowKind::Wake)));

// The bytes of a named key: one keyed hash.
constexpr std::size_t kNamedKeyBytes = 16;

struct AdapterTxn final : env::RowsTxn {
    explicit AdapterTxn(VaultTxn t) : txn(std::move(t)) {}
    VaultTxn txn;
};

std::unexpected<env::VaultRowsError> rows_error(const VaultError& e) {
    return std::unexpected(env::VaultRowsError{vault_error_text(e)});
}

std::unexpected<env::VaultRowsError> foreign_txn() {
    return std::unexpected(env::VaultRowsError{"not a transaction of this vault"});
}

VaultResult<RowKey> key_of(env::EnvRowKind kind, ByteView key) {
    if (key.size() != kNamedKeyBytes) return bad_key();
    return row_key_from_stored_bytes(env_row_kind(kind), key);
}

}  // namespace

Bytes EnvRowsAdapter::named_row_key(env::EnvRowKind kind, std::string_view name) {
    return row_key(*v_.index_keys, env_row_kind(kind), as_bytes(name)).bytes;
}

env::RowsResult<std::optional<uint64_t>> EnvRowsAdapter::read_status_row(env::EnvRowKind kind,
                                                                         ByteView key) {
    auto k = key_of(kind, key);
    if (!k) return rows_error(k.error());
    auto row = read_typed_row_alone<std::optional<uint64_t>>(v_, env_row_kind(kind), *k);
    if (!row) return rows_error(row.error());
    return row->value_or(std::nullopt);
}

env::RowsResult<void> EnvRowsAdapter::put_typed_row_n(env::EnvRowKind kind, ByteView key,
                                                      uint64_t value) {
    auto write = [&]() -> VaultResult<void> {
        VELMORA_TRY(k, key_of(kind, key));
        VELMORA_TRY(txn, vault::vault_begin(v_));
        VELMORA_TRY_VOID(
            vault_put_record(*txn, env_row_kind(kind), *k, std::optional<uint64_t>(value)));
        return vault::vault_commit(std::move(*txn));
    };
    if (auto r = write(); !r) return rows_error(r.error());
    return {};
}

env::RowsResult<std::unique_ptr<env::RowsTxn>> EnvRowsAdapter::vault_begin() {
    auto txn = vault::vault_begin(v_);
    if (!txn) return rows_error(txn.error());
    return std::make_unique<AdapterTxn>(std::move(*txn));
}

env::RowsResult<void> EnvRowsAdapter::put_typed_row(env::RowsTxn& txn, env::EnvRowKind kind,
                                                    ByteView key, Bytes record) {
    // The record is a plain encoding: wiped once it is sealed, whatever the outcome.
    struct Wipe {
        Bytes& b;
        ~Wipe() { secure_wipe(b); }
    } wipe{record};
    auto* ours = dynamic_cast<AdapterTxn*>(&txn);
    if (!ours) return foreign_txn();
    auto k = key_of(kind, key);
    if (!k) return rows_error(k.error());
    if (auto r = vault_put_row(ours->txn, env_row_kind(kind), *k, record); !r)
        return rows_error(r.error());
    return {};
}

env::RowsResult<void> EnvRowsAdapter::vault_commit(std::unique_ptr<env::RowsTxn> txn) {
    auto* ours = dynamic_cast<AdapterTxn*>(txn.get());
    if (!ours) return foreign_txn();
    if (auto r = vault::vault_commit(std::move(ours->txn)); !r) return rows_error(r.error());
    return {};
}

}  // namespace velmora::vault
