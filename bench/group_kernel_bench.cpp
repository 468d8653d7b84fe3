// apply_intent of a 16-intent commit on a full kernel state (64 channels, 32 roles, 256 role
// assignments, 544 markers) against one encode-and-hash of that state, timed in the same run.
// The ratio counter is apply_time / hash_time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>

#include "core/group/kernel/kernel.h"
#include "platform/crypto/ed25519.h"

namespace {

using namespace velmora;
using namespace velmora::group;

crypto::Ed25519KeyPair key_from(uint32_t n) {
    ByteArray<32> seed{};
    for (int i = 0; i < 4; ++i) seed[i] = static_cast<uint8_t>(n >> (8 * i));
    return crypto::ed25519_from_seed(Secret<32>(seed));
}

struct FullGroup {
    Id32 group_id{};
    std::deque<crypto::Ed25519KeyPair> keys;
    Roster roster;
    KernelState state;
    uint64_t epoch = 1000;
    std::vector<AppliedIntent> commit;

    FullGroup() {
        for (uint32_t i = 0; i < 257; ++i) {
            keys.push_back(key_from(i + 1));
            roster.members.push_back({keys.back().public_key, i, true});
        }
        state = genesis_state(keys[0].public_key, "bench", GroupMode::Private);
        state.version = 4;
        for (uint16_t r = 1; r < 32; ++r)
            state.roles.push_back(Role{r, "role", static_cast<uint16_t>(r), 0x0003, false});
        for (uint32_t c = 1; c < 64; ++c) {
            Channel ch;
            ch.id = c;
            ch.name = "channel";
            ch.position = static_cast<uint16_t>(c);
            if (c % 8 == 0) ch.access = ChannelAccess{{1, 2, 3}, {keys[c].public_key}, 7};
            state.channels.push_back(ch);
        }
        for (uint32_t i = 1; i < 257; ++i)
            state.member_roles.push_back({keys[i].public_key, static_cast<uint16_t>(1 + i % 31)});
        sort_member_roles(state.member_roles);
        // 512 markers in the window and 32 old ones the working copy drops: each Refresh adds
        // its intent marker and its refresh marker.
        for (uint32_t i = 0; i < 544; ++i) {
            ByteArray<8> id{};
            id[6] = static_cast<uint8_t>(i >> 8);
            id[7] = static_cast<uint8_t>(i);
            state.markers.push_back({i < 32 ? epoch - 20 : epoch, ConsumedIntent{id}});
        }
        state.marker_digest = intent_ledger_digest(state.markers);
        for (uint32_t i = 0; i < 16; ++i) {
            const KeySigner signer(keys[i + 1].public_key, keys[i + 1]);
            commit.push_back(
                {encode_kernel_intent(group_id, signer, wire::Refresh{}, {}, epoch), std::nullopt});
        }
    }
};

void BM_ApplyFullCommitOverStateHash(benchmark::State& state) {
    FullGroup g;
    const ValidationContext ctx{g.state, g.roster, g.epoch};
    if (auto first = apply_intent(ctx, g.group_id, g.commit); !first) {
        const std::string why = "the commit is refused: " + group_refusal_debug(first.error());
        state.SkipWithError(why.c_str());
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration apply_time{}, hash_time{};
    for (auto _ : state) {
        auto a = Clock::now();
        auto out = apply_intent(ctx, g.group_id, g.commit);
        benchmark::DoNotOptimize(out);
        auto b = Clock::now();
        auto h = kernel_state_hash(g.state);
        benchmark::DoNotOptimize(h.data());
        auto c = Clock::now();
        apply_time += b - a;
        hash_time += c - b;
    }
    state.counters["apply/hash"] = std::chrono::duration<double>(apply_time).count() /
                                   std::chrono::duration<double>(hash_time).count();
}
BENCHMARK(BM_ApplyFullCommitOverStateHash);

}  // namespace
