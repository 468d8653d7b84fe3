// The unlock chain end to end on disk: creation, the open outcomes, the throttle on the test
// clock, duress, the device binding, secret checks under concurrency and the secret change.
#include "core/vault/unlock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "core/vault/compact.h"
#include "core/vault/create.h"
#include "core/vault/lock_file.h"
#include "core/vault/secret_change.h"
#include "core/vault/secret_rules.h"
#include "core/vault/stretch.h"
#include "core/vault/test_support.h"
#include "core/vault/throttle.h"
#include "platform/crypto/aead.h"
#include "testing/test_env.h"

extern char** environ;

namespace velmora::vault {
namespace {

using test::TempFolder;

constexpr crypto::Argon2Params kCheap{64, 1, 1, 32};  // test-only: microseconds, not seconds

SecretBytes sb(std::string_view s) {
    return SecretBytes(s.begin(), s.end());
}

std::string io_text(const VaultError& e) {
    return vault_error_text(e);
}

struct Fixture : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 7);
    TempFolder dir;
    TempFolder keys;
    std::filesystem::path folder = dir.path / "v";

    VaultAccess access(FaultSeamPtr faults = nullptr) {
        return VaultAccess{env, keys.path / "device-key", kCheap, std::move(faults)};
    }

    template <class T>
    T run(asio::awaitable<T> a) {
        std::optional<T> out;
        asio::co_spawn(io, std::move(a),
                       [&](std::exception_ptr, T v) { out.emplace(std::move(v)); });
        testing::drain(io);
        EXPECT_TRUE(out.has_value());
        return std::move(*out);
    }

    VaultHandlePtr create(std::string_view secret, VaultAccess a) {
        auto v = run(create_vault(folder, sb(secret), std::move(a)));
        EXPECT_TRUE(v.has_value()) << (v ? "" : fmt_vault_error(v.error()));
        return v ? std::move(*v) : nullptr;
    }
    VaultHandlePtr create(std::string_view secret) { return create(secret, access()); }

    VaultResult<VaultHandlePtr> open(std::string_view secret) {
        return run(open_vault(folder, sb(secret), access()));
    }

    std::unique_ptr<Store> raw_store() {
        auto s = open_sqlite_store(folder / kVaultDbName, false);
        EXPECT_TRUE(s.has_value());
        return std::move(*s);
    }
    UnlockFailures failures() {
        auto f = read_meta_failures(*raw_store());
        EXPECT_TRUE(f && *f);
        return f && *f ? **f : UnlockFailures{99, 0, 0};
    }
    VaultHeader header() {
        auto h = read_vault_header(*raw_store());
        EXPECT_TRUE(h && *h);
        return **h;
    }
    void put_meta(std::string_view k, ByteView v) {
        auto s = raw_store();
        auto t = s->begin_write(true);
        ASSERT_TRUE(t && (*t)->put(Table::Meta, meta_key(k), v) && (*t)->commit());
    }
};

// The test environment with its blocking pool held back: jobs wait until the test releases them
// (busy pool threads) or are dropped unrun (a pool that has shut down).
class HeldPool final : public env::Env {
  public:
    enum class Mode { Hold, Drop };
    explicit HeldPool(std::shared_ptr<testing::TestEnv> e, Mode m = Mode::Hold)
        : e_(std::move(e)), mode_(m) {}
    void env_spawn_blocking(env::BlockingJob job) override {
        if (mode_ == Mode::Hold) held_.push_back(std::move(job));
        env::BlockingJob gone = std::move(job);
    }
    std::size_t waiting() const { return held_.size(); }
    // Hands the waiting jobs to the test environment's pool (they run when its executor does).
    void release() {
        for (auto& j : held_) e_->env_spawn_blocking(std::move(j));
        held_.clear();
    }

    Instant env_monotonic_now() override { return e_->env_monotonic_now(); }
    uint64_t env_unix_time() override { return e_->env_unix_time(); }
    uint64_t env_unix_millis() override { return e_->env_unix_millis(); }
    int32_t env_utc_offset() override { return e_->env_utc_offset(); }
    Duration env_uptime() override { return e_->env_uptime(); }
    Duration env_timer_granularity() override { return e_->env_timer_granularity(); }
    env::EnvRng env_rng() override { return e_->env_rng(); }
    void env_spawn(asio::awaitable<void> t) override { e_->env_spawn(std::move(t)); }
    asio::awaitable<void> env_sleep_until(Instant d) override { return e_->env_sleep_until(d); }
    env::IoResult<std::shared_ptr<env::EnvUdp>> env_bind_udp(SocketAddr a) override {
        return e_->env_bind_udp(a);
    }
    std::shared_ptr<env::QuicRuntime> env_quic_runtime() override { return e_->env_quic_runtime(); }
    std::vector<env::IpAddr> env_local_interfaces() override { return {}; }
    std::vector<env::Ipv4Prefix> env_local_interfaces_all() override { return {}; }
    std::shared_ptr<const env::TlsSuites> env_crypto_provider() override {
        return e_->env_crypto_provider();
    }
    bool env_fixed_flag() override { return true; }
    void env_noop() override {}
    env::IoResult<std::shared_ptr<env::LanBeaconSocket>> env_bind_beacon() override {
        return e_->env_bind_beacon();
    }
    asio::awaitable<env::IoResult<std::unique_ptr<env::EnvStream>>> env_connect_stream(
        SocketAddr to) override {
        return e_->env_connect_stream(to);
    }
    asio::awaitable<env::IoResult<std::unique_ptr<env::EnvStream>>> env_open_loopback(
        uint16_t port) override {
        return e_->env_open_loopback(port);
    }
    env::IoResult<std::unique_ptr<env::LoopbackListener>> env_bind_loopback(uint16_t p) override {
        return e_->env_bind_loopback(p);
    }
    env::IoResult<std::shared_ptr<env::TunnelAdapter>> env_open_tunnel(std::string n) override {
        return e_->env_open_tunnel(std::move(n));
    }
    asio::awaitable<env::IoResult<void>> env_ready_ok() override { return e_->env_ready_ok(); }
    env::IoResult<void> env_tunnel_service(std::vector<env::TunnelName> n) override {
        return e_->env_tunnel_service(std::move(n));
    }

  private:
    std::shared_ptr<testing::TestEnv> e_;
    Mode mode_;
    std::vector<env::BlockingJob> held_;
};

// ---- Records ----

TEST(VaultHeaderRecord, GoldenBytesRoundTripAndHostileInput) {
    VaultHeader h;
    for (int i = 0; i < 16; ++i) h.salt[i] = static_cast<uint8_t>(0x10 + i);
    for (int i = 0; i < 24; ++i) h.nonce[i] = static_cast<uint8_t>(0x40 + i);
    h.wrapped_key = Bytes(48, 0xAA);
    const Bytes enc = encode_vault_header(h);
    const std::string golden =
        "01"
        "101112131415161718191a1b1c1d1e1f"
        "00"
        "404142434445464748494a4b4c4d4e4f5051525354555657"
        "30" +
        std::string(96, 'a');
    EXPECT_EQ(to_hex(enc), golden);
    ASSERT_EQ(enc.size(), 91u);
    Bytes longer = enc;
    longer.push_back(7);
    EXPECT_EQ(decode_vault_header(longer), h);  // trailing bytes ignored
    for (std::size_t n = 0; n < enc.size(); ++n) {
        EXPECT_FALSE(decode_vault_header(ByteView(enc).first(n))) << n;
    }
    Bytes tag4 = enc;
    tag4[17] = 4;
    EXPECT_FALSE(decode_vault_header(tag4));
    Bytes tag_long = enc;  // a five-byte tag whose last byte is 16
    tag_long.erase(tag_long.begin() + 17);
    tag_long.insert(tag_long.begin() + 17, {0x80, 0x80, 0x80, 0x80, 0x10});
    EXPECT_FALSE(decode_vault_header(tag_long));
    Bytes huge = enc;  // a wrapped-key length far beyond the input
    huge[17 + 1 + 24] = 0xFF;
    huge.insert(huge.begin() + 43, {0xFF, 0xFF, 0xFF, 0x0F});
    EXPECT_FALSE(decode_vault_header(huge));

    for (DeviceBinding b :
         {DeviceBinding{binding::Protected{Bytes(57, 3)}}, DeviceBinding{binding::Reserved16{}},
          DeviceBinding{binding::KeyStore{}}}) {
        VaultHeader g = h;
        g.binding = b;
        EXPECT_EQ(decode_vault_header(encode_vault_header(g)), g);
    }
}

TEST(UnlockFailuresRecord, EncodingAndValidity) {
    EXPECT_EQ(to_hex(encode_unlock_failures({})), "000000");
    struct Case {
        std::string hex;
        bool valid;
    } cases[] = {
        {"000000", true},
        {"040000", true},
        {"051e01", true},
        {"03"
         "0a"
         "00",
         false},
        {"05"
         "1f"
         "01",
         false},
        {"050000", false},
        {"00000000", false},
        {"0000", false},
        {"8080808010"
         "0000",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_unlock_failures(*from_hex(c.hex)).has_value(), c.valid) << c.hex;
    }
    const uint64_t want[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (uint32_t n = 5; n < 14; ++n) EXPECT_EQ(lockout_seconds(n), want[n - 5]) << n;
    EXPECT_EQ(lockout_seconds(UINT32_MAX), 3600u);
}

TEST(SecretRules, BoundAndUnboundLengths) {
    struct Case {
        std::string secret;
        bool bound;
        bool ok;
    } cases[] = {
        {"1234", true, true},
        {"123", true, false},
        {"abcd", true, true},
        {"1234", false, false},
        {"12345", false, false},
        {"123456", false, true},
        {"1234567", false, true},
        {"12345a", false, false},
        {"abcdefg", false, false},
        {"abcdefgh", false, true},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", false, false},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false, true},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false, false},
        {"12 456", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secret_strong_enough(c.secret, c.bound), c.ok) << c.secret << " " << c.bound;
    }
}

TEST(KeyStretch, RealParametersMatchTheReferenceStretch) {
    const ByteArray<16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto a = stretch_passphrase_alt(to_bytes(std::string_view("correct horse")), salt,
                                    crypto::kVaultArgon2);
    auto ref = crypto::argon2id(to_bytes(std::string_view("correct horse")), salt,
                                crypto::Argon2Params{65536, 3, 4, 32});
    ASSERT_TRUE(a && ref);
    EXPECT_EQ(to_hex(a->view()), to_hex(view(*ref)));
    auto empty = stretch_passphrase_alt({}, salt, kCheap);
    EXPECT_TRUE(empty.has_value());
}

TEST(KeyStretch, AtMostTwoRunAtOnce) {
    reset_stretch_peak();
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) {
        ts.emplace_back([i] {
            ByteArray<16> salt{};
            salt[0] = static_cast<uint8_t>(i);
            EXPECT_TRUE(stretch_passphrase_alt(Bytes(4, 1), salt, {1024, 1, 1, 32}));
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_GE(stretch_peak(), 1);
    EXPECT_LE(stretch_peak(), kMaxStretches);
}

// ---- Creation ----

using VaultCreate = Fixture;

TEST_F(VaultCreate, MakesAnOpenLockedBoundVault) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "blobs" / "staged"));
    const auto h = header();
    EXPECT_EQ(h.version, 1);
    EXPECT_TRUE(std::holds_alternative<binding::Protected>(h.binding));
    EXPECT_EQ(failures(), UnlockFailures{});
    auto s = raw_store();
    auto t = s->begin_read();
    auto slot = (*t)->get(Table::Meta, meta_key(kMetaSlot2));
    ASSERT_TRUE(slot && *slot);
    EXPECT_EQ((*slot)->size(), kDuressSlotSize);
    auto again = run(create_vault(folder, sb("1234"), access()));
    ASSERT_FALSE(again);
    EXPECT_EQ(io_text(again.error()), kVaultInUse);
    v.reset();
    again = run(create_vault(folder, sb("1234"), access()));
    ASSERT_FALSE(again);
    EXPECT_EQ(io_text(again.error()), kVaultExists);
}

TEST_F(VaultCreate, WithoutDeviceSecretMakesAnUnboundVaultUnderTheStricterRule) {
    // A key folder that cannot exist: the device secret cannot be protected.
    const auto blocked = keys.path / "file";
    { std::ofstream(blocked) << "x"; }
    VaultAccess a = access();
    a.device_key_folder = blocked / "device-key";
    auto weak = run(create_vault(folder, sb("12345"), a));
    ASSERT_FALSE(weak);
    EXPECT_EQ(weak.error().kind(), VaultErrorKind::WeakPin);
    auto v = create("123456", a);
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::holds_alternative<binding::None>(header().binding));
}

TEST_F(VaultCreate, LeftoverWithoutHeaderIsReplacedButRowsAreNeverDropped) {
    std::filesystem::create_directories(folder);
    {
        auto s = open_sqlite_store(folder / kVaultDbName, true);
        ASSERT_TRUE(s);
    }
    EXPECT_TRUE(create("1234"));  // an empty leftover is replaced

    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        auto s = open_sqlite_store(folder / kVaultDbName, true);
        auto t = (*s)->begin_write(true);
        ASSERT_TRUE((*t)->put(Table::Rows, Bytes{1, 2}, Bytes{3}) && (*t)->commit());
    }
    auto r = run(create_vault(folder, sb("1234"), access()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
    EXPECT_TRUE(std::filesystem::exists(folder / kVaultDbName));
}

TEST_F(VaultCreate, ALeftoverIsReplacedOnlyWhenItProvablyHoldsNothing) {
    const auto db = folder / kVaultDbName;
    struct Case {
        const char* what;
        std::function<void(Store&)> fill;
        bool replaced;
    };
    const Case cases[] = {
        {"an empty schema", [](Store&) {}, true},
        {"a meta entry but no header",
         [](Store& s) {
             auto t = s.begin_write(true);
             ASSERT_TRUE((*t)->put(Table::Meta, meta_key(kMetaFailures), Bytes{0, 0, 0}) &&
                         (*t)->commit());
         },
         false},
        {"pages left by rows deleted since",
         [](Store& s) {
             for (const bool put : {true, false}) {
                 auto t = s.begin_write(true);
                 for (uint8_t i = 0; i < 40; ++i) {
                     if (put) {
                         ASSERT_TRUE((*t)->put(Table::Rows, Bytes{1, i}, test::filled(2000, i)));
                     } else {
                         ASSERT_TRUE((*t)->remove(Table::Rows, Bytes{1, i}));
                     }
                 }
                 ASSERT_TRUE((*t)->commit());
             }
         },
         false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        {
            auto s = open_sqlite_store(db, true);
            ASSERT_TRUE(s);
            c.fill(**s);
        }
        const auto size = std::filesystem::file_size(db);
        auto r = run(create_vault(folder, sb("1234"), access()));
        EXPECT_EQ(r.has_value(), c.replaced) << c.what;
        if (c.replaced) continue;
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt) << c.what;
        EXPECT_EQ(vault_error_text(r.error()), "vault corrupted");
        EXPECT_EQ(std::filesystem::file_size(db), size) << c.what;
    }
}

TEST_F(VaultCreate, ALeftoverWhoseJournalHidesWhatTheFileHoldsIsNeverDeleted) {
    // A file written without commit stamps (as before they existed), with a journal restored
    // from before its header: read through the journal it looks like an empty leftover.
    std::filesystem::create_directories(folder);
    const std::string db = (folder / kVaultDbName).string();
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    auto exec = [&](const char* sql) {
        ASSERT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), 0);
    };
    exec(
        "PRAGMA journal_mode=WAL; CREATE TABLE meta(k TEXT PRIMARY KEY, v BLOB);"
        "CREATE TABLE rows(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;");
    std::filesystem::copy_file(db + "-wal", dir.path / "early-wal");
    exec("INSERT INTO meta VALUES('header', x'01'); INSERT INTO rows VALUES(x'0102', x'03');");
    sqlite3_close(c);  // folds the journal into the file and removes it
    std::filesystem::copy_file(dir.path / "early-wal", db + "-wal");
    const auto size = std::filesystem::file_size(db);
    auto r = run(create_vault(folder, sb("1234"), access()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
    EXPECT_EQ(std::filesystem::file_size(db), size);
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    auto s = open_sqlite_store(db, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(test::raw_rows(**s).size(), 1u);
}

// ---- A journal restored from another moment than the vault file ----

struct StaleJournal : Fixture {
    std::filesystem::path db() const { return folder / kVaultDbName; }
    std::filesystem::path wal() const { return folder / "vault.db-wal"; }

    // One raw row per commit through the open handle: the commits land in the journal.
    static void put_rows(VaultHandle& v, uint8_t from, uint8_t to, std::size_t size = 64) {
        for (uint8_t i = from; i < to; ++i) {
            auto t = v.database->begin_write(false);
            ASSERT_TRUE((*t)->put(Table::Rows, Bytes{9, i}, test::filled(size, i)) &&
                        (*t)->commit());
        }
    }
    uint64_t row_count() {
        auto s = raw_store();
        auto t = s->begin_read();
        return *(*t)->count(Table::Rows, {}, {});
    }
    static Bytes file_bytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Places `file` and `journal` (bytes) as the vault's, as a restore from backups would.
    void restore(const Bytes& file, const Bytes& journal) {
        std::filesystem::remove(folder / "vault.db-shm");
        std::ofstream(db(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), file.size());
        std::ofstream(wal(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(journal.data()), journal.size());
    }
    // Neither the open nor a creation may read the vault as absent, delete it or empty it.
    void expect_refused_and_kept(const char* what, std::string_view says) {
        const Bytes before = file_bytes(db());
        auto o = open("1234");
        ASSERT_FALSE(o) << what;
        EXPECT_EQ(o.error().kind(), VaultErrorKind::Db)
            << what << ": " << fmt_vault_error(o.error());
        EXPECT_NE(vault_error_text(o.error()).find(says), std::string::npos)
            << what << ": " << vault_error_text(o.error());
        auto c = run(create_vault(folder, sb("1234"), access()));
        ASSERT_FALSE(c) << what;
        EXPECT_EQ(c.error().kind(), VaultErrorKind::Db) << what;
        EXPECT_EQ(file_bytes(db()), before) << what;
    }
};

TEST_F(StaleJournal, OlderJournalBesideANewerFileIsRefusedNeverReadAsNoVault) {
    constexpr std::string_view kSays = "journal file (-wal) is older than the vault file";
    // When the journal was taken: before the vault's header existed (the store's schema alone),
    // or after its first rows.
    for (const bool before_header : {true, false}) {
        const char* what = before_header ? "before the header" : "after the first rows";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Bytes early;
        if (before_header) {
            auto s = open_sqlite_store(db(), true);
            early = file_bytes(wal());
        }
        {
            auto v = create("1234");
            put_rows(*v, 0, 3);
            if (!before_header) early = file_bytes(wal());
            put_rows(*v, 3, 10);
        }
        ASSERT_GT(early.size(), 32u) << what;
        const Bytes file = file_bytes(db());
        restore(file, early);
        expect_refused_and_kept(what, kSays);
        // Moving the journal aside opens the vault with every row.
        std::filesystem::remove(wal());
        std::filesystem::remove(folder / "vault.db-shm");
        EXPECT_TRUE(open("1234").has_value()) << what;
        EXPECT_EQ(row_count(), 10u) << what;
    }
}

TEST_F(StaleJournal, OlderFileBesideANewerJournalIsRefused) {
    constexpr std::string_view kSays = "vault file is older than its journal";
    // The journal began after the old file: at a later open, or within one session once a
    // checkpoint copied the whole journal into the file (a commit of more than 1,000 pages
    // triggers one).
    for (const bool same_session : {false, true}) {
        const char* what = same_session ? "restarted in the session" : "a later open";
        std::filesystem::remove_all(folder);
        Bytes old_file, late;
        {
            auto v = create("1234");
            put_rows(*v, 0, 2);
            if (!same_session) {
                v.reset();
                old_file = file_bytes(db());
                v = std::move(*open("1234"));
                put_rows(*v, 2, 4);
                v.reset();
                v = std::move(*open("1234"));
            } else {
                old_file = file_bytes(db());  // the file alone, as the session began
                auto t = v->database->begin_write(false);
                for (uint8_t i = 2; i < 200; ++i)
                    ASSERT_TRUE((*t)->put(Table::Rows, Bytes{9, i}, test::filled(30000, i)));
                ASSERT_TRUE((*t)->commit());
            }
            put_rows(*v, 200, 203);
            late = file_bytes(wal());
        }
        ASSERT_GT(late.size(), 32u) << what;
        const Bytes file = file_bytes(db());
        restore(old_file, late);
        expect_refused_and_kept(what, kSays);
        // Both from the same moment open with every row.
        restore(file, Bytes{});
        EXPECT_TRUE(open("1234").has_value()) << what;
        EXPECT_EQ(row_count(), same_session ? 203u : 7u) << what;
    }
}

// ---- Open outcomes ----

using VaultOpen = Fixture;

TEST_F(VaultOpen, NoVaultOutcomes) {
    std::filesystem::create_directories(folder);
    auto r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(io_text(r.error()), kNoVault);
    EXPECT_FALSE(std::filesystem::exists(folder / kLockFileName));

    std::filesystem::create_directories(folder / kVaultDbName);  // a folder in its place
    r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(io_text(r.error()), kNoVault);
    std::filesystem::remove(folder / kVaultDbName);

    TempFolder elsewhere;
    {
        std::swap(folder, elsewhere.path);
        auto v = create("1234");
        std::swap(folder, elsewhere.path);
    }
    std::filesystem::create_symlink(elsewhere.path / kVaultDbName, folder / kVaultDbName);
    r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(io_text(r.error()), kNoVault);
    auto c = run(create_vault(folder, sb("1234"), access()));
    ASSERT_FALSE(c);  // creation refuses the link too
    EXPECT_EQ(c.error().kind(), VaultErrorKind::Io);

    std::filesystem::remove(folder / kVaultDbName);
    {
        auto s = open_sqlite_store(folder / kVaultDbName, true);
        ASSERT_TRUE(s);
    }
    r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(io_text(r.error()), kNoVault);
}

TEST_F(VaultOpen, UnreadableHeaderOrUnknownVersionIsCorrupt) {
    create("1234").reset();
    Bytes good = encode_vault_header(header());
    Bytes v0 = good, v3 = good, cut(good.begin(), good.begin() + 40);
    v0[0] = 0;
    v3[0] = 3;
    for (const Bytes& bad : {v0, v3, cut}) {
        put_meta(kMetaHeader, bad);
        auto r = open("1234");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupt);
    }
    put_meta(kMetaHeader, good);
    EXPECT_TRUE(open("1234").has_value());
    EXPECT_EQ(failures(), UnlockFailures{});
}

TEST_F(VaultOpen, SecondOpenInThisAndAnotherProcessIsInUse) {
    auto v = create("1234");
    auto r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(io_text(r.error()), kVaultInUse);
    v.reset();

    // Another process holds the lock until its input closes; it says "ready" once it has it.
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
    posix_spawn_file_actions_addclose(&fa, to_child[1]);
    posix_spawn_file_actions_addclose(&fa, from_child[0]);
    const std::string lock = (folder / kLockFileName).string();
    std::vector<std::string> args = {"/usr/bin/flock", "-x", lock, "-c", "echo ready; cat"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(to_child[0]);
    ::close(from_child[1]);
    char buf[6] = {};
    ASSERT_EQ(::read(from_child[0], buf, 6), 6);
    const auto before = failures();
    r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(io_text(r.error()), kVaultInUse);
    EXPECT_EQ(failures(), before);
    ::close(to_child[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(from_child[0]);
    EXPECT_TRUE(open("1234").has_value());
}

TEST_F(VaultOpen, ThrottleTableOnTheTestClock) {
    ASSERT_TRUE(create("1234"));
    struct Step {
        uint8_t left;
        uint64_t retry;
    } steps[] = {{4, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 30}};
    for (uint32_t i = 0; i < 5; ++i) {
        auto r = open("9999");
        ASSERT_FALSE(r);
        auto* w = std::get_if<verr::WrongPin>(&r.error().value);
        ASSERT_NE(w, nullptr) << fmt_vault_error(r.error());
        EXPECT_EQ(w->attempts_left, steps[i].left);
        EXPECT_EQ(w->failures, i + 1);
        EXPECT_EQ(w->retry_after_s, steps[i].retry);
    }
    // Inside the wait even the right secret is refused, without a stretch.
    env->advance(Duration::from_secs(29));
    const auto stretches = stretch_count();
    auto r = open("1234");
    ASSERT_FALSE(r);
    auto* d = std::get_if<verr::UnlockDelayed>(&r.error().value);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->failures, 5u);
    // 1 s of the lock-out is left; the clock's granularity and the 500 ppm drift allowance are
    // not credited, so the answer rounds up to 2.
    EXPECT_EQ(d->retry_after_s, 2u);
    EXPECT_EQ(stretch_count(), stretches);
    EXPECT_EQ(failures().failures, 5u);

    env->advance(Duration::from_secs(2));
    auto w6 = open("9999");  // the sixth doubles the lock-out
    ASSERT_FALSE(w6);
    EXPECT_EQ(std::get<verr::WrongPin>(w6.error().value).retry_after_s, 60u);
    env->advance(Duration::from_secs(61));
    auto v = open("1234");
    ASSERT_TRUE(v) << fmt_vault_error(v.error());
    v->reset();
    EXPECT_EQ(failures(), UnlockFailures{});
}

TEST_F(VaultOpen, DamagedFailureRecordIsAFreshLockOut) {
    ASSERT_TRUE(create("1234"));
    put_meta(kMetaFailures, Bytes{3, 10, 0});
    auto r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(std::get<verr::UnlockDelayed>(r.error().value).retry_after_s, 30u);
    EXPECT_EQ(failures().failures, 5u);
    env->advance(Duration::from_secs(31));
    EXPECT_TRUE(open("1234").has_value());
}

TEST_F(VaultOpen, UptimeRestartReanchorsTheWait) {
    env->uptime_at_start = Duration::from_secs(10);  // the machine booted 10 s ago
    ASSERT_TRUE(create("1234"));
    // A failure recorded at an uptime later than now: the machine restarted since.
    put_meta(kMetaFailures, encode_unlock_failures({5, 30, 10'000'000}));
    auto r = open("1234");
    ASSERT_FALSE(r);
    // Only the 10 s since the restart are credited (less granularity and drift allowance).
    EXPECT_EQ(std::get<verr::UnlockDelayed>(r.error().value).retry_after_s, 21u);
    EXPECT_EQ(failures(), (UnlockFailures{5, 21, 10'000}));  // re-anchored at the restart
    env->advance(Duration::from_secs(20));
    EXPECT_FALSE(open("1234").has_value());
    env->advance(Duration::from_secs(2));
    EXPECT_TRUE(open("1234").has_value());
}

// The verifier a duress secret leaves in the slot.
Bytes duress_verifier(const Secret<32>& stretched, const std::optional<Secret<32>>& device) {
    auto key = derive_kek(kDuressLabel, stretched, device);
    Bytes out(24, 9);
    auto sealed = crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, key->view(), ByteView(out),
                                    meta_key(kDuressLabel), Bytes(32, 0x5A));
    append(out, *sealed);
    return out;
}

TEST_F(VaultOpen, DuressSecretAnswersDuressAndCountsNothing) {
    auto v = create("1234");
    auto unlocked = run(check_unlock_secret(*v, sb("1234"), access()));
    ASSERT_TRUE(unlocked);
    v.reset();
    const auto h = header();
    auto stretched = stretch_passphrase_alt(to_bytes(std::string_view("4321")), h.salt, kCheap);
    put_meta(kMetaSlot2, duress_verifier(*stretched, unlocked->device_secret));
    ASSERT_FALSE(open("9999"));  // one counted failure first
    const auto before = failures();
    auto r = open("4321");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Duress);
    EXPECT_EQ(io_text(r.error()), "vault corrupted");
    EXPECT_EQ(failures(), before);
}

TEST_F(VaultOpen, BlobFromAnotherKeyFolderIsDeviceKey) {
    ASSERT_TRUE(create("1234"));
    TempFolder other;
    VaultAccess a = access();
    a.device_key_folder = other.path / "device-key";
    auto r = run(open_vault(folder, sb("1234"), a));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::DeviceKey);
    EXPECT_EQ(failures(), UnlockFailures{});
    // A key file open to others is refused as well.
    ::chmod((keys.path / "device-key" / kDeviceKeyFile).c_str(), 0644);
    r = open("1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::DeviceKey);
}

TEST_F(VaultOpen, KeyStoreBindingOpensOnlyThroughTheUnbindCopy) {
    // An unbound vault, whose header then names a key store; its old header goes to the copy.
    const auto blocked = keys.path / "file";
    { std::ofstream(blocked) << "x"; }
    VaultAccess a = access();
    a.device_key_folder = blocked / "device-key";
    ASSERT_TRUE(create("abcdefgh", a));
    const auto plain = header();
    auto copy = folder / kVaultDbName;
    copy += kUnbindSuffix;
    {
        auto s = open_sqlite_store(copy, true);
        auto t = (*s)->begin_write(true);
        ASSERT_TRUE((*t)->put(Table::Meta, meta_key(kMetaHeader), encode_vault_header(plain)) &&
                    (*t)->commit());
    }
    VaultHeader ks = plain;
    ks.binding = binding::KeyStore{};
    put_meta(kMetaHeader, encode_vault_header(ks));
    for (int i = 0; i < 2; ++i) {
        auto v = run(open_vault(folder, sb("abcdefgh"), a));
        ASSERT_TRUE(v) << fmt_vault_error(v.error());
    }
    EXPECT_EQ(header(), ks);
    auto wrong = run(open_vault(folder, sb("zzzzzzzz"), a));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), VaultErrorKind::WrongPin);
    EXPECT_EQ(failures().failures, 1u);
    std::filesystem::remove(copy);
    auto gone = run(open_vault(folder, sb("abcdefgh"), a));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), VaultErrorKind::DeviceKeyUnavailable);
}

TEST_F(VaultOpen, TheUnbindCopyIsOnlyRead) {
    const auto blocked = keys.path / "file";
    { std::ofstream(blocked) << "x"; }
    VaultAccess a = access();
    a.device_key_folder = blocked / "device-key";
    ASSERT_TRUE(create("abcdefgh", a));
    const Bytes plain = encode_vault_header(header());
    VaultHeader ks = header();
    ks.binding = binding::KeyStore{};
    put_meta(kMetaHeader, encode_vault_header(ks));
    auto copy = folder / kVaultDbName;
    copy += kUnbindSuffix;
    const std::string c = copy.string();
    // The copy as the store writes it (journal mode WAL, both tables), and the smallest copy: a
    // rollback-journal file with "meta" alone.
    for (const bool minimal : {false, true}) {
        std::filesystem::remove(copy);
        if (!minimal) {
            auto s = open_sqlite_store(copy, true);
            auto t = (*s)->begin_write(true);
            ASSERT_TRUE((*t)->put(Table::Meta, meta_key(kMetaHeader), plain) && (*t)->commit());
        } else {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(c.c_str(), &db), SQLITE_OK);
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE meta(k TEXT PRIMARY KEY, v BLOB)", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(
                sqlite3_prepare_v2(db, "INSERT INTO meta VALUES('header', ?1)", -1, &st, nullptr),
                SQLITE_OK);
            sqlite3_bind_blob(st, 1, plain.data(), static_cast<int>(plain.size()), nullptr);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        std::ifstream in(copy, std::ios::binary);
        const Bytes before{std::istreambuf_iterator<char>(in), {}};
        ASSERT_TRUE(run(open_vault(folder, sb("abcdefgh"), a))) << minimal;
        auto wrong = run(open_vault(folder, sb("zzzzzzzz"), a));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().kind(), VaultErrorKind::WrongPin);
        std::ifstream again(copy, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(again), {}), before) << minimal;
        for (const char* beside : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(c + beside)) << minimal << beside;
    }
}

// ---- Secret checks under concurrency ----

TEST_F(VaultOpen, ParallelWrongChecksAllCountAndNoneRunsDuringTheLockOut) {
    auto v = create("1234");
    for (int n : {4, 8}) {
        ASSERT_TRUE(reset_failures(*v->database, env->env_rng()));
        reset_stretch_peak();
        const auto stretches = stretch_count();
        std::vector<VaultError> errors(n);
        std::vector<std::thread> ts;
        for (int i = 0; i < n; ++i) {
            ts.emplace_back([&, i] {
                Trial t{v->database.get(),        v->db_path(), header(),  sb("0000"),
                        keys.path / "device-key", kCheap,       env.get(), false};
                auto r = try_vault_secret(t);
                ASSERT_FALSE(r);
                errors[i] = r.error();
            });
        }
        for (auto& t : ts) t.join();
        std::multiset<int> left;
        int delayed = 0;
        for (const auto& e : errors) {
            if (auto* w = std::get_if<verr::WrongPin>(&e.value)) left.insert(w->attempts_left);
            delayed += e.kind() == VaultErrorKind::UnlockDelayed;
        }
        const int counted = std::min(n, 5);
        EXPECT_EQ(static_cast<int>(left.size()), counted);
        EXPECT_EQ(delayed, n - counted);
        for (int k = 0; k < counted; ++k) EXPECT_EQ(left.count(4 - k), 1u) << k;
        EXPECT_EQ(failures().failures, static_cast<uint32_t>(counted));
        EXPECT_EQ(stretch_count() - stretches, static_cast<uint64_t>(counted));
        EXPECT_LE(stretch_peak(), kMaxStretches);
    }
}

TEST_F(VaultOpen, UnlockRefillsAMissingDuressSlot) {
    create("1234").reset();
    {
        auto st = raw_store();
        auto t = st->begin_write(true);
        ASSERT_TRUE((*t)->remove(Table::Meta, meta_key(kMetaSlot2)) && (*t)->commit());
    }
    ASSERT_TRUE(open("1234").has_value());
    auto st = raw_store();
    auto t = st->begin_read();
    auto slot = (*t)->get(Table::Meta, meta_key(kMetaSlot2));
    ASSERT_TRUE(slot && *slot);
    EXPECT_EQ((*slot)->size(), kDuressSlotSize);
}

TEST_F(VaultOpen, CommandCheckRefusesAClosedStoreAndAKeyStoreBinding) {
    auto v = create("1234");
    VaultHeader ks = header();
    ks.binding = binding::KeyStore{};
    put_meta(kMetaHeader, encode_vault_header(ks));
    auto r = run(check_unlock_secret(*v, sb("1234"), access()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::DeviceKeyUnavailable);
    v->database.reset();  // as a failed compaction leaves it
    r = run(check_unlock_secret(*v, sb("1234"), access()));
    ASSERT_FALSE(r);
    EXPECT_EQ(vault_error_text(r.error()), kClosedByCompaction);
    auto c = run(change_vault_secret(*v, sb("1234"), sb("5678"), access()));
    ASSERT_FALSE(c);
    EXPECT_EQ(vault_error_text(c.error()), kClosedByCompaction);
}

TEST_F(VaultOpen, StoppedPoolAnswersArgon2WorkerStopped) {
    create("1234").reset();
    VaultAccess a = access();
    a.env = std::make_shared<HeldPool>(env, HeldPool::Mode::Drop);
    auto r = run(open_vault(folder, sb("1234"), a));
    ASSERT_FALSE(r);
    EXPECT_EQ(vault_error_text(r.error()), kStretchStopped);
    EXPECT_EQ(failures(), UnlockFailures{});
    EXPECT_TRUE(open("1234").has_value());  // the lock was released
    auto s = run(run_key_stretch(a.env, sb("1234"), ByteArray<16>{}, kCheap));
    ASSERT_FALSE(s);
    EXPECT_EQ(vault_error_text(s.error()), kStretchStopped);
}

TEST_F(VaultOpen, CommandCheckCountsAndClearsLikeAnUnlock) {
    auto v = create("1234");
    auto w = run(confirm_vault_secret(*v, sb("0000"), access()));
    ASSERT_FALSE(w);
    EXPECT_EQ(std::get<verr::WrongPin>(w.error().value).attempts_left, 4);
    auto ok = run(check_unlock_secret(*v, sb("1234"), access()));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->device_secret.has_value());
    EXPECT_EQ(failures(), UnlockFailures{});
}

// ---- A check waiting in a busy pool ----

// Starts `a` and runs the executor until it waits; the result lands in the answered slot.
template <class T>
std::shared_ptr<std::optional<T>> start(asio::io_context& io, asio::awaitable<T> a) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io, std::move(a),
                   [out](std::exception_ptr, T v) { out->emplace(std::move(v)); });
    testing::drain(io);
    return out;
}

TEST_F(VaultOpen, CheckWaitingInThePoolSeesACompactionThatReplacedTheStore) {
    auto v = create("1234");
    auto pool = std::make_shared<HeldPool>(env);
    VaultAccess a = access();
    a.env = pool;
    struct Case {
        std::string_view secret;
        bool opens;
        uint32_t failures_after;
    };
    for (const Case& c : {Case{"0000", false, 1}, Case{"1234", true, 0}}) {
        auto out = start(io, check_unlock_secret(*v, sb(c.secret), a));
        ASSERT_EQ(pool->waiting(), 1u);
        ASSERT_TRUE(compact_vault(*v));  // frees the store the check was started on
        pool->release();
        testing::drain(io);
        ASSERT_TRUE(out->has_value());
        EXPECT_EQ((*out)->has_value(), c.opens) << c.secret;
        // Counted in (or cleared from) the live store, not a freed one.
        EXPECT_EQ(failures().failures, c.failures_after) << c.secret;
    }
}

TEST_F(VaultOpen, CheckOrChangeWaitingInThePoolWhileTheVaultIsLockedAnswersLocked) {
    auto pool = std::make_shared<HeldPool>(env);
    VaultAccess a = access();
    a.env = pool;
    // How many pool jobs run before the handle is dropped: none (the check waits), or the check
    // (the change's stretch of the new secret waits).
    struct Case {
        const char* what;
        int run_first;
    };
    for (const Case& c : {Case{"check", 0}, Case{"confirm", 0}, Case{"change", 0},
                          Case{"change after the check", 1}}) {
        auto v = create("1234");
        std::shared_ptr<std::optional<VaultResult<void>>> out;
        std::shared_ptr<std::optional<VaultResult<Unlocked>>> checked;
        const std::string_view w = c.what;
        if (w == "check") {
            checked = start(io, check_unlock_secret(*v, sb("1234"), a));
        } else if (w == "confirm") {
            out = start(io, confirm_vault_secret(*v, sb("1234"), a));
        } else {
            out = start(io, change_vault_secret(*v, sb("1234"), sb("5678"), a));
        }
        for (int i = 0; i < c.run_first; ++i) {
            pool->release();
            testing::drain(io);
        }
        ASSERT_EQ(pool->waiting(), 1u) << w;
        v.reset();  // the vault is locked while the job waits
        pool->release();
        testing::drain(io);
        const VaultError* e = nullptr;
        if (checked) {
            ASSERT_TRUE(checked->has_value() && !(*checked)->has_value()) << w;
            e = &(*checked)->error();
        } else {
            ASSERT_TRUE(out->has_value() && !(*out)->has_value()) << w;
            e = &(*out)->error();
        }
        EXPECT_EQ(e->kind(), VaultErrorKind::Locked) << w;
        EXPECT_EQ(vault_error_text(*e), "vault locked") << w;
        EXPECT_TRUE(open("1234").has_value()) << w;  // nothing was changed
        std::filesystem::remove_all(folder);
    }
}

// ---- Secret change ----

using SecretChange = Fixture;

TEST_F(SecretChange, NewSecretOpensOldFailsSaltAndBindingKept) {
    auto v = create("1234");
    const RowKey key = row_key(*v->index_keys, RowKind::Settings, Bytes{7});
    {
        auto t = vault_begin(*v);
        ASSERT_TRUE(t && vault_put_row(*t, RowKind::Settings, key, Bytes{1, 2, 3}));
        ASSERT_TRUE(vault_commit(std::move(*t)));
    }
    ASSERT_TRUE(run(confirm_vault_secret(*v, sb("0000"), access())).has_value() == false);
    const auto before = header();
    auto weak = run(change_vault_secret(*v, sb("1234"), sb("12"), access()));
    ASSERT_FALSE(weak);
    EXPECT_EQ(weak.error().kind(), VaultErrorKind::WeakPin);
    auto r = run(change_vault_secret(*v, sb("1234"), sb("5678"), access()));
    ASSERT_TRUE(r) << fmt_vault_error(r.error());
    v.reset();
    const auto after = header();
    EXPECT_EQ(after.salt, before.salt);
    EXPECT_EQ(after.binding, before.binding);
    EXPECT_NE(after.nonce, before.nonce);
    EXPECT_EQ(failures(), UnlockFailures{});
    auto old = open("1234");
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().kind(), VaultErrorKind::WrongPin);
    auto reopened = open("5678");
    ASSERT_TRUE(reopened);
    auto t = vault_begin(**reopened);
    ASSERT_TRUE(t);
    auto row = vault_get_row(*t, RowKind::Settings, key);  // rows keep their keys
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(Bytes((*row)->begin(), (*row)->end()), (Bytes{1, 2, 3}));
}

TEST_F(SecretChange, FailedCommitLeavesTheOldHeader) {
    create("1234").reset();
    auto copy = folder / kVaultDbName;
    copy += kUnbindSuffix;
    { std::ofstream(copy) << "fallback"; }  // must survive a change that does not commit
    auto count = std::make_shared<FaultSeam>();
    {
        auto v = run(open_vault(folder, sb("1234"), access(count)));
        ASSERT_TRUE(v);
    }
    const uint64_t commits_at_open = count->count(FaultPoint::Commit);
    const auto before = header();
    auto seam = std::make_shared<FaultSeam>(FaultPlan{FaultPoint::Commit, commits_at_open + 1});
    auto v = run(open_vault(folder, sb("1234"), access(seam)));
    ASSERT_TRUE(v);
    auto r = run(change_vault_secret(**v, sb("1234"), sb("5678"), access()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Db);
    v->reset();
    EXPECT_EQ(header(), before);
    EXPECT_TRUE(std::filesystem::exists(copy));
    auto again = run(open_vault(folder, sb("1234"), access()));
    ASSERT_TRUE(again);
    ASSERT_TRUE(run(change_vault_secret(**again, sb("1234"), sb("5678"), access())));
    EXPECT_FALSE(std::filesystem::exists(copy));  // gone once the new header is committed
}

TEST_F(SecretChange, ConcurrentChangesNeitherIsLost) {
    auto v = create("1234");
    std::optional<VaultResult<void>> a, b;
    asio::co_spawn(io, change_vault_secret(*v, sb("1234"), sb("1111"), access()),
                   [&](std::exception_ptr, VaultResult<void> r) { a = std::move(r); });
    asio::co_spawn(io, change_vault_secret(*v, sb("1234"), sb("2222"), access()),
                   [&](std::exception_ptr, VaultResult<void> r) { b = std::move(r); });
    testing::drain(io);
    ASSERT_TRUE(a && b);
    // Both read the same header; the one that commits second finds it changed and says so
    // instead of reporting a success that the other overwrote.
    ASSERT_NE(a->has_value(), b->has_value());
    const auto& lost = a->has_value() ? *b : *a;
    EXPECT_EQ(vault_error_text(lost.error()), kChangedMeanwhile);
    v.reset();
    EXPECT_TRUE(open(a->has_value() ? "1111" : "2222").has_value());
}

TEST_F(SecretChange, TwoKeyHeaderIsRefusedAndStaysUsable) {
    const auto blocked = keys.path / "file";
    { std::ofstream(blocked) << "x"; }
    VaultAccess a = access();
    a.device_key_folder = blocked / "device-key";
    create("abcdefgh", a).reset();
    VaultHeader h = header();
    auto stretched = stretch_passphrase_alt(to_bytes(std::string_view("abcdefgh")), h.salt, kCheap);
    auto kek = derive_kek(kKekLabel, *stretched, std::nullopt);
    Bytes two(64);
    for (int i = 0; i < 64; ++i) two[i] = static_cast<uint8_t>(i);
    h.version = 2;
    h.wrapped_key = *crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, kek->view(), h.nonce,
                                       meta_key(kKeysV2Ad), two);
    put_meta(kMetaHeader, encode_vault_header(h));
    auto v = run(open_vault(folder, sb("abcdefgh"), a));
    ASSERT_TRUE(v) << fmt_vault_error(v.error());
    auto r = run(change_vault_secret(**v, sb("abcdefgh"), sb("ijklmnop"), a));
    ASSERT_FALSE(r);
    EXPECT_EQ(io_text(r.error()), kTwoKeyChangeRefused);
    v->reset();
    EXPECT_EQ(header(), h);
    EXPECT_TRUE(run(open_vault(folder, sb("abcdefgh"), a)).has_value());
}

}  // namespace
}  // namespace velmora::vault
