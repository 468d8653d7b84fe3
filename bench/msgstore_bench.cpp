// The message store in one run, so that the figures read as ratios: storing a new 1 KiB text
// message through store_message_rows against one sealed row write of the same bytes; and an
// activity entry with 10,000 stored entries, the bounded walk against a full read of the feed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/vault/msgstore/lookup.h"
#include "core/vault/msgstore/store.h"
#include "core/vault/msgstore/threads.h"
#include "core/vault/typed.h"

using namespace velmora;
using namespace velmora::vault;

namespace {

std::filesystem::path temp_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "msgstore-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

Id32 id_of(uint64_t n, uint8_t salt) {
    Id32 id{};
    id[0] = salt;
    for (int i = 0; i < 8; ++i) id[31 - i] = static_cast<uint8_t>(n >> (8 * i));
    return id;
}

const Id32 kOwn = id_of(1, 0xAA);
const Id32 kPeer = id_of(2, 0xBB);
const wire::ConvRef kConv = wire::ConvChannel{id_of(9, 0x77), 1};

struct BenchVault {
    std::filesystem::path folder = temp_folder();
    VaultHandlePtr v;
    MsgStoreCtx ctx{kOwn, std::make_shared<MessageStoreShared>(), nullptr, nullptr, {}};

    BenchVault() {
        auto store = open_sqlite_store(folder / kVaultDbName, true);
        KeyMaterial key;
        for (std::size_t i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i);
        Secret<32> seed;
        v = std::move(*assemble_vault_handle(std::move(*store), folder, key,
                                             env::EnvRng::new_env_rng(seed), nullptr));
        v->durable = false;  // the disk's flush would hide what is measured
        ctx.shared->sizes.filled = true;
    }
    ~BenchVault() {
        v.reset();
        std::filesystem::remove_all(folder);
    }
};

StoredMessage text_message(uint64_t n) {
    StoredMessage m;
    m.id = id_of(n, 0x10);
    m.conv = kConv;
    m.author = kOwn;  // no author bound: the insertion alone is measured
    m.sent_at = 1'000'000 + n;
    m.received_at = 1'000;
    m.content = content::TextContent{std::string(1024, 'x'), std::nullopt, {}, std::nullopt};
    return m;
}

void BM_StoreMessageRows(benchmark::State& state) {
    BenchVault b;
    uint64_t n = 0;
    for (auto _ : state) {
        auto t = vault_begin(*b.v);
        auto r = store_message_rows(b.ctx, *t, text_message(n++), 0);
        if (!r || !vault_commit(std::move(*t))) state.SkipWithError("store failed");
    }
}
BENCHMARK(BM_StoreMessageRows);

void BM_SealedRowWriteOfTheSameBytes(benchmark::State& state) {
    BenchVault b;
    uint64_t n = 0;
    for (auto _ : state) {
        const StoredMessage m = text_message(n);
        auto t = vault_begin(*b.v);
        auto r =
            vault_put_record(*t, RowKind::Messages, message_row_key(*b.v, kOwn, kConv, n++), m);
        if (!r || !vault_commit(std::move(*t))) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_SealedRowWriteOfTheSameBytes);

template <bool kFull>
void BM_RecordActivity(benchmark::State& state) {
    BenchVault b;
    {
        auto t = vault_begin(*b.v);
        for (uint64_t i = 0; i < 10'000; ++i) {
            ActivityRecord e{kConv, id_of(i, 0x20), ActivityKind::Mention, kPeer, i, i % 3 == 0};
            (void)vault_put_record(*t, RowKind::Activity, seq_row_key(RowKind::Activity, i), e);
        }
        (void)vault_commit(std::move(*t));
    }
    const StoredMessage target = text_message(0);
    for (auto _ : state) {
        auto t = vault_begin(*b.v);  // dropped: the feed keeps its 10,000 entries
        auto r = kFull ? record_activity_full_read(b.ctx, *t, ActivityKind::Reaction, kPeer, 1,
                                                   target, 0)
                       : record_activity(b.ctx, *t, ActivityKind::Reaction, kPeer, 1, target, 0);
        if (!r) state.SkipWithError("activity failed");
    }
}
BENCHMARK(BM_RecordActivity<false>)->Name("BM_RecordActivity/bounded");
BENCHMARK(BM_RecordActivity<true>)->Name("BM_RecordActivity/full_read");

}  // namespace
