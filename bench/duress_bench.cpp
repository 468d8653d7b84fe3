// The duress mark and the wipe, each beside what it is measured against in the same run:
// `duress_mark_status` (run on every capabilities request) against a plain sealed read of a
// 16-byte row, and the removal of a vault whose database file holds 64 MiB, with the zero-fill
// and flush of every store file, against unlinking the same files without it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/vault/duress/duress.h"
#include "core/vault/header.h"
#include "core/vault/keys.h"
#include "core/vault/vault.h"
#include "core/vault/wipe/wipe.h"

using namespace velmora;
using namespace velmora::vault;

namespace {

std::filesystem::path temp_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "duress-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

struct BenchVault {
    std::filesystem::path folder = temp_folder();
    VaultHandlePtr v;
    RowKey row;

    BenchVault() {
        auto store = open_sqlite_store(folder / kVaultDbName, true);
        KeyMaterial key;
        for (std::size_t i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i);
        Secret<32> seed;
        v = std::move(*assemble_vault_handle(std::move(*store), folder, key,
                                             env::EnvRng::new_env_rng(seed), nullptr));
        v->durable = false;
        VaultHeader h;
        h.salt[0] = 7;
        h.wrapped_key = Bytes(80, 1);
        {
            auto t = v->database->begin_write(false);
            (void)(*t)->put(Table::Meta, meta_key(kMetaHeader), encode_vault_header(h));
            (void)(*t)->commit();
        }
        if (!write_duress_mark(*v, Bytes(kDuressSlotSize, 3), duress_mark_for(h.salt))) {
            std::abort();
        }
        row = row_key(*v->index_keys, RowKind::Settings, as_bytes(std::string("plain-16")));
        auto txn = vault_begin(*v);
        if (!txn || !vault_put_row(*txn, RowKind::Settings, row, Bytes(16, 9)) ||
            !vault_commit(std::move(*txn))) {
            std::abort();
        }
    }
    ~BenchVault() {
        v.reset();
        std::filesystem::remove_all(folder);
    }
};

void BM_DuressMarkStatus(benchmark::State& state) {
    BenchVault b;
    for (auto _ : state) {
        auto s = duress_mark_status(*b.v);
        benchmark::DoNotOptimize(s);
        if (!s.matches) state.SkipWithError("the mark does not match");
    }
}
BENCHMARK(BM_DuressMarkStatus);

void BM_SealedRead16(benchmark::State& state) {
    BenchVault b;
    auto stored = stored_row_key(RowKind::Settings, b.row);
    for (auto _ : state) {
        StoreGuard g(*b.v);
        auto t = b.v->database->begin_read();
        auto r = get_sealed_row(**t, *b.v->table_keys, RowKind::Settings, *stored);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SealedRead16);

constexpr std::size_t kDbBytes = std::size_t{64} << 20;

void make_vault_files(const std::filesystem::path& folder) {
    const std::string chunk(1 << 20, 'x');
    std::ofstream db(folder / kVaultDbName, std::ios::binary);
    for (std::size_t i = 0; i < kDbBytes / chunk.size(); ++i) db << chunk;
    std::ofstream(folder / "vault.db-wal") << chunk;
    std::ofstream(folder / "vault.db-shm") << chunk.substr(0, 32768);
}

void BM_WipeFiles64MiB(benchmark::State& state) {
    const auto folder = temp_folder();
    for (auto _ : state) {
        state.PauseTiming();
        make_vault_files(folder);
        ::sync();
        state.ResumeTiming();
        if (!remove_vault_files(folder)) state.SkipWithError("removal failed");
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WipeFiles64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnlinkFiles64MiB(benchmark::State& state) {
    const auto folder = temp_folder();
    for (auto _ : state) {
        state.PauseTiming();
        make_vault_files(folder);
        ::sync();
        state.ResumeTiming();
        for (const char* f : {"vault.db", "vault.db-wal", "vault.db-shm"}) {
            ::unlink((folder / f).c_str());
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UnlinkFiles64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
