// A group's MLS state as vault rows, and the store through which the MLS engine reaches them.
//
// Every record the engine keeps is one row of kind Mls: the group-point key of the group's id
// with the table "mls" and the record key as suffix, whose value is the pair (record key, value).
// The record key inside the value is compared on every read, so that a row found under a hashed
// key that is not the one asked for reads as damaged rather than as someone else's record.
//
// A stored value is enveloped: 0x50 then the engine's versioned binary form. The two list kinds
// of pending leaves and queued proposal references envelope each element again; the per-epoch
// key pairs are enveloped once as a list.
//
// An MlsStore answers the engine's storage for one group operation, either straight into a vault
// write transaction (Direct) or through an in-memory copy of the group's records (Overlay) that
// is written into a transaction later with flush_mls_store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/group/store/journal.h"
#include "core/vault/error.h"
#include "core/vault/keys.h"
#include "core/vault/vault.h"
#include "platform/mls/storage.h"

namespace velmora::group {

inline constexpr uint8_t kCompactEnvelope = 0x50;

using store::mls_row_key;

// The stored form of one value and of the list kinds; opening refuses anything but the compact
// envelope as Corrupt (the empty value included).
Bytes envelope_value(ByteView value);
vault::VaultResult<Bytes> open_envelope(ByteView stored);
Bytes envelope_list(mls::RecordKind kind, const std::vector<Bytes>& elements);
vault::VaultResult<std::vector<Bytes>> open_list(mls::RecordKind kind, ByteView stored);

// Writes (a value) or removes (none) the record's row; removing a missing row is no error.
vault::VaultResult<void> put_mls_record_row(vault::VaultTxn& txn, const Id32& group,
                                            ByteView record_key, std::optional<ByteView> value);
// The record's value, absent when there is no row; Corrupt when the row does not decode as a
// pair or holds another record key.
vault::VaultResult<std::optional<Bytes>> read_mls_record_row(vault::VaultTxn& txn,
                                                             const Id32& group,
                                                             ByteView record_key);
// Every stored MLS record of the group: record key to value.
vault::VaultResult<std::map<Bytes, Bytes>> list_mls_rows(vault::VaultTxn& txn, const Id32& group);

// Records the earlier content of one MLS record's row in the undo journal of `step` (the group's
// journal service, which keeps the first pre-image of a record per step). None: no journal.
using MlsPreimageHook = std::function<vault::VaultResult<void>(
    vault::VaultTxn& txn, const Id32& group, uint64_t step, ByteView record_key)>;

// What an undoable step recorded before it changed the group's rows: the earlier value of each
// MLS record (none: the record did not exist), and of the intent ledger row when the step
// changed it (the inner none: there was no ledger row).
struct StepPreimages {
    std::vector<std::pair<Bytes, std::optional<Bytes>>> mls_records;
    std::optional<std::optional<Bytes>> ledger;
};

// Deletes every MLS row of the group by its key prefix, opening none, so that a damaged row
// never keeps a group from being deleted. No rows: nothing is written.
vault::VaultResult<void> drop_mls_rows(vault::VaultTxn& txn, const Id32& group);

class MlsStore final : public mls::Storage {
  public:
    struct Direct {
        vault::VaultTxn* txn = nullptr;
        MlsPreimageHook journal;
        uint64_t step = 0;
    };
    struct Overlay {
        std::optional<Bytes> ledger;
        std::map<Bytes, Bytes> records;
        std::set<Bytes> touched;
        bool untracked = false;
    };

    // Straight into the caller's transaction, which must outlive the store.
    static MlsStore direct(vault::VaultTxn& txn, const Id32& group,
                           MlsPreimageHook journal = nullptr, uint64_t step = 0);
    // Every stored MLS record of the group, nothing touched.
    static vault::VaultResult<MlsStore> overlay(vault::VaultTxn& txn, const Id32& group,
                                                bool untracked = false);

    const Id32& group_id() const { return group_; }
    bool is_direct() const { return std::holds_alternative<Direct>(mode_); }
    const Overlay* overlay_state() const { return std::get_if<Overlay>(&mode_); }

    vault::VaultResult<std::optional<Bytes>> read_mls_record(ByteView record_key);
    // None deletes.
    vault::VaultResult<void> write_mls_record(ByteView record_key, std::optional<ByteView> value);

    // The engine's storage. A vault failure reaches the engine as a storage error with the
    // vault's own text; the failure itself is kept for the caller in last_error().
    mls::Result<std::optional<Bytes>> read(mls::RecordKind kind,
                                           const mls::RecordKey& key) override;
    mls::Result<void> write(mls::RecordKind kind, const mls::RecordKey& key,
                            ByteView value) override;
    mls::Result<void> remove(mls::RecordKind kind, const mls::RecordKey& key) override;
    mls::Result<std::vector<Bytes>> read_list(mls::RecordKind kind,
                                              const mls::RecordKey& key) override;
    mls::Result<void> write_list(mls::RecordKind kind, const mls::RecordKey& key,
                                 const std::vector<Bytes>& elements) override;

    const std::optional<vault::VaultError>& last_error() const { return last_error_; }

  private:
    MlsStore(const Id32& group, std::variant<Direct, Overlay> mode)
        : group_(group), mode_(std::move(mode)) {}
    mls::Error to_mls(vault::VaultError e);

    Id32 group_;
    std::variant<Direct, Overlay> mode_;
    std::optional<vault::VaultError> last_error_;

    friend vault::VaultResult<void> flush_mls_store(const MlsStore&, vault::VaultTxn&,
                                                    const MlsPreimageHook&, uint64_t);
    friend vault::VaultResult<MlsStore> open_store_before_step(vault::VaultTxn&, const Id32&,
                                                               uint64_t, const StepPreimages&);
};

// Writes an Overlay store's changes into the transaction: the touched keys (tracked), or every
// key whose stored row differs from the records (untracked). A Direct store is Corrupt. The store
// is left as it was, so a second flush writes the same rows again. With a journal, each row's
// pre-image is recorded for `step` before the row changes.
vault::VaultResult<void> flush_mls_store(const MlsStore& store, vault::VaultTxn& txn,
                                         const MlsPreimageHook& journal = nullptr,
                                         uint64_t step = 0);

// The group's records as they were before step `step` changed them: the stored records with the
// step's pre-images laid over them and marked touched, so that a flush (without a journal) writes
// them back over the rows the step changed. Corrupt when the resulting GroupContext is missing or
// at another epoch than `step`.
vault::VaultResult<MlsStore> open_store_before_step(vault::VaultTxn& txn, const Id32& group,
                                                    uint64_t step, const StepPreimages& preimages);

}  // namespace velmora::group
