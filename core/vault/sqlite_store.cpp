// The store on SQLite: WAL journal, secure_delete, BEGIN IMMEDIATE for the one writer, a pool of
// reader connections for snapshot reads beside it.
//
// A journal is only ever valid beside the file it was written against; SQLite cannot tell, and
// replays a journal restored from another moment without complaint. So every commit that
// changes something also stamps the database header (page 1, which the commit then carries into
// the journal): its number in the header's user version, and in the application id the number
// the file alone held when the current journal began (the journal's base). A journal with frames
// is checked before the file is opened for writing: the file alone must lie between the base and
// the latest commit the journal shows. The checkpoints wait for no reader but always try to
// copy the whole journal, so that the next commit starts it afresh: that is what lets the base be
// known exactly. The numbers are 32-bit and compared
// as serial numbers, so they may wrap.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/try.h"
#include "core/vault/store.h"

namespace velmora::vault {

bool FaultSeam::hit(FaultPoint p) {
    const uint64_t n = ++counts_[static_cast<int>(p)];
    if (!plan_ || plan_->point != p || plan_->at != n) return false;
    if (plan_->action == FaultAction::Stop) ::_exit(kFaultStopExitCode);
    return true;
}

uint64_t FaultSeam::count(FaultPoint p) const {
    return counts_[static_cast<int>(p)];
}

namespace {

// ---- A VFS shim that lets the seam cut SQLite's own file writes and syncs ----

struct SeamFile {
    sqlite3_file base;
    FaultSeam* seam;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

SeamFile* sf(sqlite3_file* f) {
    return reinterpret_cast<SeamFile*>(f);
}

int seam_close(sqlite3_file* f) {
    int rc = sf(f)->real()->pMethods ? sf(f)->real()->pMethods->xClose(sf(f)->real()) : SQLITE_OK;
    return rc;
}
int seam_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return sf(f)->real()->pMethods->xRead(sf(f)->real(), b, n, o);
}
int seam_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (sf(f)->seam->hit(FaultPoint::Write)) return SQLITE_IOERR_WRITE;
    return sf(f)->real()->pMethods->xWrite(sf(f)->real(), b, n, o);
}
int seam_truncate(sqlite3_file* f, sqlite3_int64 s) {
    return sf(f)->real()->pMethods->xTruncate(sf(f)->real(), s);
}
int seam_sync(sqlite3_file* f, int flags) {
    if (sf(f)->seam->hit(FaultPoint::Sync)) return SQLITE_IOERR_FSYNC;
    return sf(f)->real()->pMethods->xSync(sf(f)->real(), flags);
}
int seam_size(sqlite3_file* f, sqlite3_int64* s) {
    return sf(f)->real()->pMethods->xFileSize(sf(f)->real(), s);
}
int seam_lock(sqlite3_file* f, int l) {
    return sf(f)->real()->pMethods->xLock(sf(f)->real(), l);
}
int seam_unlock(sqlite3_file* f, int l) {
    return sf(f)->real()->pMethods->xUnlock(sf(f)->real(), l);
}
int seam_check(sqlite3_file* f, int* r) {
    return sf(f)->real()->pMethods->xCheckReservedLock(sf(f)->real(), r);
}
int seam_fctl(sqlite3_file* f, int op, void* a) {
    return sf(f)->real()->pMethods->xFileControl(sf(f)->real(), op, a);
}
int seam_sector(sqlite3_file* f) {
    return sf(f)->real()->pMethods->xSectorSize(sf(f)->real());
}
int seam_dev(sqlite3_file* f) {
    return sf(f)->real()->pMethods->xDeviceCharacteristics(sf(f)->real());
}
int seam_shm_map(sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
    return sf(f)->real()->pMethods->xShmMap(sf(f)->real(), i, sz, ext, p);
}
int seam_shm_lock(sqlite3_file* f, int o, int n, int fl) {
    return sf(f)->real()->pMethods->xShmLock(sf(f)->real(), o, n, fl);
}
void seam_shm_barrier(sqlite3_file* f) {
    sf(f)->real()->pMethods->xShmBarrier(sf(f)->real());
}
int seam_shm_unmap(sqlite3_file* f, int d) {
    return sf(f)->real()->pMethods->xShmUnmap(sf(f)->real(), d);
}
int seam_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return sf(f)->real()->pMethods->xFetch(sf(f)->real(), o, n, p);
}
int seam_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return sf(f)->real()->pMethods->xUnfetch(sf(f)->real(), o, p);
}

const sqlite3_io_methods kSeamMethods = {
    3,
    seam_close,
    seam_read,
    seam_write,
    seam_truncate,
    seam_sync,
    seam_size,
    seam_lock,
    seam_unlock,
    seam_check,
    seam_fctl,
    seam_sector,
    seam_dev,
    seam_shm_map,
    seam_shm_lock,
    seam_shm_barrier,
    seam_shm_unmap,
    seam_fetch,
    seam_unfetch,
};

struct SeamVfs {
    sqlite3_vfs vfs;
    sqlite3_vfs* real;
    FaultSeamPtr seam;
    std::string name;
};

int seam_open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* sv = static_cast<SeamVfs*>(v->pAppData);
    SeamFile* file = sf(f);
    std::memset(file, 0, sizeof(SeamFile));
    file->seam = sv->seam.get();
    int rc = sv->real->xOpen(sv->real, name, file->real(), flags, out);
    file->base.pMethods = rc == SQLITE_OK && file->real()->pMethods ? &kSeamMethods : nullptr;
    return rc;
}

#define FORWARD(name, sig, args)                            \
    auto name sig {                                         \
        auto* r = static_cast<SeamVfs*>(v->pAppData)->real; \
        return r->name args;                                \
    }

// The forwarders are one line each by design; a formatter would fold the macro uses together.
// clang-format off
struct Forward {
    static FORWARD(xDelete, (sqlite3_vfs * v, const char* p, int d), (r, p, d))
    static FORWARD(xAccess, (sqlite3_vfs * v, const char* p, int fl, int* o), (r, p, fl, o))
    static FORWARD(xFullPathname, (sqlite3_vfs * v, const char* p, int n, char* o), (r, p, n, o))
    static FORWARD(xDlOpen, (sqlite3_vfs * v, const char* p), (r, p))
    static FORWARD(xDlError, (sqlite3_vfs * v, int n, char* o), (r, n, o))
    static FORWARD(xDlSym, (sqlite3_vfs * v, void* h, const char* s), (r, h, s))
    static FORWARD(xDlClose, (sqlite3_vfs * v, void* h), (r, h))
    static FORWARD(xRandomness, (sqlite3_vfs * v, int n, char* o), (r, n, o))
    static FORWARD(xSleep, (sqlite3_vfs * v, int us), (r, us))
    static FORWARD(xCurrentTime, (sqlite3_vfs * v, double* t), (r, t))
    static FORWARD(xGetLastError, (sqlite3_vfs * v, int n, char* o), (r, n, o))
    static FORWARD(xCurrentTimeInt64, (sqlite3_vfs * v, sqlite3_int64* t), (r, t))
};
// clang-format on
#undef FORWARD

// One registered VFS per seam, unregistered when its store closes.
std::unique_ptr<SeamVfs> make_seam_vfs(FaultSeamPtr seam) {
    static std::atomic<uint64_t> next{0};
    auto sv = std::make_unique<SeamVfs>();
    sv->real = sqlite3_vfs_find(nullptr);
    sv->seam = std::move(seam);
    sv->name = "velmora-seam-" + std::to_string(next++);
    sqlite3_vfs& v = sv->vfs;
    std::memset(&v, 0, sizeof(v));
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(sizeof(SeamFile)) + sv->real->szOsFile;
    v.mxPathname = sv->real->mxPathname;
    v.zName = sv->name.c_str();
    v.pAppData = sv.get();
    v.xOpen = seam_open;
    v.xDelete = Forward::xDelete;
    v.xAccess = Forward::xAccess;
    v.xFullPathname = Forward::xFullPathname;
    v.xDlOpen = Forward::xDlOpen;
    v.xDlError = Forward::xDlError;
    v.xDlSym = Forward::xDlSym;
    v.xDlClose = Forward::xDlClose;
    v.xRandomness = Forward::xRandomness;
    v.xSleep = Forward::xSleep;
    v.xCurrentTime = Forward::xCurrentTime;
    v.xGetLastError = Forward::xGetLastError;
    v.xCurrentTimeInt64 = Forward::xCurrentTimeInt64;
    sqlite3_vfs_register(&v, 0);
    return sv;
}

// ---- Connections ----

StoreError error_of(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return StoreError{rc, msg ? msg : sqlite3_errstr(rc)};
}

struct Conn {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> stmts;

    ~Conn() {
        for (auto& [_, s] : stmts) sqlite3_finalize(s);
        if (db) sqlite3_close_v2(db);
    }

    StoreResult<void> exec(const char* sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            StoreError e{rc, err ? err : sqlite3_errstr(rc)};
            sqlite3_free(err);
            return std::unexpected(e);
        }
        return {};
    }

    StoreResult<sqlite3_stmt*> stmt(const std::string& sql) {
        auto it = stmts.find(sql);
        if (it != stmts.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
        stmts.emplace(sql, s);
        return s;
    }
};

const char* table_name(Table t) {
    return t == Table::Meta ? "meta" : "rows";
}

// ---- The stamp and the files beside the store ----

constexpr int kBusyMs = 10000;
// SQLite's own default: the journal is checkpointed once it holds this many frames.
constexpr int kCheckpointFrames = 1000;
constexpr long long kWalHeaderSize = 32;

struct Stamp {
    uint32_t n = 0;     // the last stamped commit; 0 before the first
    uint32_t base = 0;  // what the file alone held when the current journal began
};

// a < b as serial numbers.
bool before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

// The next commit number, never 0 (which means "never stamped").
uint32_t next_stamp(uint32_t n) {
    return n + 1 == 0 ? 1 : n + 1;
}

long long regular_size(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

std::filesystem::path beside(const std::filesystem::path& db, const char* suffix) {
    return std::filesystem::path(db.string() + suffix);
}

// A journal whose replay would change what the file alone reads.
bool journal_has_frames(const std::filesystem::path& db) {
    return regular_size(beside(db, "-wal")) > kWalHeaderSize;
}

// The URI of a file for sqlite3_open_v2 with SQLITE_OPEN_URI.
std::string file_uri(const std::filesystem::path& p, const char* query) {
    std::string out = "file:";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out + "?" + query;
}

// An empty key must bind as an empty value: a null pointer would bind SQL NULL, which compares
// with nothing.
const uint8_t kEmpty[1] = {0};

void bind_key(sqlite3_stmt* s, int i, Table t, ByteView k) {
    const uint8_t* p = k.data() ? k.data() : kEmpty;
    if (t == Table::Meta)
        sqlite3_bind_text(s, i, reinterpret_cast<const char*>(p), static_cast<int>(k.size()),
                          SQLITE_TRANSIENT);
    else
        sqlite3_bind_blob(s, i, p, static_cast<int>(k.size()), SQLITE_TRANSIENT);
}

ByteView column_bytes(sqlite3_stmt* s, int i) {
    const void* p = sqlite3_column_blob(s, i);
    const int n = sqlite3_column_bytes(s, i);
    if (!p || n <= 0) return {};
    return ByteView(static_cast<const uint8_t*>(p), static_cast<std::size_t>(n));
}

// One value of a statement without parameters, or none when it gives no row.
StoreResult<std::optional<int64_t>> one_int(Conn& c, const char* sql) {
    VELMORA_TRY(st, c.stmt(sql));
    const int rc = sqlite3_step(*st);
    std::optional<int64_t> out;
    if (rc == SQLITE_ROW) out = sqlite3_column_int64(*st, 0);
    sqlite3_reset(*st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(error_of(c.db, rc));
    return out;
}

StoreResult<bool> has_table(Conn& c, const char* name) {
    const std::string sql =
        std::string("SELECT 1 FROM sqlite_master WHERE type='table' AND name='") + name + "'";
    VELMORA_TRY(got, one_int(c, sql.c_str()));
    return got->has_value();
}

// The stamp in the database header as `c` sees it (zeros for an empty file).
StoreResult<Stamp> read_stamp(Conn& c) {
    VELMORA_TRY(st, c.stmt("SELECT u.user_version, a.application_id FROM pragma_user_version u, "
                           "pragma_application_id a"));
    const int rc = sqlite3_step(*st);
    Stamp out;
    if (rc == SQLITE_ROW) {
        out.n = static_cast<uint32_t>(sqlite3_column_int64(*st, 0));
        out.base = static_cast<uint32_t>(sqlite3_column_int64(*st, 1));
    }
    sqlite3_reset(*st);
    if (rc != SQLITE_ROW) return std::unexpected(error_of(c.db, rc));
    return out;
}

// Whether the store as `c` sees it holds no entry and no page beyond one for each table and
// index of its schema.
StoreResult<bool> empty_in(Conn& c) {
    VELMORA_TRY(trees, one_int(c, "SELECT count(*) FROM sqlite_master WHERE rootpage>0"));
    VELMORA_TRY(pages, one_int(c, "PRAGMA page_count"));
    if (pages->value_or(0) > trees->value_or(0) + 1) return false;
    VELMORA_TRY(meta, has_table(c, "meta"));
    if (*meta) {
        VELMORA_TRY(entry, one_int(c, "SELECT 1 FROM meta LIMIT 1"));
        if (entry->has_value()) return false;
    }
    VELMORA_TRY(rows, has_table(c, "rows"));
    if (*rows) {
        VELMORA_TRY(entry, one_int(c, "SELECT 1 FROM rows LIMIT 1"));
        if (entry->has_value()) return false;
    }
    return true;
}

// A connection of its own that only reads and never checkpoints: through the journal, or
// (`alone`) the file as if no journal lay beside it, which also makes no file beside it.
StoreResult<std::unique_ptr<Conn>> probe(const std::filesystem::path& p, bool alone,
                                         const char* vfs = nullptr) {
    auto c = std::make_unique<Conn>();
    const std::string uri = file_uri(p, alone ? "immutable=1" : "mode=ro");
    const int rc = sqlite3_open_v2(
        uri.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, vfs);
    if (rc != SQLITE_OK) return std::unexpected(error_of(c->db, rc));
    sqlite3_extended_result_codes(c->db, 1);
    sqlite3_busy_timeout(c->db, kBusyMs);
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    VELMORA_TRY_VOID(c->exec("PRAGMA cell_size_check=ON"));
    return c;
}

// Before a file with a journal is opened for writing (which could checkpoint the journal into
// it): the file alone must hold at least the journal's base and no more than its latest commit.
// A file that cannot be read alone is left to the open, which answers its own error.
StoreResult<void> check_journal_agrees(const std::filesystem::path& db) {
    if (!journal_has_frames(db)) return {};
    auto through = probe(db, false);
    if (!through) return {};
    auto seen = read_stamp(**through);
    if (!seen) return {};
    Stamp held;
    if (regular_size(db) > 0) {
        auto alone = probe(db, true);
        if (!alone) return {};
        auto got = read_stamp(**alone);
        if (!got) return {};
        held = *got;
    }
    if (held.n != 0 && (seen->n == 0 || before(seen->n, held.n)))
        return std::unexpected(StoreError{SQLITE_CORRUPT, std::string(kJournalOlderThanFile)});
    if (seen->base != 0 && (held.n == 0 || before(held.n, seen->base)))
        return std::unexpected(StoreError{SQLITE_CORRUPT, std::string(kFileOlderThanJournal)});
    return {};
}

class SqliteStore;

class SqliteTxn final : public StoreTxn {
  public:
    SqliteTxn(SqliteStore& store, Conn* conn, bool write)
        : store_(store), conn_(conn), write_(write) {}
    ~SqliteTxn() override;

    StoreResult<std::optional<Bytes>> get(Table t, ByteView key) override {
        VELMORA_TRY(s, conn_->stmt(std::string("SELECT v FROM ") + table_name(t) + " WHERE k=?1"));
        bind_key(*s, 1, t, key);
        int rc = sqlite3_step(*s);
        if (rc == SQLITE_DONE) return std::optional<Bytes>{};
        if (rc != SQLITE_ROW) return fail(rc);
        Bytes v = to_bytes(column_bytes(*s, 0));
        sqlite3_reset(*s);
        return std::optional<Bytes>(std::move(v));
    }

    StoreResult<void> put(Table t, ByteView key, ByteView value) override;

    StoreResult<bool> remove(Table t, ByteView key) override {
        VELMORA_TRY(s, conn_->stmt(std::string("DELETE FROM ") + table_name(t) + " WHERE k=?1"));
        bind_key(*s, 1, t, key);
        int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE) return fail(rc);
        return sqlite3_changes(conn_->db) > 0;
    }

    StoreResult<void> scan(Table t, const ScanRange& r, bool keys_only, const ScanFn& fn) override {
        if (r.limit == 0) return {};
        std::string sql = std::string("SELECT k") + (keys_only ? "" : ",v") + " FROM " +
                          table_name(t) + " WHERE k" + (r.lo_excluded ? ">" : ">=") + "?1" +
                          (r.hi.empty() ? "" : " AND k<?2") + " ORDER BY k " +
                          (r.reverse ? "DESC" : "ASC") + " LIMIT ?3";
        VELMORA_TRY(s, conn_->stmt(sql));
        bind_key(*s, 1, t, r.lo);
        if (!r.hi.empty()) bind_key(*s, 2, t, r.hi);
        sqlite3_bind_int64(*s, 3, r.limit > INT64_MAX ? INT64_MAX : static_cast<int64_t>(r.limit));
        for (;;) {
            int rc = sqlite3_step(*s);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(rc);
            if (!fn(column_bytes(*s, 0), keys_only ? ByteView{} : column_bytes(*s, 1))) break;
        }
        sqlite3_reset(*s);
        return {};
    }

    StoreResult<uint64_t> count(Table t, ByteView lo, ByteView hi) override {
        auto s = conn_->stmt(std::string("SELECT count(*) FROM ") + table_name(t) + " WHERE k>=?1" +
                             (hi.empty() ? "" : " AND k<?2"));
        if (!s) return std::unexpected(s.error());
        bind_key(*s, 1, t, lo);
        if (!hi.empty()) bind_key(*s, 2, t, hi);
        int rc = sqlite3_step(*s);
        if (rc != SQLITE_ROW) return fail(rc);
        const auto n = static_cast<uint64_t>(sqlite3_column_int64(*s, 0));
        sqlite3_reset(*s);
        return n;
    }

    StoreResult<void> commit() override;

  private:
    std::unexpected<StoreError> fail(int rc) {
        auto e = error_of(conn_->db, rc);
        for (auto& [_, st] : conn_->stmts) sqlite3_reset(st);
        return std::unexpected(e);
    }

    SqliteStore& store_;
    Conn* conn_;
    bool write_;
    bool done_ = false;
};

class SqliteStore final : public Store {
  public:
    SqliteStore(std::filesystem::path path, FaultSeamPtr faults, bool read_only = false)
        : path_(std::move(path)),
          faults_(faults ? std::move(faults) : std::make_shared<FaultSeam>()),
          read_only_(read_only) {
        vfs_ = make_seam_vfs(faults_);
    }

    ~SqliteStore() override {
        readers_.clear();
        if (writer_ && !read_only_) {
            // Fold the journal back into the file, so that the file alone is the whole vault.
            (void)writer_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        writer_.reset();
        sqlite3_vfs_unregister(&vfs_->vfs);
    }

    StoreResult<std::unique_ptr<Conn>> connect(bool create) {
        auto c = std::make_unique<Conn>();
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        std::string name = path_.string();
        if (read_only_) {
            // Without a journal to replay the file is read as it lies, and nothing is made
            // beside it; with one, SQLite needs its shared index beside the file.
            flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
            name = file_uri(path_, read_alone_ ? "immutable=1" : "mode=ro");
        }
        int rc = sqlite3_open_v2(name.c_str(), &c->db, flags, vfs_->name.c_str());
        if (rc != SQLITE_OK) {
            StoreError e = error_of(c->db, rc);
            return std::unexpected(e);
        }
        sqlite3_extended_result_codes(c->db, 1);
        sqlite3_busy_timeout(c->db, kBusyMs);
        if (read_only_) {
            sqlite3_db_config(c->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            VELMORA_TRY_VOID(c->exec("PRAGMA cell_size_check=ON"));
            return c;
        }
        for (const char* sql : {"PRAGMA secure_delete=ON", "PRAGMA cell_size_check=ON",
                                "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
            VELMORA_TRY_VOID(c->exec(sql));
        }
        return c;
    }

    StoreResult<void> init(bool create) {
        if (read_only_) {
            VELMORA_TRY_VOID(check_journal_agrees(path_));
            read_alone_ = !journal_has_frames(path_) && regular_size(beside(path_, "-journal")) < 0;
            VELMORA_TRY(r, connect(false));
            writer_ = std::move(*r);
            // A file only read may hold one table or none: it must only be a database.
            return writer_->exec("SELECT count(*) FROM sqlite_master;");
        }
        const bool had_frames = journal_has_frames(path_);
        VELMORA_TRY_VOID(check_journal_agrees(path_));
        VELMORA_TRY(w, connect(create));
        writer_ = std::move(*w);
        if (auto r = writer_->exec("CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v BLOB);"
                                   "CREATE TABLE IF NOT EXISTS rows(k BLOB PRIMARY KEY, v BLOB) "
                                   "WITHOUT ROWID;");
            !r)
            return r;
        // A file that opens but is not a vault store answers here rather than on first use.
        auto check = writer_->exec("SELECT count(*) FROM meta; SELECT k FROM rows LIMIT 1;");
        if (!check) return check;
        VELMORA_TRY(stamp, read_stamp(*writer_));
        // Without frames in a journal the file alone holds every commit.
        base_ = had_frames ? stamp->base : stamp->n;
        sqlite3_wal_hook(writer_->db, &SqliteStore::after_commit, this);
        return {};
    }

    StoreResult<std::unique_ptr<StoreTxn>> begin_write(bool durable) override {
        if (read_only_) return std::unexpected(read_only_error());
        if (writer_thread_.load() == std::this_thread::get_id())
            return std::unexpected(
                StoreError{SQLITE_BUSY, "a write transaction is already open on this thread"});
        std::unique_lock lock(write_mu_);
        if (durable != durable_) {
            if (auto r = writer_->exec(durable ? "PRAGMA synchronous=FULL"
                                               : "PRAGMA synchronous=NORMAL");
                !r)
                return std::unexpected(r.error());
            durable_ = durable;
        }
        VELMORA_TRY_VOID(writer_->exec("BEGIN IMMEDIATE"));
        changes_at_begin_ = sqlite3_total_changes64(writer_->db);
        writer_thread_.store(std::this_thread::get_id());
        write_lock_ = std::move(lock);
        return std::make_unique<SqliteTxn>(*this, writer_.get(), true);
    }

    StoreResult<std::unique_ptr<Conn>> take_reader() {
        {
            std::lock_guard g(pool_mu_);
            if (!readers_.empty()) {
                auto c = std::move(readers_.back());
                readers_.pop_back();
                return c;
            }
        }
        return connect(false);
    }

    StoreResult<std::unique_ptr<StoreTxn>> begin_read() override {
        VELMORA_TRY(taken, take_reader());
        std::unique_ptr<Conn> c = std::move(*taken);
        VELMORA_TRY_VOID(c->exec("BEGIN"));
        // The snapshot starts with the first read.
        if (auto r = c->exec("SELECT 1 FROM sqlite_master LIMIT 1"); !r) {
            (void)c->exec("ROLLBACK");
            return std::unexpected(r.error());
        }
        Conn* raw = c.release();
        return std::make_unique<SqliteTxn>(*this, raw, false);
    }

    StoreResult<void> compact_into(const std::filesystem::path& path) override {
        if (read_only_) return std::unexpected(read_only_error());
        std::unique_lock lock(write_mu_);
        VELMORA_TRY(s, writer_->stmt("VACUUM INTO ?1"));
        sqlite3_bind_text(*s, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(*s);
        sqlite3_reset(*s);
        if (rc != SQLITE_DONE) return std::unexpected(error_of(writer_->db, rc));
        return {};
    }

    const FaultSeamPtr& faults() const override { return faults_; }

    StoreResult<bool> holds_nothing() override {
        VELMORA_TRY(c, take_reader());
        auto seen = empty_in(**c);
        return_reader(c->release());
        if (!seen || !*seen) return seen;
        if (regular_size(path_) <= 0) return true;
        // A journal from another moment may hide what the file alone holds.
        VELMORA_TRY(alone, probe(path_, true, vfs_->name.c_str()));
        return empty_in(**alone);
    }

    // Stamps a commit that changed something, inside its transaction, from the header as the
    // transaction reads it (another store open on the same file may have stamped meanwhile).
    StoreResult<void> stamp_commit(Conn& c) {
        if (sqlite3_total_changes64(c.db) == changes_at_begin_) return {};
        VELMORA_TRY(now, read_stamp(c));
        const Stamp next{next_stamp(now->n), before(now->base, base_) ? base_ : now->base};
        std::string sql = "PRAGMA user_version=" + std::to_string(static_cast<int32_t>(next.n));
        if (next.base != now->base)
            sql += ";PRAGMA application_id=" + std::to_string(static_cast<int32_t>(next.base));
        VELMORA_TRY_VOID(c.exec(sql.c_str()));
        stamping_ = next.n;
        return {};
    }
    void committed(bool ok) {
        // Copied whole right after this commit: the file alone holds it, and the next commit
        // starts the journal afresh from it.
        if (ok && restarts_ && stamping_) base_ = *stamping_;
        restarts_ = false;
        stamping_.reset();
    }

    void end_write() {
        writer_thread_.store(std::thread::id{});
        write_lock_ = {};
    }
    void return_reader(Conn* c) {
        std::lock_guard g(pool_mu_);
        readers_.emplace_back(c);
    }

    StoreResult<void> truncate_journal() override {
        if (read_only_) return std::unexpected(read_only_error());
        std::unique_lock lock(write_mu_);
        const int rc = sqlite3_wal_checkpoint_v2(writer_->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                                 nullptr, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(error_of(writer_->db, rc));
        return {};
    }

  private:
    static StoreError read_only_error() {
        return StoreError{SQLITE_READONLY, "the store was opened only to be read"};
    }

    // SQLite's hook after every commit of the writer, in place of its own checkpointing: the
    // same threshold, but the whole journal is copied into the file when no reader still needs
    // it, and then the file alone holds the commit just made, the base of the next journal. A
    // stamped base may lag behind the true one, never run ahead of it: the checks stay sound.
    static int after_commit(void* self, sqlite3* db, const char*, int frames) {
        auto* s = static_cast<SqliteStore*>(self);
        if (frames < kCheckpointFrames) return SQLITE_OK;
        // A reader's snapshot keeps its frames: the checkpoint then copies what it can without
        // waiting, and the base stays as it was.
        sqlite3_busy_timeout(db, 0);
        const int rc =
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        sqlite3_busy_timeout(db, kBusyMs);
        if (rc == SQLITE_OK) s->restarts_ = true;
        return SQLITE_OK;
    }

    std::filesystem::path path_;
    FaultSeamPtr faults_;
    bool read_only_ = false;
    bool read_alone_ = false;
    uint32_t base_ = 0;                 // the latest base this store knows of
    std::optional<uint32_t> stamping_;  // the number the commit under way writes
    bool restarts_ = false;  // set by the checkpoint after a commit, applied by committed()
    sqlite3_int64 changes_at_begin_ = 0;
    std::unique_ptr<SeamVfs> vfs_;
    std::unique_ptr<Conn> writer_;
    bool durable_ = true;
    std::mutex write_mu_;
    std::unique_lock<std::mutex> write_lock_;
    std::atomic<std::thread::id> writer_thread_{};
    std::mutex pool_mu_;
    std::vector<std::unique_ptr<Conn>> readers_;
};

SqliteTxn::~SqliteTxn() {
    if (!done_) (void)conn_->exec("ROLLBACK");
    if (write_) {
        store_.end_write();
    } else {
        store_.return_reader(conn_);
    }
}

StoreResult<void> SqliteTxn::put(Table t, ByteView key, ByteView value) {
    if (store_.faults()->hit(FaultPoint::Put))
        return std::unexpected(StoreError{SQLITE_IOERR, "fault injected at put"});
    auto s =
        conn_->stmt(std::string("INSERT OR REPLACE INTO ") + table_name(t) + "(k,v) VALUES(?1,?2)");
    if (!s) return std::unexpected(s.error());
    bind_key(*s, 1, t, key);
    sqlite3_bind_blob(*s, 2, value.data() ? value.data() : kEmpty, static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) return fail(rc);
    return {};
}

StoreResult<void> SqliteTxn::commit() {
    if (done_) return std::unexpected(StoreError{SQLITE_MISUSE, "transaction already ended"});
    if (store_.faults()->hit(FaultPoint::Commit)) {
        (void)conn_->exec("ROLLBACK");
        done_ = true;
        return std::unexpected(StoreError{SQLITE_IOERR, "fault injected at commit"});
    }
    if (write_) {
        if (auto st = store_.stamp_commit(*conn_); !st) {
            (void)conn_->exec("ROLLBACK");
            store_.committed(false);
            done_ = true;
            return st;
        }
    }
    auto r = conn_->exec(write_ ? "COMMIT" : "ROLLBACK");
    if (write_) store_.committed(r.has_value());
    if (!r) {
        (void)conn_->exec("ROLLBACK");
        done_ = true;
        return r;
    }
    done_ = true;
    return {};
}

}  // namespace

StoreResult<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& path,
                                                      bool create, FaultSeamPtr faults) {
    auto store = std::make_unique<SqliteStore>(path, std::move(faults));
    VELMORA_TRY_VOID(store->init(create));
    return std::unique_ptr<Store>(std::move(store));
}

StoreResult<std::unique_ptr<Store>> open_sqlite_store_read_only(const std::filesystem::path& path) {
    auto store = std::make_unique<SqliteStore>(path, nullptr, true);
    VELMORA_TRY_VOID(store->init(false));
    return std::unique_ptr<Store>(std::move(store));
}

}  // namespace velmora::vault
