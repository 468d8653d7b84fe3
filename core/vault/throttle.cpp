#include "core/vault/throttle.h"

#include <map>

#include "base/codec.h"
#include "core/vault/header.h"

namespace velmora::vault {
namespace {

constexpr uint64_t kMaxLockS = 3600;

uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
uint64_t sat_sub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}
uint64_t ceil_div(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0);
}

uint64_t ms_floor(Duration d) {
    const uint64_t ms = sat_mul(d.s, 1000);
    const uint64_t r = ms == UINT64_MAX ? ms : ms + d.ns / 1'000'000;
    return r < ms ? UINT64_MAX : std::max<uint64_t>(r, 1);
}
uint64_t ms_ceil(Duration d) {
    const uint64_t ms = sat_mul(d.s, 1000);
    const uint64_t add = ceil_div(d.ns, 1'000'000);
    const uint64_t r = ms + add < ms ? UINT64_MAX : ms + add;
    return std::max<uint64_t>(r, 1);
}

bool valid(const UnlockFailures& f) {
    if (f.failures < kFreeAttempts) return f.lock_s == 0 && f.last_failure_ms == 0;
    return f.last_failure_ms != 0 && f.lock_s <= lockout_seconds(f.failures);
}

}  // namespace

uint64_t lockout_seconds(uint32_t n) {
    if (n < kFreeAttempts) return 0;
    const uint32_t shift = std::min<uint32_t>(n - kFreeAttempts, 16);
    return std::min<uint64_t>(uint64_t{30} << shift, kMaxLockS);
}

Bytes encode_unlock_failures(const UnlockFailures& f) {
    Bytes out;
    Writer<GrowSink<Bytes>> w{GrowSink<Bytes>(out)};
    w.varint(f.failures);
    w.varint(f.lock_s);
    w.varint(f.last_failure_ms);
    return out;
}

std::optional<UnlockFailures> decode_unlock_failures(ByteView in) {
    Reader r(in);
    uint64_t n = 0;
    UnlockFailures f;
    if (!r.varint<32>(n) || n > UINT32_MAX || !r.varint<64>(f.lock_s) ||
        !r.varint<64>(f.last_failure_ms) || !r.at_end()) {
        return std::nullopt;
    }
    f.failures = static_cast<uint32_t>(n);
    if (!valid(f)) return std::nullopt;
    return f;
}

VaultResult<std::optional<UnlockFailures>> read_meta_failures(Store& store) {
    auto txn = store.begin_read();
    if (!txn) return db_fail(std::move(txn.error()));
    auto got = (*txn)->get(Table::Meta, meta_key(kMetaFailures));
    if (!got) return db_fail(std::move(got.error()));
    if (!*got) return std::optional<UnlockFailures>();
    return decode_unlock_failures(**got);
}

VaultResult<void> write_meta_failures(Store& store, const UnlockFailures& f, bool durable) {
    auto txn = store.begin_write(durable);
    if (!txn) return db_fail(std::move(txn.error()));
    if (auto p = (*txn)->put(Table::Meta, meta_key(kMetaFailures), encode_unlock_failures(f)); !p) {
        return db_fail(std::move(p.error()));
    }
    if (auto c = (*txn)->commit(); !c) return db_fail(std::move(c.error()));
    return {};
}

VaultResult<ThrottleState> unlock_throttle(Store& store, env::Env& env) {
    auto read = read_meta_failures(store);
    if (!read) return std::unexpected(std::move(read.error()));
    UnlockFailures f;
    if (*read) {
        f = **read;
    } else {
        // A missing or damaged record counts as a fresh lock-out, so deleting it gains nothing.
        f = {kFreeAttempts, lockout_seconds(kFreeAttempts), ms_ceil(env.env_uptime())};
        if (auto w = write_meta_failures(store, f); !w)
            return std::unexpected(std::move(w.error()));
    }
    if (f.failures < kFreeAttempts)
        return ThrottleState{f.lock_s, f.last_failure_ms, f.failures, 0};
    const Duration up = env.env_uptime();
    const uint64_t now = ms_floor(up);
    const Duration gran = env.env_timer_granularity();
    const uint64_t g = sat_mul(gran.s, 1000) + ceil_div(gran.ns, 1'000'000);
    const bool restarted = !(now == UINT64_MAX || now + 1 >= f.last_failure_ms);
    const uint64_t elapsed = restarted ? now : sat_sub(now, f.last_failure_ms);
    const uint64_t e1 = sat_sub(elapsed, g);
    const uint64_t e2 = sat_sub(e1, ceil_div(sat_mul(e1, 500), 1'000'000));
    const uint64_t wait_ms = sat_sub(sat_mul(f.lock_s, 1000), e2);
    if (restarted) {
        UnlockFailures again{f.failures, ceil_div(wait_ms, 1000), ms_ceil(up)};
        if (auto w = write_meta_failures(store, again); !w) {
            return std::unexpected(std::move(w.error()));
        }
    }
    return ThrottleState{f.lock_s, f.last_failure_ms, f.failures, wait_ms};
}

VaultResult<void> unlock_throttle_check(Store& store, env::Env& env) {
    auto t = unlock_throttle(store, env);
    if (!t) return std::unexpected(std::move(t.error()));
    if (t->wait_ms != 0) {
        return vault_fail(verr::UnlockDelayed{t->failures, ceil_div(t->wait_ms, 1000)});
    }
    return {};
}

VaultResult<verr::WrongPin> next_failure_count(Store& store, env::Env& env) {
    auto read = read_meta_failures(store);
    if (!read) return std::unexpected(std::move(read.error()));
    uint32_t n = kFreeAttempts + 1;
    if (*read) n = (*read)->failures == UINT32_MAX ? UINT32_MAX : (*read)->failures + 1;
    UnlockFailures f{n, 0, 0};
    if (n >= kFreeAttempts) {
        f.lock_s = lockout_seconds(n);
        f.last_failure_ms = ms_ceil(env.env_uptime());
    }
    if (auto w = write_meta_failures(store, f); !w) return std::unexpected(std::move(w.error()));
    const auto left = static_cast<uint8_t>(n <= kFreeAttempts ? kFreeAttempts - n : 0);
    return verr::WrongPin{left, n, f.lock_s};
}

VaultResult<void> reset_failures(Store& store, const env::EnvRng& rng) {
    auto txn = store.begin_write(true);
    if (!txn) return db_fail(std::move(txn.error()));
    auto slot = (*txn)->get(Table::Meta, meta_key(kMetaSlot2));
    if (!slot) return db_fail(std::move(slot.error()));
    auto got = (*txn)->get(Table::Meta, meta_key(kMetaFailures));
    if (!got) return db_fail(std::move(got.error()));
    const Bytes zero = encode_unlock_failures({});
    const bool zero_there = *got && **got == zero;
    if (zero_there && *slot) return {};
    if (!*slot) {
        Bytes fill(kDuressSlotSize);
        rng.fill_env_random(fill);
        if (auto p = (*txn)->put(Table::Meta, meta_key(kMetaSlot2), fill); !p) {
            return db_fail(std::move(p.error()));
        }
    }
    if (auto p = zero_there ? StoreResult<void>{}
                            : (*txn)->put(Table::Meta, meta_key(kMetaFailures), zero);
        !p) {
        return db_fail(std::move(p.error()));
    }
    if (auto c = (*txn)->commit(); !c) return db_fail(std::move(c.error()));
    return {};
}

std::shared_ptr<std::mutex> trial_gate(const std::filesystem::path& db_path) {
    static std::mutex mu;
    static std::map<std::string, std::weak_ptr<std::mutex>> gates;
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(db_path, ec).string();
    if (ec) key = db_path.string();
    std::lock_guard lock(mu);
    auto& slot = gates[key];
    auto gate = slot.lock();
    if (!gate) {
        gate = std::make_shared<std::mutex>();
        slot = gate;
    }
    return gate;
}

}  // namespace velmora::vault
