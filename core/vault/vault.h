// The open vault handle and its transactions. Every row read and write runs inside one
// VaultTxn (one write transaction of the store), shared by all row operations of one command and
// ended by one vault_commit; dropping it abandons everything. Callbacks registered with
// on_commit run only after the commit succeeded, so memory never runs ahead of the vault.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/env/env_rng.h"
#include "core/vault/error.h"
#include "core/vault/keys.h"
#include "core/vault/row_kind.h"
#include "core/vault/store.h"

namespace velmora::vault {

inline constexpr std::string_view kVaultDbName = "vault.db";
inline constexpr std::string_view kCompactSuffix = ".compact";

class VaultTxn;

// What linked-device sync hands the vault: the scope a replicated write is logged under, the
// logging of one write, and the writing of the logged operations before the commit. The vault
// runs with none of it until the linked-device code installs its hooks.
class SyncHooks {
  public:
    virtual ~SyncHooks() = default;
    virtual std::optional<ByteArray<16>> current_sync_scope() = 0;
    // `bytes` is none for a deletion.
    virtual VaultResult<void> log_vault_write_as_op(VaultTxn& txn, const ByteArray<16>& scope,
                                                    RowKind kind, const RowKey& key,
                                                    std::optional<ByteView> bytes) = 0;
    virtual VaultResult<void> commit_sync_ops(VaultTxn& txn) = 0;
};

struct VaultHandle;

// What a job or a later continuation keeps of a handle instead of a reference to it: the
// handle while it lives, none once it is dropped (the vault locked). The handle's destructor
// waits for a holder that is using it.
struct HandleAnchor {
    std::shared_mutex mu;
    VaultHandle* handle = nullptr;
};
using HandleAnchorPtr = std::shared_ptr<HandleAnchor>;

// The handle behind an anchor, kept alive while this lives; empty when the handle is gone. Never
// held across a suspension: take it again after every co_await.
class HeldHandle {
  public:
    explicit HeldHandle(const HandleAnchorPtr& a) : lock_(a->mu), v_(a->handle) {}
    explicit operator bool() const { return v_ != nullptr; }
    VaultHandle& operator*() const { return *v_; }
    VaultHandle* operator->() const { return v_; }

  private:
    std::shared_lock<std::shared_mutex> lock_;
    VaultHandle* v_;
};

struct VaultHandle {
    VaultHandle(env::EnvRng r) : rng(std::move(r)) { anchor->handle = this; }
    VaultHandle(const VaultHandle&) = delete;
    VaultHandle& operator=(const VaultHandle&) = delete;
    ~VaultHandle();

    std::filesystem::path folder;
    std::filesystem::path blobs;
    std::unique_ptr<Store> database;  // empty after a failed compaction
    std::shared_ptr<void> lock_file;  // held while the handle lives
    TableKeys table_keys;
    IndexKeys index_keys;
    env::EnvRng rng;
    std::shared_ptr<SyncHooks> sync;  // logging is on only when set
    bool durable = true;
    FaultSeamPtr faults;
    // Shared by every transaction and stand-alone read; compaction takes it alone, so it never
    // closes the store under a reader.
    mutable std::shared_mutex store_guard;
    // Shared with queued jobs; cleared (after any holder is done) when the handle goes.
    const HandleAnchorPtr anchor = std::make_shared<HandleAnchor>();

    std::filesystem::path db_path() const;
    std::filesystem::path compact_path() const;
};
using VaultHandlePtr = std::unique_ptr<VaultHandle>;

// Holds the handle's store guard shared for this thread; nested holders on one thread share the
// first one's lock instead of locking again.
class StoreGuard {
  public:
    explicit StoreGuard(const VaultHandle& v);
    StoreGuard(StoreGuard&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
    StoreGuard& operator=(StoreGuard&&) = delete;
    ~StoreGuard();
    // True when this thread holds the guard of `v` through some StoreGuard.
    static bool held_here(const VaultHandle& v);

  private:
    const VaultHandle* v_;
};

class VaultTxn {
  public:
    VaultTxn(VaultTxn&&) noexcept = default;
    VaultTxn& operator=(VaultTxn&&) noexcept = default;
    ~VaultTxn() = default;  // an uncommitted transaction is rolled back

    VaultHandle& vault() const { return *vault_; }
    StoreTxn& store() { return *txn_; }
    // Runs once after a successful commit, in registration order; dropped otherwise.
    void on_commit(std::move_only_function<void()> fn) { after_commit.push_back(std::move(fn)); }

    std::vector<Bytes> pending_ops;  // operations logged for the other devices
    std::vector<std::move_only_function<void()>> after_commit;
    bool touched = false;    // "rows" was opened for writing
    bool replaying = false;  // applying a sibling's rows: nothing is logged

  private:
    friend VaultResult<VaultTxn> vault_begin(VaultHandle& v);
    VaultTxn(VaultHandle& v, StoreGuard g, std::unique_ptr<StoreTxn> t)
        : vault_(&v), guard_(std::move(g)), txn_(std::move(t)) {}
    VaultHandle* vault_;
    StoreGuard guard_;
    std::unique_ptr<StoreTxn> txn_;  // declared after the guard: released before it
};

VaultResult<VaultTxn> vault_begin(VaultHandle& v);
VaultResult<void> vault_commit(VaultTxn txn);

VaultResult<std::optional<SecretBytes>> vault_get_row(VaultTxn& txn, RowKind kind,
                                                      const RowKey& key);
VaultResult<void> vault_put_row(VaultTxn& txn, RowKind kind, const RowKey& key, ByteView bytes);
VaultResult<void> vault_delete_row(VaultTxn& txn, RowKind kind, const RowKey& key);
VaultResult<std::optional<SecretBytes>> vault_take_row(VaultTxn& txn, RowKind kind,
                                                       const RowKey& key);
// The store transaction, marked as changing "rows".
StoreTxn& open_rows_for_write(VaultTxn& txn);
VaultResult<std::optional<SecretBytes>> get_sealed_row(StoreTxn& rows, const KindKeyTable& keys,
                                                       RowKind kind, ByteView stored_key);

// Builds the handle around an open store: the 57 table keys from bytes 0-31 of the key material
// and the 57 index keys from bytes 32-63.
VaultResult<VaultHandlePtr> assemble_vault_handle(std::unique_ptr<Store> database,
                                                  const std::filesystem::path& folder,
                                                  const KeyMaterial& key, env::EnvRng rng,
                                                  std::shared_ptr<void> lock_file);
// Removes a compaction copy (and any journal of it) from the folder; a missing file is no error.
void remove_compaction_copy(const std::filesystem::path& folder, std::error_code& ec);
// Clears the folder's transient files (staged attachments, a compaction copy left behind) and
// assembles the handle.
VaultResult<VaultHandlePtr> finish_vault_open(std::unique_ptr<Store> database,
                                              const std::filesystem::path& folder,
                                              const KeyMaterial& key, env::EnvRng rng,
                                              std::shared_ptr<void> lock_file);
// After a commit that replaced a key record ("header", "slot2"): the journal is folded into the
// file, so that no file in the folder keeps the previous value once this returns.
VaultResult<void> scrub_replaced_records(VaultHandle& v);
// Whether the key material opens the first stored row (true for a vault without rows).
VaultResult<bool> check_first_row_opens(Store& database, const KeyMaterial& key);

}  // namespace velmora::vault
