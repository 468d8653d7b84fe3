// The embedded store under the vault, behind a small interface so that nothing above it knows
// which database it is: one file, two tables ("meta" with text keys, "rows" with byte keys in
// byte order), one write transaction at a time, read transactions that are snapshots.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "core/vault/error.h"

namespace velmora::vault {

template <class T>
using StoreResult = std::expected<T, StoreError>;

enum class Table : uint8_t { Meta, Rows };

// ---- Fault seam: reliability tests fail or stop the process at the k-th operation ----

enum class FaultPoint : uint8_t { Put, Commit, Write, Sync, Rename };
enum class FaultAction : uint8_t { Fail, Stop };
struct FaultPlan {
    FaultPoint point = FaultPoint::Put;
    uint64_t at = 1;  // 1-based: the first operation of that point is 1
    FaultAction action = FaultAction::Fail;
};
// The exit status of a process stopped by the seam.
inline constexpr int kFaultStopExitCode = 86;

class FaultSeam {
  public:
    explicit FaultSeam(std::optional<FaultPlan> plan = std::nullopt) : plan_(plan) {}
    // Counts one operation; true when it must fail. Never returns when the plan stops here.
    bool hit(FaultPoint p);
    uint64_t count(FaultPoint p) const;

  private:
    std::optional<FaultPlan> plan_;
    uint64_t counts_[5] = {};
};
using FaultSeamPtr = std::shared_ptr<FaultSeam>;

// ---- Transactions and the store ----

struct ScanRange {
    ByteView lo;  // first key, included unless lo_excluded
    bool lo_excluded = false;
    ByteView hi;  // end of the range, excluded; empty: no upper end
    bool reverse = false;
    uint64_t limit = UINT64_MAX;
};
// Return false to stop the scan early.
using ScanFn = std::function<bool(ByteView key, ByteView value)>;

class StoreTxn {
  public:
    virtual ~StoreTxn() = default;  // ends the transaction; an uncommitted write is rolled back
    virtual StoreResult<std::optional<Bytes>> get(Table t, ByteView key) = 0;
    virtual StoreResult<void> put(Table t, ByteView key, ByteView value) = 0;
    // True when an entry was removed.
    virtual StoreResult<bool> remove(Table t, ByteView key) = 0;
    // Entries of the range in key order; keys_only hands empty values.
    virtual StoreResult<void> scan(Table t, const ScanRange& range, bool keys_only,
                                   const ScanFn& fn) = 0;
    // Entries with lo <= key < hi (empty hi: no upper end).
    virtual StoreResult<uint64_t> count(Table t, ByteView lo, ByteView hi) = 0;
    // Write transactions only; a read transaction ends by its release.
    virtual StoreResult<void> commit() = 0;
};

class Store {
  public:
    virtual ~Store() = default;  // checkpoints and closes every connection
    // Waits while another thread holds the write transaction; refuses (instead of waiting
    // forever) when this thread already holds it. Not durable: the commit is not flushed.
    virtual StoreResult<std::unique_ptr<StoreTxn>> begin_write(bool durable) = 0;
    virtual StoreResult<std::unique_ptr<StoreTxn>> begin_read() = 0;
    // The store's own compacted copy of the whole file, written to a new file at `path`.
    virtual StoreResult<void> compact_into(const std::filesystem::path& path) = 0;
    virtual const FaultSeamPtr& faults() const = 0;
    // True when the file provably holds nothing: no entry in either table (the store's own
    // bookkeeping aside) and no page beyond the empty schema, read through its journal and in
    // the file alone.
    virtual StoreResult<bool> holds_nothing() = 0;
    // Copies the whole journal into the file and empties the journal, waiting for readers, so
    // that no file keeps a value a commit replaced (the file's freed space is zeroed as it is
    // freed). Called after every commit that replaces a key record.
    virtual StoreResult<void> truncate_journal() = 0;
};

// A journal (write-ahead log) replayed onto a file from another moment would mix two states of
// the store: every commit records a stamp, and an open refuses a journal and file that disagree.
inline constexpr std::string_view kJournalOlderThanFile =
    "the vault's journal file (-wal) is older than the vault file, as when the two were restored "
    "from different moments; restore both from the same moment, or move the journal aside to "
    "open the vault file as it is";
inline constexpr std::string_view kFileOlderThanJournal =
    "the vault file is older than its journal file (-wal), as when the two were restored from "
    "different moments; restore both from the same moment";

// Opens (or with `create`, creates) the store file at `path`. A damaged or foreign file is an
// error of the store, never a crash.
StoreResult<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& path,
                                                      bool create, FaultSeamPtr faults = nullptr);
// Opens an existing store file only to read it: no schema statement, no change of its journal
// mode, no checkpoint of its journal into it, and, unless it has a journal to replay, no file
// made beside it. Writes are refused; the tables may be missing.
StoreResult<std::unique_ptr<Store>> open_sqlite_store_read_only(const std::filesystem::path& path);

}  // namespace velmora::vault
