// Vault rows against the same bytes stored plain in the same store, in one run, so that the
// figures read as ratios: sealed writes of 1 KiB values in batches of 100 per transaction and one
// per transaction (where what every commit adds shows most), sealed point reads, and a
// 10,000-row range walk. The same writes and reads of a compressed kind show
// what compression (in its wiped workspace) adds to sealing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/vault/keys.h"
#include "core/vault/vault.h"
#include "core/vault/walk.h"

using namespace velmora;
using namespace velmora::vault;

namespace {

constexpr RowKind kKind = RowKind::Smoke;  // a kind stored uncompressed: sealing alone is measured
constexpr RowKind kZstdKind = RowKind::Settings;  // a kind whose 1 KiB bodies are compressed
constexpr std::size_t kValue = 1024;
constexpr std::size_t kWalkRows = 10'000;

std::filesystem::path temp_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vault-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

struct BenchVault {
    std::filesystem::path folder = temp_folder();
    VaultHandlePtr v;
    uint64_t next = 0;

    BenchVault() {
        auto store = open_sqlite_store(folder / kVaultDbName, true);
        KeyMaterial key;
        for (std::size_t i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i);
        Secret<32> seed;
        v = std::move(*assemble_vault_handle(std::move(*store), folder, key,
                                             env::EnvRng::new_env_rng(seed), nullptr));
        // Commits are not flushed, for both sides: the disk's flush would hide what is measured.
        v->durable = false;
    }
    ~BenchVault() {
        v.reset();
        std::filesystem::remove_all(folder);
    }
    Bytes key_bytes(uint64_t n, RowKind kind = kKind) {
        return row_key(*v->index_keys, kind, as_bytes(std::to_string(n))).bytes;
    }
    Bytes stored(uint64_t n, RowKind kind = kKind) {
        Bytes s{kind_byte(kind)};
        append(s, key_bytes(n, kind));
        return s;
    }
};

Bytes value_bytes() {
    Bytes b(kValue);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 5));
    return b;
}

void sealed_write_batch(benchmark::State& state, RowKind kind) {
    BenchVault b;
    const Bytes value = value_bytes();
    for (auto _ : state) {
        auto t = vault_begin(*b.v);
        for (int i = 0; i < 100; ++i) {
            auto r = vault_put_row(
                *t, kind, row_key_from_stored_bytes(kind, b.key_bytes(b.next++, kind)), value);
            if (!r) state.SkipWithError("put");
        }
        if (!vault_commit(std::move(*t))) state.SkipWithError("commit");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_SealedWriteBatch100(benchmark::State& state) {
    sealed_write_batch(state, kKind);
}
void BM_CompressedWriteBatch100(benchmark::State& state) {
    sealed_write_batch(state, kZstdKind);
}

void BM_SealedWriteOnePerCommit(benchmark::State& state) {
    BenchVault b;
    const Bytes value = value_bytes();
    for (auto _ : state) {
        auto t = vault_begin(*b.v);
        auto r = vault_put_row(
            *t, kKind, row_key_from_stored_bytes(kKind, b.key_bytes(b.next++, kKind)), value);
        if (!r) state.SkipWithError("put");
        if (!vault_commit(std::move(*t))) state.SkipWithError("commit");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainWriteBatch100(benchmark::State& state) {
    BenchVault b;
    const Bytes value = value_bytes();
    for (auto _ : state) {
        auto t = b.v->database->begin_write(false);
        for (int i = 0; i < 100; ++i) {
            if (!(*t)->put(Table::Rows, b.stored(b.next++), value)) state.SkipWithError("put");
        }
        if (!(*t)->commit()) state.SkipWithError("commit");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

// kWalkRows rows of 1 KiB, sealed; answers their stored keys, so that reads hash nothing.
std::vector<Bytes> fill(BenchVault& b, RowKind kind = kKind) {
    const Bytes value = value_bytes();
    std::vector<Bytes> keys;
    auto t = vault_begin(*b.v);
    for (uint64_t n = 0; n < kWalkRows; ++n) {
        (void)vault_put_row(*t, kind, row_key_from_stored_bytes(kind, b.key_bytes(n, kind)), value);
        keys.push_back(b.stored(n, kind));
    }
    (void)vault_commit(std::move(*t));
    return keys;
}

void sealed_read(benchmark::State& state, RowKind kind) {
    BenchVault b;
    const auto keys = fill(b, kind);
    auto t = b.v->database->begin_read();
    uint64_t n = 0;
    for (auto _ : state) {
        auto r = get_sealed_row(**t, *b.v->table_keys, kind, keys[n++ % kWalkRows]);
        if (!r || !*r) state.SkipWithError("read");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SealedRead(benchmark::State& state) {
    sealed_read(state, kKind);
}
void BM_CompressedRead(benchmark::State& state) {
    sealed_read(state, kZstdKind);
}

void BM_PlainRead(benchmark::State& state) {
    BenchVault b;
    const auto keys = fill(b);
    auto t = b.v->database->begin_read();
    uint64_t n = 0;
    for (auto _ : state) {
        auto r = (*t)->get(Table::Rows, keys[n++ % kWalkRows]);
        if (!r || !*r) state.SkipWithError("read");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SealedWalk10k(benchmark::State& state) {
    BenchVault b;
    fill(b);
    auto t = b.v->database->begin_read();
    for (auto _ : state) {
        auto rows = range_walk(**t, *b.v->table_keys, kKind, whole_kind_prefix(kKind), nullptr,
                               nullptr, false, UINT64_MAX);
        if (!rows || rows->size() != kWalkRows) state.SkipWithError("walk");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kWalkRows);
}

void BM_PlainWalk10k(benchmark::State& state) {
    BenchVault b;
    fill(b);
    auto t = b.v->database->begin_read();
    const Bytes lo{kind_byte(kKind)}, hi{static_cast<uint8_t>(kind_byte(kKind) + 1)};
    for (auto _ : state) {
        std::vector<std::pair<Bytes, Bytes>> rows;
        auto r = (*t)->scan(Table::Rows, ScanRange{lo, false, hi, false, UINT64_MAX}, false,
                            [&](ByteView k, ByteView v) {
                                rows.emplace_back(to_bytes(k.subspan(1)), to_bytes(v));
                                return true;
                            });
        if (!r || rows.size() != kWalkRows) state.SkipWithError("walk");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kWalkRows);
}

}  // namespace

BENCHMARK(BM_SealedWriteBatch100);
BENCHMARK(BM_PlainWriteBatch100);
BENCHMARK(BM_SealedWriteOnePerCommit);
BENCHMARK(BM_SealedRead);
BENCHMARK(BM_PlainRead);
BENCHMARK(BM_CompressedWriteBatch100);
BENCHMARK(BM_CompressedRead);
BENCHMARK(BM_SealedWalk10k);
BENCHMARK(BM_PlainWalk10k);
