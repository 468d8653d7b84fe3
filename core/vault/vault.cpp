#include "core/vault/vault.h"

#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/try.h"
#include "core/vault/active_index.h"
#include "core/vault/sealed.h"

namespace velmora::vault {
namespace {

thread_local std::map<const VaultHandle*, int> t_guards;

env::IoError io_of(const std::error_code& ec) {
    return env::IoError::os(ec.value());
}

}  // namespace

VaultHandle::~VaultHandle() {
    {
        std::unique_lock gone(anchor->mu);
        anchor->handle = nullptr;
    }
    database.reset();
    lock_file.reset();
}

std::filesystem::path VaultHandle::db_path() const {
    return folder / kVaultDbName;
}
std::filesystem::path VaultHandle::compact_path() const {
    return folder / (std::string(kVaultDbName) + std::string(kCompactSuffix));
}

StoreGuard::StoreGuard(const VaultHandle& v) : v_(&v) {
    if (t_guards[v_]++ == 0) v_->store_guard.lock_shared();
}

StoreGuard::~StoreGuard() {
    if (!v_) return;
    auto it = t_guards.find(v_);
    if (--it->second == 0) {
        t_guards.erase(it);
        v_->store_guard.unlock_shared();
    }
}

bool StoreGuard::held_here(const VaultHandle& v) {
    return t_guards.contains(&v);
}

VaultResult<VaultTxn> vault_begin(VaultHandle& v) {
    StoreGuard guard(v);
    if (!v.database) return std::unexpected(closed_database_error());
    auto t = v.database->begin_write(v.durable);
    if (!t) return db_fail(t.error());
    return VaultTxn(v, std::move(guard), std::move(*t));
}

StoreTxn& open_rows_for_write(VaultTxn& txn) {
    txn.touched = true;
    return txn.store();
}

VaultResult<std::optional<SecretBytes>> get_sealed_row(StoreTxn& rows, const KindKeyTable& keys,
                                                       RowKind kind, ByteView stored_key) {
    auto value = rows.get(Table::Rows, stored_key);
    if (!value) return db_fail(value.error());
    if (!*value) return std::optional<SecretBytes>{};
    VELMORA_TRY(plain, open_sealed_row(keys[kind], stored_key, **value));
    return std::optional<SecretBytes>(std::move(*plain));
}

VaultResult<std::optional<SecretBytes>> vault_get_row(VaultTxn& txn, RowKind kind,
                                                      const RowKey& key) {
    VELMORA_TRY(stored, stored_row_key(kind, key));
    return get_sealed_row(txn.store(), *txn.vault().table_keys, kind, *stored);
}

namespace {

bool logging_on(const VaultTxn& txn, RowKind kind) {
    return txn.vault().sync && !txn.replaying && kind_logged(kind);
}

VaultResult<void> log_change(VaultTxn& txn, RowKind kind, const RowKey& key,
                             std::optional<ByteView> bytes) {
    auto scope = txn.vault().sync->current_sync_scope();
    if (!scope) return {};
    return txn.vault().sync->log_vault_write_as_op(txn, *scope, kind, key, bytes);
}

}  // namespace

VaultResult<void> vault_put_row(VaultTxn& txn, RowKind kind, const RowKey& key, ByteView bytes) {
    VELMORA_TRY(stored, stored_row_key(kind, key));
    bool changed = false;
    if (logging_on(txn, kind)) {
        VELMORA_TRY(current, vault_get_row(txn, kind, key));
        changed = !*current || (*current)->size() != bytes.size() ||
                  !std::equal(bytes.begin(), bytes.end(), (*current)->begin());
    }
    auto value =
        seal_row(txn.vault().table_keys->operator[](kind), kind, *stored, bytes, txn.vault().rng);
    if (!value) return std::unexpected(value.error());
    if (auto r = open_rows_for_write(txn).put(Table::Rows, *stored, *value); !r)
        return db_fail(r.error());
    if (changed) return log_change(txn, kind, key, bytes);
    return {};
}

VaultResult<void> vault_delete_row(VaultTxn& txn, RowKind kind, const RowKey& key) {
    VELMORA_TRY(stored, stored_row_key(kind, key));
    auto removed = open_rows_for_write(txn).remove(Table::Rows, *stored);
    if (!removed) return db_fail(removed.error());
    if (*removed && logging_on(txn, kind)) return log_change(txn, kind, key, std::nullopt);
    return {};
}

VaultResult<std::optional<SecretBytes>> vault_take_row(VaultTxn& txn, RowKind kind,
                                                       const RowKey& key) {
    VELMORA_TRY(stored, stored_row_key(kind, key));
    StoreTxn& rows = open_rows_for_write(txn);
    auto value = rows.get(Table::Rows, *stored);
    if (!value) return db_fail(value.error());
    if (!*value) return std::optional<SecretBytes>{};
    VELMORA_TRY(plain, open_sealed_row(txn.vault().table_keys->operator[](kind), *stored, **value));
    auto removed = rows.remove(Table::Rows, *stored);
    if (!removed) return db_fail(removed.error());
    if (logging_on(txn, kind)) {
        VELMORA_TRY_VOID(log_change(txn, kind, key, std::nullopt));
    }
    return std::optional<SecretBytes>(std::move(*plain));
}

VaultResult<void> vault_commit(VaultTxn txn) {
    if (txn.vault().sync) {
        if (auto r = txn.vault().sync->commit_sync_ops(txn); !r) return r;
    }
    if (txn.touched) {
        if (auto r = txn.store().commit(); !r) return db_fail(r.error());
    }
    // A transaction that only read ends by its release: nothing to flush.
    auto callbacks = std::move(txn.after_commit);
    { VaultTxn ended = std::move(txn); }
    for (auto& fn : callbacks) fn();
    return {};
}

VaultResult<void> scrub_replaced_records(VaultHandle& v) {
    StoreGuard g(v);
    if (!v.database) return std::unexpected(closed_database_error());
    if (auto r = v.database->truncate_journal(); !r) return db_fail(std::move(r.error()));
    return {};
}

void remove_compaction_copy(const std::filesystem::path& folder, std::error_code& ec) {
    const std::string copy = (folder / kVaultDbName).string() + std::string(kCompactSuffix);
    // The store may have left its own journal beside a copy it was writing when stopped.
    for (const char* extra : {"", "-journal", "-wal", "-shm"}) {
        std::error_code one;
        std::filesystem::remove(copy + extra, one);
        if (one && !ec) ec = one;
    }
}

VaultResult<VaultHandlePtr> assemble_vault_handle(std::unique_ptr<Store> database,
                                                  const std::filesystem::path& folder,
                                                  const KeyMaterial& key, env::EnvRng rng,
                                                  std::shared_ptr<void> lock_file) {
    auto v = std::make_unique<VaultHandle>(std::move(rng));
    v->index_keys = derive_index_keys(key.view().subspan(32, 32));
    v->table_keys = derive_table_keys(key.view().first(32));
    v->folder = folder;
    v->blobs = folder / "blobs";
    v->faults = database ? database->faults() : nullptr;
    v->database = std::move(database);
    v->lock_file = std::move(lock_file);
    if (v->database) {
        VELMORA_TRY_VOID(load_active_index(*v));
    }
    return v;
}

VaultResult<VaultHandlePtr> finish_vault_open(std::unique_ptr<Store> database,
                                              const std::filesystem::path& folder,
                                              const KeyMaterial& key, env::EnvRng rng,
                                              std::shared_ptr<void> lock_file) {
    const auto staged = folder / "blobs" / "staged";
    std::error_code dir_ec, file_ec;
    std::filesystem::remove_all(staged, dir_ec);
    remove_compaction_copy(folder, file_ec);
    if (dir_ec) return io_fail(io_of(dir_ec));
    if (file_ec) return io_fail(io_of(file_ec));
    std::error_code mk;
    std::filesystem::create_directories(staged, mk);
    if (mk) return io_fail(io_of(mk));
    return assemble_vault_handle(std::move(database), folder, key, std::move(rng),
                                 std::move(lock_file));
}

VaultResult<bool> check_first_row_opens(Store& database, const KeyMaterial& key) {
    const TableKeys keys = derive_table_keys(key.view().first(32));
    auto t = database.begin_read();
    if (!t) return db_fail(t.error());
    std::optional<std::pair<Bytes, Bytes>> first;
    auto r = (*t)->scan(Table::Rows, ScanRange{{}, false, {}, false, 1}, false,
                        [&](ByteView k, ByteView v) {
                            first.emplace(to_bytes(k), to_bytes(v));
                            return false;
                        });
    if (!r) return db_fail(r.error());
    if (!first) return true;
    if (first->first.empty()) return false;
    auto kind = row_kind_from_byte(first->first[0]);
    if (!kind) return false;
    return open_sealed_row((*keys)[*kind], first->first, first->second).has_value();
}

}  // namespace velmora::vault
