// The duress secret on disk: the closeness rule, the verifier and the mark, the set and clear
// calls with their cheap refusals, and the scrubbing of replaced key records from the files.
#include "core/vault/duress/duress.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <iterator>

#include "core/vault/compact.h"
#include "core/vault/create.h"
#include "core/vault/keys.h"
#include "core/vault/secret_change.h"
#include "core/vault/stretch.h"
#include "core/vault/test_support.h"
#include "core/vault/throttle.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/blake3.h"
#include "testing/test_env.h"

namespace velmora::vault {
namespace {

using test::TempFolder;

constexpr crypto::Argon2Params kCheap{64, 1, 1, 32};  // test-only: microseconds, not seconds

SecretBytes sb(std::string_view s) {
    return SecretBytes(s.begin(), s.end());
}

TEST(PinsTooClose, ComparesScalarValues) {
    struct Case {
        std::string_view a, b;
        bool close;
    };
    const Case cases[] = {
        {"1234", "1234", true},  {"1234", "1235", true},
        {"1234", "12345", true}, {"12345", "1245", true},
        {"1234", "1324", true},  {"1234", "2143", false},
        {"abcd", "badc", false}, {"1234", "123456", false},
        {"1234", "5678", false}, {"", "", true},
        {"", "a", true},         {"", "ab", false},
        {"äöü1", "äöü2", true},  {"äöü", "öäü", true},
        {"äöü", "äü", true},     {"日本語x", "日本語", true},
        {"日本", "本日", true},  {"日本語", "語本日", false},
        {"aé", "ae", true},      {"éa", "ae", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pins_too_close(c.a, c.b), c.close) << c.a << " / " << c.b;
        EXPECT_EQ(pins_too_close(c.b, c.a), c.close) << c.b << " / " << c.a;
    }
}

TEST(DuressMark, IsTheFirstHalfOfTheSaltsKeyDerivation) {
    ByteArray<16> salt{};
    for (std::size_t i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(i);
    const auto full = crypto::blake3_derive_key("velmora/vault/duress/mark/v1", salt);
    const auto mark = duress_mark_for(salt);
    EXPECT_TRUE(std::equal(mark.begin(), mark.end(), full.data()));
    salt[0] ^= 1;
    EXPECT_NE(duress_mark_for(salt), mark);
}

TEST(DuressVerifier, OpensUnderItsKeyOnly) {
    Secret<32> key;
    key[3] = 9;
    const auto rng = test::test_rng(4);
    auto a = seal_duress_verifier(key, rng);
    auto b = seal_duress_verifier(key, rng);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // a fresh nonce each time
    const ByteView s(*a);
    auto opened = crypto::aead_open(crypto::Aead::XChaCha20Poly1305, key.view(), s.first(24),
                                    meta_key("velmora/vault/duress/v1"), s.subspan(24));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), kDuressVerifierPlain.begin(),
                           kDuressVerifierPlain.end()));
    key[3] = 10;
    EXPECT_FALSE(crypto::aead_open(crypto::Aead::XChaCha20Poly1305, key.view(), s.first(24),
                                   meta_key("velmora/vault/duress/v1"), s.subspan(24)));
}

struct Duress : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::TestEnv> env = testing::TestEnv::make(io.get_executor(), 7);
    TempFolder dir;
    TempFolder keys;
    std::filesystem::path folder = dir.path / "v";
    bool bound = true;

    VaultAccess access() {
        VaultAccess a{env, keys.path / "device-key", kCheap, nullptr};
        if (!bound) {
            // A key folder that cannot exist: no device secret, an unbound vault.
            const auto blocked = keys.path / "file";
            { std::ofstream(blocked) << "x"; }
            a.device_key_folder = blocked / "device-key";
        }
        return a;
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

    VaultHandlePtr create(std::string_view secret) {
        auto v = run(create_vault(folder, sb(secret), access()));
        EXPECT_TRUE(v.has_value()) << (v ? "" : fmt_vault_error(v.error()));
        return v ? std::move(*v) : nullptr;
    }
    VaultResult<VaultHandlePtr> open(std::string_view secret) {
        return run(open_vault(folder, sb(secret), access()));
    }
    VaultResult<void> set(VaultHandle& v, std::string_view secret, std::string_view duress) {
        return run(set_duress_secret(v, sb(secret), sb(duress), access()));
    }
    VaultResult<void> clear(VaultHandle& v, std::string_view secret) {
        return run(clear_duress_secret(v, sb(secret), access()));
    }
    std::optional<Bytes> meta(VaultHandle& v, std::string_view k) {
        auto t = v.database->begin_read();
        EXPECT_TRUE(t);
        auto r = (*t)->get(Table::Meta, meta_key(k));
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }
    UnlockFailures failures(VaultHandle& v) {
        auto f = read_meta_failures(*v.database);
        EXPECT_TRUE(f && *f);
        return f && *f ? **f : UnlockFailures{99, 0, 0};
    }
    // Every byte of every file in the folder, read as it lies.
    Bytes all_file_bytes() {
        Bytes out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            out.insert(out.end(), std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
    bool files_hold(ByteView needle) {
        const Bytes hay = all_file_bytes();
        return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
    }
    void put_mark_row(VaultHandle& v, ByteView value, bool sealed) {
        const RowKey key = row_key(*v.index_keys, RowKind::Settings, meta_key(kDuressMarkRow));
        auto txn = vault_begin(v);
        ASSERT_TRUE(txn);
        if (sealed) {
            ASSERT_TRUE(vault_put_row(*txn, RowKind::Settings, key, value));
        } else {
            auto stored = stored_row_key(RowKind::Settings, key);
            ASSERT_TRUE(stored);
            ASSERT_TRUE(open_rows_for_write(*txn).put(Table::Rows, *stored, value));
        }
        ASSERT_TRUE(vault_commit(std::move(*txn)));
    }
};

TEST_F(Duress, MarkStatusTable) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    EXPECT_TRUE(duress_available(*v));
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{false, false}));

    ASSERT_TRUE(set(*v, "1234", "9876"));
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{true, true}));
    const auto slot_after_set = meta(*v, kMetaSlot2);
    ASSERT_TRUE(slot_after_set);
    EXPECT_EQ(slot_after_set->size(), 72u);

    ASSERT_TRUE(clear(*v, "1234"));
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{false, false}));
    const auto slot_after_clear = meta(*v, kMetaSlot2);
    ASSERT_TRUE(slot_after_clear);
    EXPECT_EQ(slot_after_clear->size(), 72u);
    EXPECT_NE(*slot_after_clear, *slot_after_set);

    ByteArray<16> other_salt{};
    other_salt[0] = 0xEE;
    put_mark_row(*v, duress_mark_for(other_salt), true);
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{true, false}));

    put_mark_row(*v, Bytes(56, 0x11), false);  // a sealed value that does not open
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{true, false}));

    // No mark on a vault without a mark row: the slot alone is written.
    ASSERT_TRUE(clear(*v, "1234"));
    Bytes slot(72, 0x42);
    ASSERT_TRUE(write_duress_mark(*v, slot, std::nullopt));
    EXPECT_EQ(meta(*v, kMetaSlot2), slot);
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{false, false}));
}

TEST_F(Duress, ClosedStoreIsUnavailableMarkedAndRefusesTheWrite) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    v->database.reset();  // as a failed compaction leaves it
    EXPECT_FALSE(duress_available(*v));
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{true, false}));
    auto w = write_duress_mark(*v, Bytes(72, 1), duress_mark_for({}));
    ASSERT_FALSE(w);
    EXPECT_EQ(vault_error_text(w.error()), kClosedByCompaction);
    auto s = set(*v, "1234", "9876");
    ASSERT_FALSE(s);
    EXPECT_EQ(vault_error_text(s.error()), kClosedByCompaction);
}

TEST_F(Duress, CheapRefusalsCostNoTryAndNoStretch) {
    struct Case {
        bool bound;
        std::string_view duress;
        std::optional<VaultErrorKind> refused;
    };
    // The unlock secret is "12345678" throughout (strong enough for either binding).
    const Case cases[] = {
        {true, "12345678", VaultErrorKind::DuressTooClose},   // equal
        {true, "12345679", VaultErrorKind::DuressTooClose},   // one substitution
        {true, "123456789", VaultErrorKind::DuressTooClose},  // one insertion
        {true, "1234567", VaultErrorKind::DuressTooClose},    // one deletion
        {true, "12345687", VaultErrorKind::DuressTooClose},   // one neighbour swap
        {true, "987", VaultErrorKind::WeakPin},
        {true, "9876", std::nullopt},
        {false, "987654", std::nullopt},
        {false, "9876543", std::nullopt},
        {false, "98765a", VaultErrorKind::WeakPin},
        {false, "98765", VaultErrorKind::WeakPin},
        {false, "abcdefg", VaultErrorKind::WeakPin},
        {false, "١٢٣٤٥٦", VaultErrorKind::WeakPin},  // six non-ASCII digits
        {false, "abcdefgh", std::nullopt},
    };
    for (const Case& c : cases) {
        TempFolder fresh;
        folder = fresh.path / "v";
        bound = c.bound;
        auto v = create("12345678");
        ASSERT_TRUE(v);
        ASSERT_EQ(
            std::holds_alternative<binding::None>(read_vault_header(*v->database).value()->binding),
            !c.bound);
        const auto before = failures(*v);
        const auto stretches = stretch_count();
        auto r = set(*v, "12345678", c.duress);
        if (c.refused) {
            ASSERT_FALSE(r) << c.duress;
            EXPECT_EQ(r.error().kind(), *c.refused) << c.duress;
            EXPECT_EQ(stretch_count(), stretches) << c.duress;
            EXPECT_EQ(failures(*v), before) << c.duress;
            EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{false, false}));
        } else {
            EXPECT_TRUE(r) << c.duress << " " << (r ? "" : fmt_vault_error(r.error()));
            EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{true, true}));
        }
    }
}

TEST_F(Duress, ProviderInstalledRefusesAnUnboundVaultOnly) {
    bound = false;
    auto v = create("12345678");
    ASSERT_TRUE(v);
    set_device_secret_provider_installed(true);
    auto r = set(*v, "12345678", "987654");
    set_device_secret_provider_installed(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VaultErrorKind::DuressUnavailable);
    EXPECT_EQ(vault_error_text(r.error()),
              "This vault is not bound to this device's key store yet, so it cannot take a "
              "duress secret.");
    EXPECT_TRUE(set(*v, "12345678", "987654"));
}

TEST_F(Duress, WrongCurrentSecretCountsAndStoresNothing) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    const auto slot = meta(*v, kMetaSlot2);
    auto r = set(*v, "4321", "9876");
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), VaultErrorKind::WrongPin);
    EXPECT_EQ(std::get<verr::WrongPin>(r.error().value).attempts_left, 4);
    EXPECT_EQ(failures(*v).failures, 1u);
    EXPECT_EQ(meta(*v, kMetaSlot2), slot);
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{false, false}));
    // A later success leaves the record zeroed.
    ASSERT_TRUE(set(*v, "1234", "9876"));
    EXPECT_EQ(failures(*v), UnlockFailures{});
}

TEST_F(Duress, SetRecognisedReplacedKeptAcrossChangesAndCleared) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    ASSERT_TRUE(set(*v, "1234", "9876"));
    // The duress secret typed as the current secret: `Duress`, nothing stored.
    const auto slot = meta(*v, kMetaSlot2);
    auto d = set(*v, "9876", "5555");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), VaultErrorKind::Duress);
    EXPECT_EQ(meta(*v, kMetaSlot2), slot);

    // A second set replaces the first.
    ASSERT_TRUE(set(*v, "1234", "5555"));
    auto first = run(check_unlock_secret(*v, sb("9876"), access()));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), VaultErrorKind::WrongPin);

    // It survives a secret change and a compaction.
    ASSERT_TRUE(run(change_vault_secret(*v, sb("1234"), sb("2468"), access())));
    ASSERT_TRUE(compact_vault(*v));
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{true, true}));
    v.reset();
    auto at_unlock = open("5555");
    ASSERT_FALSE(at_unlock);
    EXPECT_EQ(at_unlock.error().kind(), VaultErrorKind::Duress);
    auto real = open("2468");
    ASSERT_TRUE(real);
    v = std::move(*real);

    ASSERT_TRUE(clear(*v, "2468"));
    auto after = run(check_unlock_secret(*v, sb("5555"), access()));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind(), VaultErrorKind::WrongPin);
}

TEST_F(Duress, ParallelSetsWithWrongSecretsAllRefusedAndNoneTriedInALockOut) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    reset_stretch_peak();
    const auto stretches = stretch_count();
    constexpr int kCalls = 8;
    std::vector<std::optional<VaultResult<void>>> out(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        asio::co_spawn(io, set_duress_secret(*v, sb("0000"), sb("9876"), access()),
                       [&out, i](std::exception_ptr, VaultResult<void> r) { out[i] = r; });
    }
    testing::drain(io);
    int wrong = 0, delayed = 0;
    for (const auto& r : out) {
        ASSERT_TRUE(r && !*r);
        wrong += r->error().kind() == VaultErrorKind::WrongPin;
        delayed += r->error().kind() == VaultErrorKind::UnlockDelayed;
    }
    // Every call refused: the first five counted, the rest refused by the lock-out untried.
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(delayed, kCalls - 5);
    EXPECT_EQ(failures(*v).failures, 5u);
    EXPECT_EQ(stretch_count() - stretches, 5u);
    EXPECT_LE(stretch_peak(), kMaxStretches);
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{false, false}));
}

TEST_F(Duress, TwoParallelSetsLeaveSlotAndMarkOfOne) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    std::optional<VaultResult<void>> a, b;
    asio::co_spawn(io, set_duress_secret(*v, sb("1234"), sb("5555"), access()),
                   [&](std::exception_ptr, VaultResult<void> r) { a = r; });
    asio::co_spawn(io, set_duress_secret(*v, sb("1234"), sb("7777"), access()),
                   [&](std::exception_ptr, VaultResult<void> r) { b = r; });
    testing::drain(io);
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ(duress_mark_status(*v), (DuressMarkStatus{true, true}));
    int triggers = 0;
    for (std::string_view d : {"5555", "7777"}) {
        auto r = run(check_unlock_secret(*v, sb(d), access()));
        ASSERT_FALSE(r);
        triggers += r.error().kind() == VaultErrorKind::Duress;
    }
    EXPECT_EQ(triggers, 1);
}

// A child process writes a new slot and mark and is stopped at the k-th write or flush of the
// store: afterwards the vault holds the old slot with the old mark or the new slot with the new.
TEST_F(Duress, StoppedMarkWriteLeavesOldPairOrNewPair) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    const Bytes old_slot = *meta(*v, kMetaSlot2);
    v.reset();
    const Bytes new_slot(72, 0x6B);
    int stops = 0;
    for (FaultPoint point : {FaultPoint::Write, FaultPoint::Sync}) {
        for (uint64_t k = 1;; ++k) {
            SCOPED_TRACE(k);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                asio::io_context cio;
                auto cenv = testing::TestEnv::make(cio.get_executor(), 9);
                std::optional<VaultResult<VaultHandlePtr>> opened;
                asio::co_spawn(
                    cio,
                    open_vault(folder, sb("1234"),
                               VaultAccess{cenv, keys.path / "device-key", kCheap, nullptr}),
                    [&](std::exception_ptr, VaultResult<VaultHandlePtr> r) {
                        opened.emplace(std::move(r));
                    });
                testing::drain(cio);
                if (!opened || !*opened) ::_exit(3);
                VaultHandle& h = ***opened;
                // From here on the store's writes and flushes are counted.
                auto store = open_sqlite_store(
                    h.db_path(), false,
                    std::make_shared<FaultSeam>(FaultPlan{point, k, FaultAction::Stop}));
                if (!store) ::_exit(5);
                h.database = std::move(*store);
                ByteArray<16> salt = read_vault_header(*h.database).value()->salt;
                ::_exit(write_duress_mark(h, new_slot, duress_mark_for(salt)) ? 0 : 4);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            const int code = WEXITSTATUS(status);
            ASSERT_TRUE(code == 0 || code == kFaultStopExitCode) << code;
            stops += code == kFaultStopExitCode;
            auto back = open("1234");
            ASSERT_TRUE(back) << fmt_vault_error(back.error());
            const Bytes slot = *meta(**back, kMetaSlot2);
            const auto mark = duress_mark_status(**back);
            if (slot == new_slot) {
                EXPECT_EQ(mark, (DuressMarkStatus{true, true}));
            } else {
                EXPECT_EQ(slot, old_slot);
                EXPECT_EQ(mark, (DuressMarkStatus{false, false}));
            }
            // Back to the old pair for the next stop.
            ASSERT_TRUE(write_duress_mark(**back, old_slot, std::nullopt));
            if (code == 0) break;
        }
    }
    EXPECT_GE(stops, 2);  // the write did pass through the seam
}

TEST_F(Duress, ReplacedHeaderAndSlotsLeaveNoTraceInTheFiles) {
    auto v = create("1234");
    ASSERT_TRUE(v);
    auto header_bytes = [&] { return *meta(*v, kMetaHeader); };
    const Bytes first_header = header_bytes();
    const Bytes first_slot = *meta(*v, kMetaSlot2);
    ASSERT_TRUE(files_hold(first_header));

    ASSERT_TRUE(run(change_vault_secret(*v, sb("1234"), sb("2468"), access())));
    EXPECT_FALSE(files_hold(first_header));
    EXPECT_TRUE(files_hold(header_bytes()));

    ASSERT_TRUE(set(*v, "2468", "9876"));
    const Bytes set_slot = *meta(*v, kMetaSlot2);
    EXPECT_FALSE(files_hold(first_slot));
    EXPECT_TRUE(files_hold(set_slot));

    ASSERT_TRUE(clear(*v, "2468"));
    EXPECT_FALSE(files_hold(set_slot));
}

}  // namespace
}  // namespace velmora::vault
