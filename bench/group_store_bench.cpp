// The group's stored records in one run, so that the figures read as ratios: storing a 1 KiB
// sealed epoch-log item with its index rows and budget against one sealed row write of the same
// bytes; and decoding a full group state body (64 channels, 32 roles, 256 members) against a
// memcpy of its bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/group/store/epoch_log.h"
#include "core/vault/typed.h"

using namespace velmora;
using namespace velmora::group;
using namespace velmora::group::store;

namespace {

std::filesystem::path temp_folder() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "group-store-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

struct BenchVault {
    std::filesystem::path folder = temp_folder();
    vault::VaultHandlePtr v;
    BenchVault() {
        auto store = vault::open_sqlite_store(folder / vault::kVaultDbName, true);
        if (!store) std::abort();
        vault::KeyMaterial key;
        for (std::size_t i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i);
        Secret<32> seed;
        auto opened = vault::finish_vault_open(std::move(*store), folder, key,
                                               env::EnvRng::new_env_rng(seed), nullptr);
        if (!opened) std::abort();
        v = std::move(*opened);
    }
    ~BenchVault() {
        v.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const Id32 kGroup = [] {
    Id32 id{};
    id.fill(7);
    return id;
}();

EpochLogEntry item(uint64_t seq) {
    EpochLogEntry e;
    e.epoch = 1;
    e.seq = seq;
    e.payload = SealedPayload{1, Bytes(1024, static_cast<uint8_t>(seq))};
    Id32 id{};
    std::memcpy(id.data(), &seq, sizeof seq);
    e.ident = EntryIdent{id, {}, {}};
    return e;
}

void BM_StoreEpochLogEntry(benchmark::State& state) {
    BenchVault bv;
    uint64_t seq = 0;
    for (auto _ : state) {
        auto txn = vault::vault_begin(*bv.v);
        if (!txn || !store_epoch_log_entry(*txn, kGroup, item(seq++))) std::abort();
        if (!vault::vault_commit(std::move(*txn))) std::abort();
    }
}
BENCHMARK(BM_StoreEpochLogEntry);

void BM_OneSealedRowWrite(benchmark::State& state) {
    BenchVault bv;
    uint64_t seq = 0;
    for (auto _ : state) {
        auto txn = vault::vault_begin(*bv.v);
        const Bytes bytes = encode(item(seq));
        if (!txn || !vault::vault_put_row(*txn, vault::RowKind::EpochLog,
                                          epoch_log_key(*bv.v, kGroup, 1, seq++), bytes))
            std::abort();
        if (!vault::vault_commit(std::move(*txn))) std::abort();
    }
}
BENCHMARK(BM_OneSealedRowWrite);

Bytes full_state() {
    KernelState s = genesis_state(GhostKey{}, "group", GroupMode::Private);
    s.channels.clear();
    for (uint32_t i = 0; i < 64; ++i) {
        Channel c;
        c.id = i;
        c.name = "channel-" + std::to_string(i);
        s.channels.push_back(c);
    }
    s.roles.clear();
    for (uint16_t i = 0; i < 32; ++i) s.roles.push_back(wire::Role{i, "role", i, 3, i == 0});
    for (uint32_t i = 0; i < 256; ++i) {
        GhostKey k{};
        std::memcpy(k.data(), &i, sizeof i);
        s.member_roles.push_back(MemberRole{k, 1});
    }
    return encode_kernel_state(s);
}

void BM_DecodeFullStateBody(benchmark::State& state) {
    const Bytes bytes = full_state();
    for (auto _ : state) {
        auto s = decode_kernel_state(bytes);
        if (!s) std::abort();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_DecodeFullStateBody);

void BM_MemcpyFullStateBody(benchmark::State& state) {
    const Bytes bytes = full_state();
    Bytes copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFullStateBody);

}  // namespace
